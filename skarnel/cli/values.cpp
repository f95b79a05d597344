/*
 * Converts between JSON and the values of a schema, in both directions. A document line is first
 * offered to a flat reader that takes only objects whose members are all strings of text fields.
 * When that one gives up, the same line goes to the full JSON parser, and each member passes
 * through `value_from_json` and `leaf_from` to the converter of its field type. The flat reader
 * must therefore accept a line only where the full path would give the same document. Writing
 * groups the stored values by field and prints facets, addresses and bytes in the forms the
 * converters read.
 */
#include "skarnel/cli/values.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "skarnel/common/json_escape.h"
#include "skarnel/common/utf8.h"

namespace skarnel::cli {
namespace {

using json::Json;
using schema::FieldTypeKind;
using schema::OwnedValue;

// Integers of magnitude up to 2^53 are the ones a double holds without rounding.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// The message does not name the field; `document_from_json_line` puts the name in front.
std::unexpected<std::string> refuse(const Json& v, std::string_view expected) {
  return std::unexpected(fmt::format("{} is not {}", json::describe(v), expected));
}

// A float is taken when it is a whole number from 0 to 2^53, so 5.0 gives 5 while 1.5 and -1.0 are
// refused. The range is tested before the cast, because casting a double that does not fit is
// undefined.
std::expected<OwnedValue, std::string> u64_from(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d >= 0 && d <= kExactIntegerLimit && std::trunc(d) == d) return static_cast<uint64_t>(d);
  }
  return refuse(v, "a u64");
}

// An unsigned number counts as an integer too, so the first test leaves it out and the second
// checks its size: 9223372036854775807 is taken, and one more is refused instead of wrapping to a
// negative number.
std::expected<OwnedValue, std::string> i64_from(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::fabs(d) <= kExactIntegerLimit && std::trunc(d) == d) return static_cast<int64_t>(d);
  }
  return refuse(v, "an i64");
}

// An integer is taken only if it survives the way to double and back. 2^53 + 1 rounds to 2^53 and
// is refused, while 2^53 + 2 is exact and passes.
std::expected<OwnedValue, std::string> f64_from(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  // 2^63 and 2^64 are the first doubles the casts below cannot take back.
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    double d = static_cast<double>(x);
    // UINT64_MAX rounds up to 2^64, so the comparison has to stop it before the cast back, which
    // would be undefined.
    if (d < 18446744073709551616.0 && static_cast<uint64_t>(d) == x) return d;
  } else if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    double d = static_cast<double>(x);
    // No lower test is needed: INT64_MIN is exactly -2^63, which a double holds and the cast can
    // take back.
    if (d < 9223372036854775808.0 && static_cast<int64_t>(d) == x) return d;
  }
  return refuse(v, "an f64 (exactly)");
}

std::expected<OwnedValue, std::string> date_from(const Json& v) {
  if (v.is_string()) {
    // The document reader's own date recognition, so both agree on what an RFC 3339 text is.
    OwnedValue o = OwnedValue::from_json(v);
    if (std::holds_alternative<DateTime>(o.v)) return o;
  }
  return refuse(v, "an RFC 3339 date");
}

std::expected<OwnedValue, std::string> ip_from(const Json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    schema::IpAddrValue ip;
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
      ip.octets[10] = ip.octets[11] = 0xff;
      std::memcpy(ip.octets.data() + 12, &v4, 4);
      return ip;
    }
    if (inet_pton(AF_INET6, s.c_str(), ip.octets.data()) == 1) return ip;
  }
  return refuse(v, "an IP address");
}

// "/a/b" → "a\0b"; "/" is the root. A backslash takes the next character as it is.
std::expected<OwnedValue, std::string> facet_from(const Json& v) {
  if (!v.is_string()) return refuse(v, "a facet");
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s[0] != '/') return refuse(v, "a facet (it must begin with /)");
  schema::FacetValue f;
  if (s == "/") return f;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // The index moves on to the escaped character, which is copied without being looked at. So
      // `/a\/b` is the single step "a/b", not two steps.
      if (++i == s.size()) return refuse(v, "a facet (it ends in a backslash)");
      f.encoded.push_back(s[i]);
    } else if (s[i] == '/') {
      f.encoded.push_back('\0');
    } else {
      f.encoded.push_back(s[i]);
    }
  }
  return f;
}

std::expected<OwnedValue, std::string> bytes_from(const Json& v) {
  if (!v.is_string()) return refuse(v, "base64 text");
  auto b = base64_decode(v.get_ref<const std::string&>());
  if (!b) return std::unexpected(b.error());
  return schema::BytesValue{std::move(*b)};
}

