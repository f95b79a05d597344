/*
 * Builds, decodes and prints terms, each kept as one byte vector: a type code followed by a
 * payload whose bytes sort like the values. The factory functions encode a value and pass it
 * through `with_payload`, except for JSON terms, which assemble a path, a zero byte and a nested
 * typed value themselves. Readers go the other way: `typ` checks the code, and the JSON accessors
 * search for the first zero byte to separate path from value. `debug_string` hands the bytes to
 * `debug_typed`, which calls itself once for the value nested in a JSON term.
 */
#include "skarnel/schema/term.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "skarnel/common/io_error.h"
#include "skarnel/common/json.h"
#include "skarnel/common/panic.h"
#include "skarnel/common/utf8.h"

namespace skarnel::schema {

namespace {

// Fills from the last index down, taking the lowest byte each time, so the most significant byte
// comes first and byte order equals numeric order.
std::array<uint8_t, 8> be(uint64_t v) {
  std::array<uint8_t, 8> out;
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return out;
}

// Accepts a span of any length: an empty one gives 0, and beyond eight bytes the leading ones are
// shifted out. Callers therefore check the size first.
uint64_t read_be(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

Term with_payload(Field field, Type t, std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes;
  bytes.reserve(1 + payload.size());
  bytes.push_back(static_cast<uint8_t>(t));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return Term(field, std::move(bytes));
}

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A view without a copy or a UTF-8 check; the bytes must outlive it, and callers validate where it
// matters.
std::string_view as_text(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Rust-style debug text of a double: at least one fractional digit, exponent form for magnitudes
// of 1e16 and more or below 1e-4.
std::string debug_f64(double v) {
  // Works on a digit string and the decimal exponent of its first digit. 123.25 gives "12325" and
  // 2, so three digits precede the point; 0.00025 gives "25" and -4, so three zeros follow it.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Zero must leave here: the search for the first nonzero digit below would find none.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits and the decimal exponent of the first digit.
  bool neg = std::signbit(v);
  std::string s = fmt::format("{}", std::fabs(v));
  std::string digits;
  int exp = 0;
  if (size_t epos = s.find('e'); epos != std::string::npos) {
    for (char c : s.substr(0, epos))
      if (c != '.') digits.push_back(c);
    // The exponent may carry a plus sign or a leading zero, as in "1e+16" or "1e-05"; going
    // through an integer drops both.
    exp = std::stoi(s.substr(epos + 1));
  } else {
    size_t dot = s.find('.');
    std::string int_part = s.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    digits = int_part + frac;
    exp = static_cast<int>(int_part.size()) - 1;
  }
  size_t lead = digits.find_first_not_of('0');
  // Each leading zero moves the first significant digit one place right, so the exponent falls by
  // one per zero removed.
  exp -= static_cast<int>(lead);
  digits.erase(0, lead);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  double mag = std::fabs(v);
  std::string out = neg ? "-" : "";
  if (mag >= 1e16 || mag < 1e-4) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}", exp);
    return out;
  }
  if (exp >= 0) {
    size_t int_len = static_cast<size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      // Trailing zeros were stripped above and are restored here: 100 arrives as "1" with exponent
      // 2 and becomes "100.0".
      out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  } else {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  }
  return out;
}

// Needs all 16 octets; the caller checks the size. Addresses in ::ffff:0:0/96 are printed with a
// dotted IPv4 tail.
std::string debug_ip(std::span<const uint8_t> o) {
  std::array<uint16_t, 8> g;
  for (size_t i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>((o[2 * i] << 8) | o[2 * i + 1]);
  bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
  if (mapped) return fmt::format("::ffff:{}.{}.{}.{}", o[12], o[13], o[14], o[15]);
  // The longest run of at least two zero groups is compressed (the first of equal runs).
  size_t best = 8, best_len = 0;
  for (size_t i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is printed as 0. Index 8 is never reached by the output loop, so it means
  // no compression.
  if (best_len < 2) best = 8;
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own increment adds the last step. For 2001:db8::1 the run starts at 2 with
      // length 5, so `i` becomes 6 and then 7.
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

// Appends the typed part (code byte included) of `b`; false on a formatting error.
bool debug_typed(std::string& out, std::span<const uint8_t> b, int depth) {
  // Reached for a JSON term that ends right after its path; only the path is shown.
  if (b.empty()) return true;
  auto t = type_from_code(b[0]);
  if (!t) {
    out += "type=Unknown, ";
    return true;
  }
  out += fmt::format("type={}, ", type_name(*t));
  auto v = b.subspan(1);
  switch (*t) {
    case Type::Str:
      // Invalid text is left out without an error; in this function only an invalid JSON path
      // makes the result false.
      if (json::is_utf8(as_text(v))) out += debug_quote(as_text(v));
      break;
    case Type::U64:
      if (v.size() == 8) out += fmt::format("{}", read_be(v));
      break;
    case Type::I64:
      // Flipping the top bit again undoes the shift applied by `encode_i64_term`.
      if (v.size() == 8) out += fmt::format("{}", static_cast<int64_t>(read_be(v) ^ (1ULL << 63)));
      break;
    case Type::F64:
      if (v.size() == 8) out += debug_f64(sortable_u64_to_f64(read_be(v)));
      break;
    case Type::Bool:
      if (v.size() == 8) out += read_be(v) != 0 ? "true" : "false";
      break;
    case Type::Date:
      if (v.size() == 8) {
        // Every representable instant lies within the years 1677 to 2262, so it always prints.
        auto nanos = static_cast<int64_t>(read_be(v) ^ (1ULL << 63));
        out += DateTime::from_timestamp_nanos(nanos).debug_string();
      }
      break;
    case Type::Facet:
      if (json::is_utf8(as_text(v))) {
        out += "Facet(";
        std::string_view path = as_text(v);
        size_t start = 0;
        while (true) {
          // Splits at zero bytes. The last segment has no terminator, and an empty path still
          // yields one empty segment, printed as "/".
          size_t end = path.find('\0', start);
          std::string_view seg =
              path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
          out += '/';
          for (char c : seg) {
            if (c == '/' || c == '\\') {
              out += "\\/";
            } else {
              out += c;
            }
          }
          if (end == std::string_view::npos) break;
          start = end + 1;
        }
        out += ")";
      }
      break;
    case Type::Bytes: {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) out += fmt::format(fmt::runtime(i ? ", {}" : "{}"), v[i]);
      out += ']';
      break;
    }
    case Type::IpAddr:
      if (v.size() == 16) out += debug_ip(v);
      break;
    case Type::Json: {
      const uint8_t* end = static_cast<const uint8_t*>(std::memchr(v.data(), 0, v.size()));
      if (!end) break;
      auto path = as_text(v.first(static_cast<size_t>(end - v.data())));
      if (!json::is_utf8(path)) return false;
      std::string shown(path);
      // Segment separators become dots for display only, so a dot inside a segment looks the same.
      std::replace(shown.begin(), shown.end(), '\x01', '.');
      out += fmt::format("path={}, ", shown);
      // A JSON term holds one nested value; a second level is never built, so it is not followed.
      if (depth == 0) return debug_typed(out, v.subspan(path.size() + 1), depth + 1);
      break;
    }
    case Type::Custom:
      break;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) { return utf8::lossy(s); }

}  // namespace

// Setting the top bit lifts non-negative values above the negative ones, and inverting negative
// values makes larger magnitudes sort lower. 1.0 becomes 0xBFF0000000000000, -1.0 becomes
// 0x400FFFFFFFFFFFFF.
uint64_t f64_to_sortable_u64(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  return (bits >> 63) ? ~bits : bits | (1ULL << 63);
}

double sortable_u64_to_f64(uint64_t v) {
  uint64_t bits = (v >> 63) ? v & ~(1ULL << 63) : ~v;
  return std::bit_cast<double>(bits);
}

std::array<uint8_t, 8> encode_u64_term(uint64_t v) { return be(v); }
// Flipping the sign bit maps INT64_MIN to 0, -1 to 0x7FFFFFFFFFFFFFFF and 0 to 0x8000000000000000,
// so unsigned order matches signed order.
std::array<uint8_t, 8> encode_i64_term(int64_t v) { return be(static_cast<uint64_t>(v) ^ (1ULL << 63)); }
std::array<uint8_t, 8> encode_f64_term(double v) { return be(f64_to_sortable_u64(v)); }

Term::Term(Field field, std::vector<uint8_t> bytes) : field_(field), bytes_(std::move(bytes)) {
  // Only emptiness is checked here, which `bytes_[0]` and `subspan(1)` rely on; an unknown code is
  // caught later by `typ`.
  if (bytes_.empty()) panic("The term has an invalid type code");
}

Term Term::from_field_text(Field f, std::string_view text) {
  return with_payload(f, Type::Str, as_bytes(text));
}
Term Term::from_field_u64(Field f, uint64_t v) { return with_payload(f, Type::U64, encode_u64_term(v)); }
Term Term::from_field_i64(Field f, int64_t v) { return with_payload(f, Type::I64, encode_i64_term(v)); }
Term Term::from_field_f64(Field f, double v) { return with_payload(f, Type::F64, encode_f64_term(v)); }
Term Term::from_field_bool(Field f, bool v) {
  return with_payload(f, Type::Bool, encode_u64_term(v ? 1 : 0));
}
Term Term::from_field_date(Field f, DateTime v) {
  return with_payload(f, Type::Date, encode_i64_term(v.into_timestamp_nanos()));
}
Term Term::from_field_facet(Field f, std::string_view path) {
  return with_payload(f, Type::Facet, as_bytes(path));
}
Term Term::from_field_bytes(Field f, std::span<const uint8_t> b) { return with_payload(f, Type::Bytes, b); }
Term Term::from_field_ip_addr(Field f, const std::array<uint8_t, 16>& o) {
  return with_payload(f, Type::IpAddr, o);
}
// The first zero byte ends the path when it is read back, so `path` must not contain one.
Term Term::from_json_path(Field f, std::string_view path, std::span<const uint8_t> typed_value) {
  std::vector<uint8_t> bytes;
  bytes.reserve(2 + path.size() + typed_value.size());
  bytes.push_back(static_cast<uint8_t>(Type::Json));
  bytes.insert(bytes.end(), path.begin(), path.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), typed_value.begin(), typed_value.end());
  return Term(f, std::move(bytes));
}

Type Term::typ() const {
  auto t = type_from_code(bytes_[0]);
  if (!t) panic("The term has an invalid type code");
  return *t;
}

std::expected<uint64_t, EngineError> Term::as_fast_value() const {
  auto t = typ();
  bool fast = t == Type::U64 || t == Type::I64 || t == Type::F64 || t == Type::Date;
  // Nine bytes are the code plus eight. The result is the sortable image, not the value: an I64 of
  // -1 gives 2^63 - 1.
  if (fast && bytes_.size() == 9) return read_be(value_bytes());
  auto shown = debug_string();
  return std::unexpected(
      EngineError::invalid_argument(fmt::format("Expected term with u64, i64, f64 or date, but got {}",
                                                shown ? *shown : fmt::format("Term(field={})", field_.id))));
}

std::optional<std::string> Term::json_path() const {
  if (typ() != Type::Json) return std::nullopt;
  auto v = value_bytes();
  const void* end = std::memchr(v.data(), 0, v.size());
  if (!end) return std::nullopt;
  return lossy_utf8(as_text(v.first(static_cast<size_t>(static_cast<const uint8_t*>(end) - v.data()))));
}

std::string Term::field_display_name(const Schema& schema) const {
  std::string name = schema.get_field_entry(field_).name();
  if (auto p = json_path()) name += "." + *p;
  return name;
}

std::vector<uint8_t> Term::json_value_bytes() const {
  auto v = value_bytes();
  const void* end = std::memchr(v.data(), 0, v.size());
  if (typ() != Type::Json || !end) return {};
  auto rest = v.subspan(static_cast<size_t>(static_cast<const uint8_t*>(end) - v.data()) + 1);
  return {rest.begin(), rest.end()};
}

std::vector<uint8_t> Term::leaf_value_bytes() const {
  auto v = value_bytes();
  if (typ() == Type::Json) {
    if (const void* end = std::memchr(v.data(), 0, v.size())) {
      auto rest = v.subspan(static_cast<size_t>(static_cast<const uint8_t*>(end) - v.data()) + 1);
      // Taking `subspan(1)` of an empty span is undefined, so a term that ends with its path
      // returns early.
      if (rest.empty()) return {};
      rest = rest.subspan(1);
      return {rest.begin(), rest.end()};
    }
  }
  // A JSON term without a zero byte also ends up here and returns everything after its code.
  return {v.begin(), v.end()};
}

std::optional<std::string> Term::debug_string() const {
  typ();  // a code outside the eleven is a broken invariant
  std::string out = fmt::format("Term(field={}, ", field_.id);
  // On failure the text built so far is dropped.
  if (!debug_typed(out, bytes_, 0)) return std::nullopt;
  out += ")";
  return out;
}

}  // namespace skarnel::schema
