/*
 * Reads the raw bytes of a state or journal text without building a JSON tree. A small scanner
 * walks the text by index: every scan function takes `i` by reference and leaves it just past what
 * it accepted, and on failure `i` has no useful value. `object_members` and `is_json_object` are
 * built on it and check form only, not UTF-8, which `utf8_valid_prefix` and `utf8_error` examine
 * separately. The other functions turn a request body into bytes and judge single journal lines.
 */
#include "statefile/body.h"

#include <cstring>
#include <vector>

#include "skarnel/common/utf8.h"
#include "statefile/files.h"

namespace tolvenar::statefile {

namespace json = skarnel::json;

namespace {

// The four characters JSON allows between tokens, far fewer than `is_blank` accepts.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_ws(std::string_view s, size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A string starting at s[i] == '"'; on success `i` is just past the closing quote.
bool scan_string(std::string_view s, size_t& i) {
  ++i;
  while (i < s.size()) {
    // Eight plain bytes at a time: none is a quote, a backslash or a control character.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // XOR turns a wanted byte into zero, and `(x - 1) & ~x` sets the top bit of a zero byte. The
      // third term does the same for bytes below 0x20: 0x0A - 0x20 gives 0xEA, and masked with
      // ~0x0A it is 0xE0. Bytes from 0x80 up are cleared by the `~`, so UTF-8 text runs through. A
      // borrow can mark a wrong neighbour, but only next to a real hit, and the byte checks below
      // decide then.
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
      uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
      uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
      if (special & kHigh) break;
      i += 8;
    }
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      ++i;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (++i >= s.size()) return false;
      char e = s[i];
      if (e == 'u') {
        // The last of the four hex digits is at i + 4, so that index must exist. Surrogates are
        // not paired or checked.
        if (i + 4 >= s.size()) return false;
        for (int k = 1; k <= 4; ++k)
          if (!is_hex(s[i + k])) return false;
        // Stops on the last digit; the `++i` below steps past it, as it does for the one-letter
        // escapes.
        i += 4;
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                 e != 't') {
        return false;
      }
    }
    ++i;
  }
  return false;
}

// Needs s[i] to exist. After a leading 0 the integer part is over, so "01" stops at the 1, and the
// caller refuses it because a comma or a closing bracket has to follow.
bool scan_number(std::string_view s, size_t& i) {
  if (s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else if (is_digit(s[i])) {
    while (i < s.size() && is_digit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !is_digit(s[i])) return false;
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !is_digit(s[i])) return false;
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  return true;
}

bool scan_literal(std::string_view s, size_t& i) {
  for (std::string_view word : {"true", "false", "null"}) {
    // `substr` shortens itself at the end of the text, so a cut word such as "tru" simply does not
    // match.
    if (s.substr(i, word.size()) == word) {
      i += word.size();
      return true;
    }
  }
  return false;
}

// One JSON value starting at s[i] (not white space); iterative, so deep nesting costs no stack.
bool scan_value(std::string_view s, size_t& i) {
  // The two "OrClose" states hold only right after an opening bracket. That admits "[]" and "{}"
  // but refuses "[1,]", because a comma leads to `kValue` or `kKey`.
  enum class Want { kValue, kValueOrClose, kKey, kKeyOrClose, kAfterValue };
  // The brackets still open, innermost last. The last one decides what a comma leads to and which
  // closing bracket fits.
  std::vector<char> open;
  Want want = Want::kValue;
  while (true) {
    if (want == Want::kAfterValue) {
      // Returns before skipping white space, so `i` marks the exact end of the value and
      // `object_members` can cut it out without trailing blanks.
      if (open.empty()) return true;
      i = skip_ws(s, i);
      if (i >= s.size()) return false;
      char c = s[i++];
      if (c == ',') {
        want = open.back() == '{' ? Want::kKey : Want::kValue;
      } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
        open.pop_back();
      } else {
        return false;
      }
      continue;
    }
    i = skip_ws(s, i);
    if (i >= s.size()) return false;
    char c = s[i];
    if (want == Want::kKey || want == Want::kKeyOrClose) {
      if (want == Want::kKeyOrClose && c == '}') {
        ++i;
        open.pop_back();
        want = Want::kAfterValue;
        continue;
      }
      if (c != '"' || !scan_string(s, i)) return false;
      i = skip_ws(s, i);
      if (i >= s.size() || s[i] != ':') return false;
      ++i;
      want = Want::kValue;
      continue;
    }
    if (want == Want::kValueOrClose && c == ']') {
      ++i;
      open.pop_back();
      want = Want::kAfterValue;
      continue;
    }
    if (c == '{') {
      ++i;
      open.push_back('{');
      want = Want::kKeyOrClose;
      continue;
    }
    if (c == '[') {
      ++i;
      open.push_back('[');
      want = Want::kValueOrClose;
      continue;
    }
    bool ok = c == '"'                    ? scan_string(s, i)
              : (c == '-' || is_digit(c)) ? scan_number(s, i)
                                          : scan_literal(s, i);
    if (!ok) return false;
    want = Want::kAfterValue;
  }
}

}  // namespace