// Converts one value that is not a list; `value_from_json` has already taken arrays apart. A JSON
// null is refused for every kind, so a field without a value has to be left out of the line or
// given as an empty array.
std::expected<OwnedValue, std::string> leaf_from(const Json& v, FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::Str:
      if (v.is_string()) return v.get<std::string>();
      return refuse(v, "a text");
    case FieldTypeKind::U64:
      return u64_from(v);
    case FieldTypeKind::I64:
      return i64_from(v);
    case FieldTypeKind::F64:
      return f64_from(v);
    case FieldTypeKind::Bool:
      if (v.is_boolean()) return v.get<bool>();
      return refuse(v, "a boolean");
    case FieldTypeKind::Date:
      return date_from(v);
    case FieldTypeKind::Facet:
      return facet_from(v);
    case FieldTypeKind::Bytes:
      return bytes_from(v);
    case FieldTypeKind::IpAddr:
      return ip_from(v);
    case FieldTypeKind::JsonObject:
      if (v.is_object()) return OwnedValue::from_json(v);
      return refuse(v, "an object");
    case FieldTypeKind::TieBreaker:
    case FieldTypeKind::Custom:
      break;
  }
  return std::unexpected(std::string("the field takes no input values"));
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of `kBase64`; the two must keep the same order. `=` also gives -1, so the decoder
// refuses it anywhere but in the padding it has counted.
int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The inverse of `facet_from`. A NUL separates steps and becomes a slash, while a slash or
// backslash inside a step gets a backslash in front. The steps "a/b" and "c" come out as
// `/a\/b/c`.
void write_facet(json::Writer& w, std::string_view encoded) {
  std::string text;
  if (encoded.empty()) {
    text = "/";
  } else {
    text.push_back('/');
    for (char c : encoded) {
      if (c == '\0') {
        text.push_back('/');
        continue;
      }
      if (c == '/' || c == '\\') text.push_back('\\');
      text.push_back(c);
    }
  }
  w.value(text);
}

void write_ip(json::Writer& w, const std::array<uint8_t, 16>& octets) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char buf[INET6_ADDRSTRLEN] = {};
  if (std::memcmp(octets.data(), kMapped, sizeof kMapped) == 0)
    inet_ntop(AF_INET, octets.data() + 12, buf, sizeof buf);
  else
    inet_ntop(AF_INET6, octets.data(), buf, sizeof buf);
  w.value(std::string_view(buf));
}

}  // namespace

// Three bytes become four digits, and a short last group is filled with zero bits and padded with
// `=`. The single byte 0xff gives the digits 63 and 48, hence `/w==`. The size reserved rounds up
// to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) n |= uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kBase64[n & 63] : '=');
  }
  return out;
}

// Accepts just the form `base64_encode` writes: whole groups of four, no blanks, padding only at
// the end. `/w==` decodes to 0xff, but `/x==` has a bit set below that byte and is refused. An
// empty text gives no bytes.
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::unexpected(std::string("base64 text must have a length divisible by 4"));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    size_t pad = 0;
    // The third character is looked at only when the fourth is `=`. In a group like `ab=c` the
    // padding stays 0, and the `=` is then reported as an invalid character.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padding positions count as zero digits, so a short group is shifted into place like a full
      // one.
      int d = k >= 4 - pad ? 0 : base64_digit(text[i + k]);
      if (d < 0) return std::unexpected(fmt::format("invalid base64 character at offset {}", i + k));
      n = n << 6 | static_cast<uint32_t>(d);
    }
    // Bits below the last byte must be zero, or two texts would give the same bytes.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0))
      return std::unexpected(std::string("invalid base64 padding"));
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

// An array is converted item by item with the field's own type, and the first bad item fails the
// whole value. Only arrays directly within an array are refused here; those inside a JSON object
// field are left to `OwnedValue::from_json`.
std::expected<OwnedValue, std::string> value_from_json(const Json& value, const schema::FieldEntry& entry) {
  FieldTypeKind kind = entry.field_type().kind();
  if (!value.is_array()) return leaf_from(value, kind);
  schema::ArrayValue a;
  for (const auto& e : value) {
    if (e.is_array()) return refuse(e, "a single value (arrays do not nest)");
    auto v = leaf_from(e, kind);
    if (!v) return v;
    a.items.push_back(std::move(*v));
  }
  return a;
}

