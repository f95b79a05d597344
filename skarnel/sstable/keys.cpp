/*
 * Implements the shared key helpers: measuring a common prefix and wording the errors about bad
 * keys. The out-of-order text runs both keys through the lossy quoting, so keys of arbitrary bytes
 * can appear in a message.
 */
#include "skarnel/sstable/keys.h"

#include <algorithm>

#include "skarnel/common/utf8.h"

namespace skarnel::sstable {
namespace {

// The bytes as UTF-8, invalid bytes replaced by U+FFFD, quoted like a string literal.
std::string quote_lossy(std::span<const uint8_t> key) {
  std::string text;
  size_t i = 0;
  while (i < key.size()) {
    const size_t start = i;
    uint32_t cp;
    if (utf8::next_scalar(key.data(), key.size(), i, cp)) {
      text.append(reinterpret_cast<const char*>(key.data() + start), i - start);
    } else {
      text += "\xEF\xBF\xBD";
      // Restarting at start + 1 uses up exactly one byte per replacement, wherever the failed
      // decode left i, so the bytes FF FF give two U+FFFD.
      i = start + 1;
    }
  }
  return utf8::debug_quote(text);
}

}  // namespace

IoError keep_past_previous_key() {
  return IoError::invalid_data("sstable key keeps more bytes than the previous key has");
}

size_t common_prefix_len(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

std::string keys_out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> next) {
  return "Keys should be increasing. (" + quote_lossy(previous) + " > " + quote_lossy(next) + ")";
}

}  // namespace skarnel::sstable
