// The JSON layer shared by the engine and the application.
//
// Reading: values are parsed by nlohmann-json into `Json`; records are read from them with
// `RecordReader`, which follows the record rules of the command boundary: object or array form,
// unknown keys skipped, required/optional keys, the exact error texts ("missing field `x`",
// "invalid type: …, expected …", "invalid length …", "unknown variant …"). `parse_strict` keeps
// each object's keys in document order beside the value, so that a record reader fails with
// "duplicate field `x`"; `parse` keeps the last of two equal keys (the form of command arguments).
//
// Writing: `Writer` appends compact (or pretty) JSON in the order the caller writes keys; floats
// in shortest round-trip form, non-finite floats as null; a text that is not UTF-8 fails the
// write with "path contains invalid UTF-8 characters".
//
// Thread-compatible: values and readers are plain objects, use one per thread.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace skarnel::json {

using Json = nlohmann::json;

template <class T>
using Result = std::expected<T, std::string>;

// Parses JSON text; of two equal keys in one object the last counts. Errors carry the parser's text.
Result<Json> parse(std::string_view text);

// A value read by `parse_strict`, with each object's keys in document order, repeats included,
// kept beside the value (never in it, so no key of the data can pass for that information).
// While the document lives, `document_keys` answers for every object inside it. Move-only; do
// not change the value while it lives (an object freed inside it could be mistaken for another).
class StrictDoc : public Json {
 public:
  struct KeyTable;
  StrictDoc(Json value, std::unique_ptr<KeyTable> keys);
  StrictDoc(StrictDoc&&) noexcept;
  StrictDoc& operator=(StrictDoc&&) noexcept;
  StrictDoc(const StrictDoc&) = delete;
  StrictDoc& operator=(const StrictDoc&) = delete;
  ~StrictDoc();

 private:
  std::unique_ptr<KeyTable> keys_;
};

}  // namespace skarnel::json

// A StrictDoc becomes a plain Json as the value it holds; nlohmann's converting constructor would
// otherwise take it apart as a container.
template <>
struct nlohmann::adl_serializer<skarnel::json::StrictDoc> {
  static void to_json(nlohmann::json& j, const skarnel::json::StrictDoc& d) {
    j = static_cast<const nlohmann::json&>(d);
  }
};

namespace skarnel::json {

// Parses JSON text and keeps every object's keys in document order, so that record readers can
// take keys in that order and refuse one that occurs twice.
// REQUIRES: the nesting depth is bounded by kMaxDepth; deeper text is an error.
Result<StrictDoc> parse_strict(std::string_view text);

// The keys of `object` in document order with repeats, when it lies inside a living `StrictDoc`;
// none otherwise (a value from `parse`, a copy, a value built in code).
const std::vector<std::string>* document_keys(const Json& object);

inline constexpr int kMaxDepth = 256;

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value);

// "invalid type: <describe(value)>, expected <expected>"
std::string invalid_type(const Json& value, std::string_view expected);

Result<std::string> read_string(const Json& value);
Result<bool> read_bool(const Json& value);
Result<double> read_f64(const Json& value);
Result<float> read_f32(const Json& value);

template <class Int>
constexpr std::string_view int_type_name() {
  if constexpr (std::is_same_v<Int, uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<Int, uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<Int, uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<Int, uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<Int, int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<Int, int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<Int, int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<Int, int64_t>)
    return "i64";
  else
    static_assert(sizeof(Int) == 0, "unsupported integer type");
}

namespace detail {
Result<uint64_t> read_unsigned(const Json& value, uint64_t max, std::string_view type_name);
Result<int64_t> read_signed(const Json& value, int64_t min, int64_t max, std::string_view type_name);
}  // namespace detail

// An integer inside Int's range; "invalid value: integer `256`, expected u8" outside it.
template <class Int>
Result<Int> read_int(const Json& value) {
  if constexpr (std::is_unsigned_v<Int>) {
    auto v = detail::read_unsigned(value, std::numeric_limits<Int>::max(), int_type_name<Int>());
    if (!v) return std::unexpected(v.error());
    return static_cast<Int>(*v);
  } else {
    auto v = detail::read_signed(value, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(),
                                 int_type_name<Int>());
    if (!v) return std::unexpected(v.error());
    return static_cast<Int>(*v);
  }
}