namespace {

// The end of the plain run of a string from `i`: the first quote, backslash or control
// character, or the text's end; `non_ascii` is set when the run holds a byte above 0x7f. A line's
// text is mostly one run, read sixteen bytes at a time.
size_t plain_run_end(std::string_view s, size_t i, bool& non_ascii) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1f);
  // A block is loaded only while sixteen bytes remain, so nothing is read past the view. The loop
  // after it handles the last 15 or fewer, or the whole text where SSE2 is absent, and has to stop
  // at the same characters.
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // The unsigned minimum equals the byte exactly when the byte is at most 0x1f: 0x0a stays 0x0a,
    // but 0x41 becomes 0x1f. A signed comparison would take bytes above 0x7f for negative numbers
    // and stop at them.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    // The mask takes the top bit of each byte, which on the raw text marks the bytes above 0x7f.
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stops != 0) {
      const int n = __builtin_ctz(stops);
      // Only bytes before the stop belong to this run. With the stop at position 3 the mask is
      // binary 111; at position 0 it is empty.
      non_ascii |= (high & ((1u << n) - 1)) != 0;
      return i + static_cast<size_t>(n);
    }
    non_ascii |= high != 0;
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    non_ascii |= c >= 0x80;
  }
  return i;
}

// The flat reader's cursor. Every method answers false at the first thing it does not take.
class FlatJson {
 public:
  // Only a view is kept, so the text has to outlive the reader.
  explicit FlatJson(std::string_view text) : s_(text) {}

  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // A failed take moves past blanks at most, so the caller may try another character, as the
  // member loop does with `}` after `,`.
  bool take(char c) {
    skip_blanks();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool at_end() {
    skip_blanks();
    return i_ == s_.size();
  }
  bool saw_non_ascii() const { return non_ascii_; }

  // A string at the cursor, escapes decoded, appended to `out`.
  bool string(std::string& out) {
    // On failure the cursor may have moved and `out` may hold part of the string, so the caller
    // has to give up the line.
    if (!take('"')) return false;
    for (;;) {
      const size_t run = i_;
      i_ = plain_run_end(s_, i_, non_ascii_);
      out.append(s_.data() + run, i_ - run);
      if (i_ >= s_.size()) return false;
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\' || i_ >= s_.size()) return false;  // a control character, or a cut escape
      const char e = s_[i_++];
      if (auto plain = json::short_escape(e)) {
        out.push_back(*plain);
        continue;
      }
      switch (e) {
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
            i_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          // The full reader decides what a NUL in a text becomes.
          if (cp == 0) return false;
          uint8_t bytes[4];
          // Escapes do not set `non_ascii_`: that flag is about raw bytes of the line, while the
          // code points here have been checked already.
          out.append(reinterpret_cast<const char*>(bytes), utf8::encode(cp, bytes));
          break;
        }
        default:
          return false;
      }
    }
  }

 private:
  // Shifts four digits into `v`, which must be 0 on entry.
  bool hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  bool non_ascii_ = false;
};

}  // namespace

// An empty result is not an error but means that the full reader should take the line. That covers
// numbers, arrays, duplicate keys, unknown fields and broken JSON alike, so the wording of errors
// stays in one place.
std::optional<schema::DefaultDocument> text_document_from_json_line(std::string_view line,
                                                                    const schema::Schema& schema) {
  FlatJson r(line);
  if (!r.take('{')) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> members;
  if (!r.take('}')) {
    do {
      // The references hold only until the next `emplace_back` may move the vector's storage, so
      // they are not used beyond this pass.
      auto& [key, value] = members.emplace_back();
      // After a comma another key must follow, so a trailing comma as in `{"a":"b",}` fails here.
      if (!r.string(key) || !r.take(':') || !r.string(value)) return std::nullopt;
    } while (r.take(','));
    if (!r.take('}')) return std::nullopt;
  }
  if (!r.at_end()) return std::nullopt;
  // A raw byte above 0x7f can get this far only inside a string, since elsewhere it fails a
  // `take`. Pure ASCII lines can thus skip the check.
  if (r.saw_non_ascii() && !utf8::is_valid(line)) return std::nullopt;
  // In key order, as the full reader's object gives them.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Sorting has put equal keys side by side, so comparing neighbours finds each duplicate.
  for (size_t k = 1; k < members.size(); ++k)
    if (members[k].first == members[k - 1].first) return std::nullopt;
  schema::DefaultDocument doc;
  for (auto& [key, value] : members) {
    auto field = schema.find_field(key);
    // Strings for other types, such as dates or facets, need their converters and go to the full
    // reader.
    if (!field || schema.get_field_entry(*field).field_type().kind() != FieldTypeKind::Str) return std::nullopt;
    if (!doc.add_field_value(*field, OwnedValue(std::move(value)))) return std::nullopt;
  }
  return doc;
}