// The members are views into `s`, which must outlive them. Keys stay as written, with escapes not
// decoded, and duplicates are all kept in order. None means that the text is not exactly one
// object.
std::optional<std::vector<Member>> object_members(std::string_view s) {
  std::vector<Member> out;
  size_t i = skip_ws(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = skip_ws(s, i + 1);
  if (i < s.size() && s[i] == '}') {
    ++i;
  } else {
    while (true) {
      if (i >= s.size() || s[i] != '"') return std::nullopt;
      const size_t key = i;
      if (!scan_string(s, i)) return std::nullopt;
      // Cuts off both quotes: in {"a": 1} the key starts at 1 and the scan ends at 4, so the name
      // is one byte from index 2.
      const std::string_view name = s.substr(key + 1, i - key - 2);
      i = skip_ws(s, i);
      if (i >= s.size() || s[i] != ':') return std::nullopt;
      i = skip_ws(s, i + 1);
      const size_t value = i;
      if (i >= s.size() || !scan_value(s, i)) return std::nullopt;
      out.push_back({name, s.substr(value, i - value)});
      i = skip_ws(s, i);
      if (i >= s.size()) return std::nullopt;
      if (s[i] == '}') {
        ++i;
        break;
      }
      if (s[i] != ',') return std::nullopt;
      // The loop now demands a quote, so a comma before the closing brace is refused.
      i = skip_ws(s, i + 1);
    }
  }
  if (skip_ws(s, i) != s.size()) return std::nullopt;
  return out;
}

// Searches from the back so that the last of several equal keys wins: {"a":1,"a":2} gives 2. The
// key is compared with the raw text, so one written with escapes does not match its plain form.
std::optional<std::string_view> member(const std::vector<Member>& members, std::string_view key) {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return it->value;
  return std::nullopt;
}

// A string body is viewed in place without a copy; other forms are converted into `storage`. The
// caller must keep both alive and unchanged while using the view.
Res<std::string_view> state_body_view(const RawBody& body, std::string& storage) {
  if (const auto* raw = std::get_if<std::string>(&body)) return std::string_view(*raw);
  auto bytes = state_body_bytes(body);
  if (!bytes) return fail(bytes.error());
  storage = std::move(*bytes);
  return std::string_view(storage);
}

// Accepts a string as it is, an array of byte values or an object with a string under "text". The
// array [123,125] becomes "{}", and an empty array becomes an empty text.
Res<std::string> state_body_bytes(const RawBody& body) {
  auto refuse = [] { return fail(tr("Zustand als Rohdaten erwartet.", "Expected state as raw data.")); };
  if (const auto* raw = std::get_if<std::string>(&body)) return *raw;
  const auto& value = std::get<json::Json>(body);
  if (value.is_array()) {
    std::string out;
    out.reserve(value.size());
    for (const auto& elem : value) {
      // A number with a fraction part, even 1.0, is not an integer here and refuses the whole
      // body.
      if (!elem.is_number_integer()) return refuse();
      // Unsigned and signed integers both arrive here; anything outside 0..255 is not a byte.
      if (elem.is_number_unsigned()) {
        auto v = elem.get<uint64_t>();
        if (v > 255) return refuse();
        out += static_cast<char>(v);
      } else {
        auto v = elem.get<int64_t>();
        if (v < 0 || v > 255) return refuse();
        out += static_cast<char>(v);
      }
    }
    return out;
  }
  if (value.is_object()) {
    auto it = value.find("text");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return refuse();
}

// A missing header and one that does not parse as a number both give none, so callers cannot tell
// them apart.
std::optional<uint64_t> parse_seq_header(const Headers& headers) {
  auto it = headers.find("x-tolvenar-seq");
  if (it == headers.end()) return std::nullopt;
  return detail::parse_u64(it->second);
}

// Also true for several objects in a row, such as {"a":1} {"b":2}. Each value has to end in "}",
// so {} [1] is refused, and blank text is false.
bool is_json_object(std::string_view s) {
  size_t i = skip_ws(s, 0);
  if (i >= s.size() || s[i] != '{') return false;
  while (true) {
    i = skip_ws(s, i);
    if (i >= s.size()) return true;
    size_t start = i;
    if (!scan_value(s, i)) return false;
    if (i == start || s[i - 1] != '}') return false;
  }
}

namespace {

// From `i`, the index after the last ASCII byte of a run, eight bytes at a time.
size_t skip_ascii(std::string_view s, size_t i) {
  while (i + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // The top bit is set in each non-ASCII byte. The loop below then finds the exact byte, or
    // walks a tail shorter than eight.
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

namespace {

struct Utf8Fault {
  size_t at = std::string_view::npos;  // npos: none
  size_t valid = 0;                    // bytes of the sequence that were valid
  bool incomplete = false;             // cut by the end
};

Utf8Fault first_utf8_fault(std::string_view s) {
  const auto* u = reinterpret_cast<const uint8_t*>(s.data());
  size_t i = 0;
  uint32_t cp;
  while (i < s.size()) {
    if (u[i] < 0x80) {
      i = skip_ascii(s, i);
      continue;
    }
    // Remembered first because `next_scalar` is given `i` to move, while the fault is reported
    // from the start of the sequence.
    const size_t at = i;
    if (skarnel::utf8::next_scalar(u, s.size(), i, cp)) continue;
    const auto fault = skarnel::utf8::fault_at(u, s.size(), at);
    return Utf8Fault{at, fault.part, fault.cut};
  }
  return Utf8Fault{};
}

}  // namespace

// The length that can be kept without cutting into a character: "ab" followed by 0xff gives 2.
size_t utf8_valid_prefix(std::string_view s) {
  auto f = first_utf8_fault(s);
  return f.at == std::string_view::npos ? s.size() : f.at;
}

std::optional<std::string> utf8_error(std::string_view s) {
  auto f = first_utf8_fault(s);
  if (f.at == std::string_view::npos) return std::nullopt;
  // A sequence cut off by the end of the text is told apart from a wrong one, since more bytes
  // could still complete it.
  if (f.incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", f.at);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", f.valid, f.at);
}

std::optional<uint64_t> read_seq_line(std::string_view line) {
  // A line split at "\n" from text with Windows line ends still carries the "\r".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // JSON text never holds a NUL byte, but the parser stops at one and would take what came before.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  auto value = json::parse_strict(line);
  if (!value) return std::nullopt;
  uint64_t seq = 0;
  json::RecordReader r(*value, "struct Seq", 1);
  r.required("seq", seq, json::read_int<uint64_t>);
  if (!r.finish()) return std::nullopt;
  return seq;
}

bool is_blank(std::string_view line) {
  // White space in Unicode's sense (the White_Space property), as a trim of the line would drop it.
  size_t i = 0;
  while (i < line.size()) {
    auto b = static_cast<unsigned char>(line[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
      ++i;
      continue;
    }
    // Gives 0 past the end, so a sequence cut off there matches no full pattern and the line is
    // not blank.
    auto at = [&](size_t k) { return i + k < line.size() ? static_cast<unsigned char>(line[i + k]) : 0; };
    if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) {
      i += 2;
    } else if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) {  // U+1680
      i += 3;
    } else if (b == 0xE2 && at(1) == 0x80 &&
               (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF) && at(2) >= 0x80) {
      // The lower bound in the condition matters because `at` gives 0 past the end: without it, a
      // line ending in E2 80 would count as blank. U+200B, which ends in 8B, is not white space.
      i += 3;                                                  // U+2000..U+200A, U+2028, U+2029, U+202F
    } else if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) {  // U+205F
      i += 3;
    } else if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) {  // U+3000
      i += 3;
    } else {
      return false;
    }
  }
  // An empty line gets here at once and counts as blank.
  return true;
}

}  // namespace tolvenar::statefile
