// Bug: a sanitizer report or crash while decoding any bytes as a chunked body; a result that
// depends on how the bytes were cut into reads; more than the limit and one byte kept; a first
// chunk above the limit (however many digits its size has) that gives anything but the limit and
// one byte; a complete body that does not decode to itself again once written as one chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "api/http.h"

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tolvenar::api::decode_chunked;
  if (size < 2) return 0;
  const size_t limit = data[0];
  const size_t piece = data[1] % 16 + 1;
  const std::string in(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string whole = in;
  auto at_once = decode_chunked(
      whole, [] { return false; }, limit);
  std::string buf;
  size_t at = 0;
  auto in_pieces = decode_chunked(
      buf,
      [&] {
        if (at == in.size()) return false;
        buf.append(in, at, piece);
        at = std::min(in.size(), at + piece);
        return true;
      },
      limit);
  if (at_once.has_value() != in_pieces.has_value()) std::abort();
  if (at_once && (at_once->data != in_pieces->data || at_once->complete != in_pieces->complete)) std::abort();
  if (at_once && at_once->data.size() > limit + 1) std::abort();

  size_t digits = 0;
  bool above = false;  // the first chunk's size is above the limit
  uint64_t value = 0;
  for (; digits < in.size() && hex(in[digits]) >= 0; ++digits) {
    value = value * 16 + static_cast<unsigned>(hex(in[digits]));
    above = above || value > limit;
  }
  if (at_once && above && (at_once->data.size() != limit + 1 || at_once->complete)) std::abort();

  if (at_once && at_once->complete && at_once->data.size() <= limit) {
    std::string again = fmt::format("{:x}\r\n", at_once->data.size()) + at_once->data + "\r\n0\r\n\r\n";
    if (at_once->data.empty()) again = "0\r\n\r\n";
    auto back = decode_chunked(
        again, [] { return false; }, limit);
    if (!back || !back->complete || back->data != at_once->data || !again.empty()) std::abort();
  }
  return 0;
}