std::expected<schema::DefaultDocument, std::string> document_from_json_line(std::string_view line,
                                                                            const schema::Schema& schema) {
  // The flat reader leaves `line` as it was, so after a refusal the full parser starts again from
  // the beginning.
  if (auto doc = text_document_from_json_line(line, schema)) return std::move(*doc);
  auto parsed = json::parse_strict(line);
  if (!parsed) return std::unexpected(std::string(parsed.error()));
  const Json& obj = *parsed;
  if (!obj.is_object()) return refuse(obj, "an object");
  schema::DefaultDocument doc;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (json::has_duplicate_key(obj, it.key()))
      return std::unexpected(fmt::format("duplicate field `{}`", it.key()));
    auto field = schema.find_field(it.key());
    if (!field) return std::unexpected(fmt::format("field `{}` is not in the schema", it.key()));
    auto v = value_from_json(it.value(), schema.get_field_entry(*field));
    if (!v) return std::unexpected(fmt::format("field `{}`: {}", it.key(), v.error()));
    // One record per value: the document form of a field with several values.
    auto add = [&](const OwnedValue& one) -> std::expected<void, std::string> {
      if (auto r = doc.add_field_value(*field, one); !r) return std::unexpected(r.error().display());
      return {};
    };
    // `[1,2]` adds two records and `[]` none, so a field with an empty array is accepted but
    // absent from the document.
    if (auto* arr = std::get_if<schema::ArrayValue>(&v->v)) {
      for (const auto& item : arr->items)
        if (auto r = add(item); !r) return std::unexpected(r.error());
    } else if (auto r = add(*v); !r) {
      return std::unexpected(r.error());
    }
  }
  return doc;
}

// Calls itself for the items of arrays and objects, so nested values come out at their full depth.
void write_value(json::Writer& w, const schema::ValueView& v) {
  using K = schema::ValueView::Kind;
  switch (v.kind()) {
    case K::Null:
      w.null();
      return;
    case K::Str:
      w.value(v.as_str());
      return;
    case K::PreTokStr:
      // Only the text is written; the tokens that came with it are not.
      w.value(v.as_pre_tok_str().text);
      return;
    case K::U64:
      w.value(v.as_u64());
      return;
    case K::I64:
      w.value(v.as_i64());
      return;
    case K::F64:
      w.value_f64(v.as_f64());
      return;
    case K::Bool:
      w.value(v.as_bool());
      return;
    case K::Date:
      w.value(v.as_date().debug_string());
      return;
    case K::Facet:
      write_facet(w, v.as_str());
      return;
    case K::Bytes:
    case K::Custom:
      w.value(base64_encode(v.as_bytes()));
      return;
    case K::IpAddr:
      write_ip(w, v.as_ip_addr());
      return;
    case K::Array: {
      w.begin_array();
      auto it = v.array_iter();
      while (auto item = it.next()) write_value(w, *item);
      w.end_array();
      return;
    }
    case K::Object: {
      w.begin_object();
      auto it = v.object_iter();
      while (auto kv = it.next()) {
        w.key(kv->first);
        write_value(w, kv->second);
      }
      w.end_object();
      return;
    }
  }
}

// Values are gathered by field id first, as those of one field need not stand together in the
// document. Fields then come out in schema order, and those without values are left out.
void write_stored_document(json::Writer& w, const schema::DefaultDocument& doc,
                           const schema::Schema& schema) {
  std::vector<std::vector<schema::ValueView>> by_field(schema.num_fields());
  // A field id outside the schema has no name to print under, and its value is skipped.
  for (auto& [field, view] : doc.field_values())
    if (field.id < by_field.size()) by_field[field.id].push_back(std::move(view));
  w.begin_object();
  for (size_t f = 0; f < by_field.size(); ++f) {
    const auto& values = by_field[f];
    if (values.empty()) continue;
    w.key(schema.fields()[f].name());
    // A single value is written without brackets, so a one-item array on input comes back as the
    // bare value. Read again, both forms give the same record.
    if (values.size() == 1) {
      write_value(w, values[0]);
      continue;
    }
    w.begin_array();
    for (const auto& v : values) write_value(w, v);
    w.end_array();
  }
  w.end_object();
}

}  // namespace skarnel::cli