// A JSON array read element by element with `read_elem` (Json -> Result<T>); stops at the first failure.
template <class F>
auto read_list(const Json& value, F read_elem)
    -> Result<std::vector<typename std::invoke_result_t<F, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Json&>::value_type;
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& elem : value) {
    auto r = read_elem(elem);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<std::vector<std::string>> read_string_list(const Json& value);

// Reads one record from an object or from an array of its values in declaration order.
// Call the field methods in the record's declaration order, then `finish()`. After the first
// failure every further call does nothing and `finish()` returns that failure.
//
//   RecordReader r(v, "struct RootArg", 5);
//   r.required("id", out.id, read_string);
//   r.optional("browse", out.browse, read_bool);          // keeps the default when missing
//   if (auto e = r.finish(); !e) return std::unexpected(e.error());
class RecordReader {
 public:
  // `name` is the expected-kind text ("struct RootArg", "struct variant Op::Copy"); `fields` the
  // number of keys declared. `skip` positions of the array form are already used (a tag).
  RecordReader(const Json& value, std::string_view name, size_t fields, size_t skip = 0);

  bool ok() const { return error_.empty(); }
  bool is_array() const { return array_; }

  // A key that must be there and must not be null.
  template <class T, class F>
  void required(std::string_view key, T& out, F read) {
    const Json* v = next(key, /*must_fill=*/true);
    if (!v) {
      if (ok()) fail(fmt_missing(key));
      return;
    }
    assign(out, read(*v));
  }

  // A key with a default: missing (or, when `null_is_missing`, null) keeps `out` as it is.
  template <class T, class F>
  void optional(std::string_view key, T& out, F read, bool null_is_missing = false) {
    const Json* v = next(key, /*must_fill=*/false);
    if (!v || (null_is_missing && v->is_null())) return;
    assign(out, read(*v));
  }

  // A key that is absent when missing; null counts as missing when `null_is_missing`.
  // In the array form its position must be filled.
  template <class T, class F>
  void optional_absent(std::string_view key, std::optional<T>& out, F read, bool null_is_missing = true) {
    const Json* v = next(key, /*must_fill=*/true);
    if (!v) {
      if (ok() && array_) fail(fmt_too_short());
      return;
    }
    if (null_is_missing && v->is_null()) {
      out.reset();
      return;
    }
    T tmp{};
    assign(tmp, read(*v));
    if (ok()) out = std::move(tmp);
  }

  // The record's value of a key, for callers that read it themselves (nullptr when missing).
  const Json* peek(std::string_view key) const;

  Result<void> finish();

 private:
  template <class T, class R>
  void assign(T& out, R&& r) {
    if (!ok()) return;
    if (!r) {
      fail(std::move(r.error()));
      return;
    }
    out = std::move(*r);
  }
  const Json* next(std::string_view key, bool must_fill);
  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }
  std::string fmt_missing(std::string_view key) const;
  std::string fmt_too_short() const;

  const Json& value_;
  std::string name_;
  size_t fields_;
  size_t pos_;
  size_t skip_;
  bool array_ = false;
  std::string error_;
};

// "unknown variant `x`, expected one of `a`, `b`"
std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& tags);

// Appends JSON text. Keys and values are written in call order; nothing is sorted.
class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& value(std::string_view s);
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(bool b);
  Writer& value(uint64_t v);
  Writer& value(int64_t v);
  Writer& value(uint32_t v) { return value(static_cast<uint64_t>(v)); }
  Writer& value(int32_t v) { return value(static_cast<int64_t>(v)); }
  Writer& value(uint8_t v) { return value(static_cast<uint64_t>(v)); }
  Writer& value_f32(float v);
  Writer& value_f64(double v);
  Writer& null();
  // Inserts already-encoded JSON text as one value.
  Writer& raw(std::string_view json);
  // Writes a nlohmann value (objects in its own key order).
  Writer& json(const Json& v);

  template <class T>
  Writer& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }
  Writer& field_null(std::string_view k) { return key(k).null(); }

  // Empty when every text written was valid UTF-8.
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

 private:
  void before_value();
  void newline_indent();
  void close(char bracket);

  std::string& out_;
  bool pretty_;
  // One entry per open container: number of members written so far.
  std::vector<size_t> counts_;
  bool after_key_ = false;
  std::string error_;
};

// Appends `s` as a JSON string literal; returns false (and appends nothing) when `s` is not UTF-8.
bool append_string(std::string& out, std::string_view s);

bool is_utf8(std::string_view s);

// Shortest text that reads back to the same float / double ("0.1", "1e+20").
std::string format_f32(float v);
std::string format_f64(double v);

// Appends the lowercase two-digit hex of each of the first n bytes of `bytes`.
void append_hex(std::string& out, std::string_view bytes, size_t n);

}  // namespace skarnel::json

namespace skarnel::json {

// An enumeration tag: a text naming one of `tags`, or an object with exactly one key, the tag,
// whose value is null. Gives the tag's position.
Result<size_t> read_tag(const Json& value, const std::vector<std::string_view>& tags,
                        std::string_view enum_name);

// Reads a tagged record's tag (key `tag_key` of an object, or the first element of an array).
Result<size_t> read_variant_tag(const Json& value, std::string_view tag_key,
                                const std::vector<std::string_view>& tags, std::string_view enum_name);

// A list of unsigned 32-bit integers / of bytes (0..255, as a std::string).
Result<std::vector<uint32_t>> read_u32_list(const Json& value);
Result<std::string> read_byte_list(const Json& value);

}  // namespace skarnel::json

namespace skarnel::json {

// Turns a reader of T into a reader of std::optional<T> (for keys that are absent when missing).
template <class F>
auto optional_of(F read) {
  using T = typename std::invoke_result_t<F, const Json&>::value_type;
  return [read](const Json& v) -> Result<std::optional<T>> {
    auto r = read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  };
}

// The JSON text of a record with an ADL-found write_json(Writer&, const T&).
template <class T>
std::string to_text(const T& value, bool pretty = false) {
  std::string out;
  Writer w(out, pretty);
  write_json(w, value);
  return out;
}

}  // namespace skarnel::json

namespace skarnel::json {

// Whether `parse_strict` saw `key` more than once in the object `value`, for readers that walk an
// object's keys themselves instead of through `RecordReader`.
bool has_duplicate_key(const Json& value, std::string_view key);

}  // namespace skarnel::json
