/*
 * Turns raw bytes and text into the forms the API sends or compares. The text functions walk UTF-8
 * through utf8_len, which reports an undecodable byte as length 0, and each caller settles what
 * that means: trim_unicode stops there, cut_chars counts it as one character, and lossy_utf8
 * replaces it. token_hash passes the raw digest to hex_append, and both Base64 forms share one
 * encoder that takes the alphabet and the padding choice. api_timestamp cuts the clock to whole
 * seconds and leaves the calendar work to format_api_time.
 */
#include "api/codec.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "skarnel/common/utf8.h"

namespace tolvenar::api {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when it is not valid UTF-8.
size_t utf8_len(std::string_view s, size_t i, char32_t& cp) {
  size_t next = i;
  uint32_t c;
  // On failure cp stays unset, so a caller must test the length before it reads cp.
  if (!skarnel::utf8::next_scalar(reinterpret_cast<const uint8_t*>(s.data()), s.size(), next, c)) return 0;
  cp = c;
  return next - i;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string base64(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Through unsigned char, because a negative char would spread its sign bits over the other bytes
  // of v.
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int sh = 18; sh >= 0; sh -= 6) out.push_back(alphabet[(v >> sh) & 63]);
  }
  size_t rest = bytes.size() - i;
  // One left byte gives two digits and two left bytes give three. "A" (0x41) makes v 0x410000,
  // whose top two groups are 16 and 16, so the result is "QQ" or, padded, "QQ==".
  if (rest > 0) {
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    size_t n = utf8_len(s, start, cp);
    if (n == 0 || !is_white_space(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    char32_t cp;
    size_t n = utf8_len(s, k, cp);
    // The sequence must end exactly at end. For the bytes 20 80, k lands on the space with length
    // 1 against a distance of 2, so the stray byte stays as text.
    if (n != end - k || !is_white_space(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string cut_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    char32_t cp;
    size_t len = utf8_len(s, i, cp);
    i += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, i));
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = utf8_len(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Going on by a single byte gives one U+FFFD per bad byte: a lone E2 82 becomes two.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void hex_append(std::string_view bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
}

std::string token_hash(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  std::string out;
  hex_append(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), out);
  return out;
}

std::string base64_standard(std::string_view bytes) {
  return base64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64_url(std::string_view bytes) {
  return base64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string secure_random(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from got until all n are there.
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string format_api_time(int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  int64_t days = unix_seconds / 86400, rem = unix_seconds % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  // Years are counted from 1 March here, which puts the leap day last. 2026-03-05 is day 20517:
  // era 5, doe 9500, yoe 26, doy 4, mp 0, hence d 5, m 3, y 2026. January and February belong to
  // the year before, so y gets 1 added for them.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
}

std::string api_timestamp(const Clock& clock) {
  int64_t ms = clock.now_unix_ms();
  return format_api_time(ms < 0 ? 0 : ms / 1000);
}

}  // namespace tolvenar::api
