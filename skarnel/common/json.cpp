/*
 * Parses JSON text, reads typed values and records out of the result, and writes JSON back. A
 * strict parse gathers each object's keys in a table that StrictDoc registers in a global,
 * mutex-guarded map; has_duplicate_key looks there, which is how RecordReader can refuse a
 * repeated field although the parsed value holds just one. Readers return the error text instead
 * of throwing, and RecordReader holds its first failure until finish. Writer tracks open
 * containers in a stack of counts that decides commas and indentation, so begin and end calls must
 * pair up and a key must be followed by one value.
 */
#include "skarnel/common/json.h"

#include <fmt/format.h>

#include "skarnel/common/utf8.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>

namespace skarnel::json {

// Objects by the address of their member map, which stays put while the value moves.
struct StrictDoc::KeyTable {
  std::unordered_map<const Json::object_t*, std::vector<std::string>> keys;
};

namespace {

// Every living document's key table; a document adds its objects when made and removes them
// when it ends, so no entry outlives its object.
std::mutex g_docs_mu;
// The lists are borrowed from the KeyTable of a living document. They may be read after the lock
// is released, but only while that document lives.
std::unordered_map<const Json::object_t*, const std::vector<std::string>*> g_doc_keys;  // guarded

}  // namespace

StrictDoc::StrictDoc(Json value, std::unique_ptr<KeyTable> keys)
    : Json(std::move(value)), keys_(std::move(keys)) {
  if (!keys_) return;
  std::lock_guard lock(g_docs_mu);
  // Points into a heap-held table whose map nodes do not move, so the registration stays valid
  // when the StrictDoc itself is moved.
  for (const auto& [object, list] : keys_->keys) g_doc_keys[object] = &list;
}

// The base is moved as a Json: nlohmann's converting constructor would take a StrictDoc otherwise.
StrictDoc::StrictDoc(StrictDoc&& other) noexcept
    : Json(static_cast<Json&&>(other)), keys_(std::move(other.keys_)) {}

StrictDoc& StrictDoc::operator=(StrictDoc&& other) noexcept {
  if (this != &other) {
    // Takes over the old value together with its table. At the end of this block its destructor
    // unregisters the old objects, which plain assignment to the base and keys_ would leave
    // registered after they are freed.
    StrictDoc gone(std::move(*this));
    Json::operator=(std::move(static_cast<Json&>(other)));
    keys_ = std::move(other.keys_);
  }
  return *this;
}

// The body runs before the Json base is destroyed, so entries leave the global map while their
// addresses still belong to this document. A moved-from document has no table and skips this.
StrictDoc::~StrictDoc() {
  if (!keys_) return;
  std::lock_guard lock(g_docs_mu);
  for (const auto& [object, list] : keys_->keys) g_doc_keys.erase(object);
}

// Yields null for a value that is not an object. The lookup goes by the address of the member map,
// so a copy of an object, having its own map, is not found.
const std::vector<std::string>* document_keys(const Json& object) {
  const auto* map = object.get_ptr<const Json::object_t*>();
  if (!map) return nullptr;
  std::lock_guard lock(g_docs_mu);
  auto it = g_doc_keys.find(map);
  return it == g_doc_keys.end() ? nullptr : it->second;
}

// A raw NUL byte is never valid JSON, but the parser would stop reading at it.
static Result<void> check_no_nul(std::string_view text) {
  if (auto pos = text.find('\0'); pos != std::string_view::npos)
    return std::unexpected(fmt::format("invalid JSON: NUL byte at offset {}", pos));
  return {};
}

Result<Json> parse(std::string_view text) {
  if (auto nul = check_no_nul(text); !nul) return std::unexpected(nul.error());
  int depth = 0;
  bool too_deep = false;
  Json::parser_callback_t cb = [&](int d, Json::parse_event_t ev, Json&) {
    if (ev == Json::parse_event_t::object_start || ev == Json::parse_event_t::array_start) {
      depth = d;
      // The outermost container has depth 0, so with kMaxDepth at 256 the 257th nested level is
      // refused.
      if (d >= kMaxDepth) too_deep = true;
    }
    // Returning false makes the parser discard values but not stop reading, so the flag has to be
    // checked after the parse.
    return !too_deep;
  };
  Json v = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  // Must come before the discarded check, since a text that is too deep loses values too and would
  // get the wrong error.
  if (too_deep) return std::unexpected(std::string("recursion limit exceeded"));
  if (v.is_discarded()) {
    // With exceptions off a syntax error shows only as a discarded value. A second parse with
    // exceptions on, and without the callback, obtains the parser's message; it costs time only on
    // failure.
    try {
      Json again = Json::parse(text.begin(), text.end());
      (void)again;
    } catch (const Json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    return std::unexpected(std::string("invalid JSON"));
  }
  return v;
}

Result<StrictDoc> parse_strict(std::string_view text) {
  if (auto nul = check_no_nul(text); !nul) return std::unexpected(nul.error());
  // Collects by address during the parse. It may pick up objects that do not survive, so it is
  // filtered before use.
  auto table = std::make_unique<StrictDoc::KeyTable>();
  std::vector<std::vector<std::string>> open;  // keys of the objects being read, innermost last
  bool too_deep = false;
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start:
        if (depth >= kMaxDepth) too_deep = true;
        open.emplace_back();
        break;
      case Json::parse_event_t::array_start:
        if (depth >= kMaxDepth) too_deep = true;
        break;
      case Json::parse_event_t::key:
        // The callback sees each key as it is read, repeats included. For {"a":1,"a":2} the list
        // is a, a while the value keeps one member.
        if (!open.empty()) open.back().push_back(parsed.get<std::string>());
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) {
          // The object's map exists by now and keeps its address when the finished value is moved,
          // so it can serve as the table key. Assigning also overwrites a list left by a freed
          // object at the same address.
          if (const auto* map = parsed.get_ptr<const Json::object_t*>())
            table->keys[map] = std::move(open.back());
          open.pop_back();
        }
        break;
      default:
        break;
    }
    return !too_deep;
  };
  Json v = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (too_deep) return std::unexpected(std::string("recursion limit exceeded"));
  if (v.is_discarded()) {
    // The plain parser is run again just for its error text.
    auto plain = parse(text);
    return std::unexpected(plain ? std::string("invalid JSON") : plain.error());
  }
  // Objects replaced by a repeated key were freed during the parse: keep only those still in the
  // value, so a later object at a reused address is never taken for one of them.
  auto live = std::make_unique<StrictDoc::KeyTable>();
  // Walks the finished value with an explicit stack. For {"a":{"b":1},"a":2} the inner object is
  // not reached, so its key list is dropped.
  std::vector<const Json*> todo{&v};
  while (!todo.empty()) {
    const Json* j = todo.back();
    todo.pop_back();
    if (const auto* map = j->get_ptr<const Json::object_t*>()) {
      if (auto it = table->keys.find(map); it != table->keys.end())
        live->keys.insert(table->keys.extract(it));
      for (const auto& [k, member] : *map) todo.push_back(&member);
    } else if (const auto* list = j->get_ptr<const Json::array_t*>()) {
      for (const auto& e : *list) todo.push_back(&e);
    }
  }
  return StrictDoc(std::move(v), std::move(live));
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case Json::value_t::string: {
      std::string s = "string ";
      // The text is quoted and escaped as JSON, so a quote inside it cannot be mistaken for its
      // end.
      append_string(s, v.get_ref<const std::string&>());
      return s;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Accepts integers as well as floats: 5 reads as 5.0.
Result<double> read_f64(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<float> read_f32(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

namespace detail {

// nlohmann's is_number_integer is also true for unsigned numbers, so the unsigned test has to come
// first. The parser stores non-negative integers as unsigned; the second branch serves negatives
// and signed numbers built in code. A float is a type error even when it is whole.
Result<uint64_t> read_unsigned(const Json& v, uint64_t max, std::string_view type_name) {
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    if (x > max)
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", x, type_name));
    return x;
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    // The sign is tested before the cast, because -1 as uint64_t would become the largest value.
    if (x < 0 || static_cast<uint64_t>(x) > max)
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", x, type_name));
    return static_cast<uint64_t>(x);
  }
  return std::unexpected(invalid_type(v, type_name));
}

Result<int64_t> read_signed(const Json& v, int64_t min, int64_t max, std::string_view type_name) {
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    // Compared as unsigned, so a number above INT64_MAX cannot wrap to a negative one and pass.
    // For i8, 200 exceeds 127 and is refused.
    if (x > static_cast<uint64_t>(max))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", x, type_name));
    return static_cast<int64_t>(x);
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    if (x < min || x > max)
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", x, type_name));
    return x;
  }
  return std::unexpected(invalid_type(v, type_name));
}

}  // namespace detail

Result<std::vector<std::string>> read_string_list(const Json& value) { return read_list(value, read_string); }

// Keeps a reference to the value, which must outlive the reader, but copies the name. A value that
// is neither array nor object fails here, and the field calls that follow then do nothing.
RecordReader::RecordReader(const Json& value, std::string_view name, size_t fields, size_t skip)
    : value_(value), name_(name), fields_(fields), pos_(skip), skip_(skip) {
  if (value.is_array()) {
    array_ = true;
  } else if (!value.is_object()) {
    fail(invalid_type(value, name_));
  }
}

// Finds the next field's value: by position in the array form, by key in the object form. Null
// means either a failure, which ok() reveals, or an absent field that the caller judges.
const Json* RecordReader::next(std::string_view key, bool must_fill) {
  if (!ok()) return nullptr;
  if (array_) {
    // The position advances on each call, so fields must be asked for in declaration order. With
    // skip 1 and two fields, positions 1 and 2 are served.
    size_t p = pos_++;
    if (p >= value_.size() || p - skip_ >= fields_) {
      // Without must_fill a short array is no error, so trailing fields keep their defaults.
      if (must_fill) fail(fmt_too_short());
      return nullptr;
    }
    return &value_[p];
  }
  // Only a value inside a living StrictDoc can fail here; for others no key list is found.
  if (has_duplicate_key(value_, key)) {
    fail(fmt::format("duplicate field `{}`", key));
    return nullptr;
  }
  auto it = value_.find(key);
  if (it == value_.end()) return nullptr;
  return &*it;
}

// Neither advances the array position nor records a failure, and does not look for duplicates. The
// array form yields null.
const Json* RecordReader::peek(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

std::string RecordReader::fmt_missing(std::string_view key) const {
  if (array_) return fmt_too_short();
  return fmt::format("missing field `{}`", key);
}

std::string RecordReader::fmt_too_short() const {
  // Positions already used by a tag are not counted: a two-element array with skip 1 reports
  // length 1.
  return fmt::format("invalid length {}, expected {} with {} element{}", value_.size() - skip_, name_,
                     fields_, fields_ == 1 ? "" : "s");
}

Result<void> RecordReader::finish() {
  // Surplus array elements are an error, while unknown object keys pass. Three elements for two
  // fields without a skip give "invalid length 3".
  if (ok() && array_ && value_.size() > skip_ + fields_) {
    fail(fmt::format("invalid length {}, expected fewer elements in array", value_.size() - skip_));
  }
  if (!ok()) return std::unexpected(error_);
  return {};
}

// The wording depends on the number of tags: one stands alone, two are joined by "or", more become
// a "one of" list.
std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& tags) {
  std::string s = fmt::format("unknown variant `{}`, expected ", got);
  if (tags.empty()) return s + "nothing";
  if (tags.size() == 1) return s + fmt::format("`{}`", tags[0]);
  if (tags.size() == 2) return s + fmt::format("`{}` or `{}`", tags[0], tags[1]);
  s += "one of ";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) s += ", ";
    s += fmt::format("`{}`", tags[i]);
  }
  return s;
}

// ---- writing ----

bool is_utf8(std::string_view s) { return utf8::is_valid(s); }

bool append_string(std::string& out, std::string_view s) {
  // Checked before anything is appended, so a refused text leaves out unchanged.
  if (!is_utf8(s)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (auto e = utf8::backslash_escape(c); !e.empty()) {
      out += e;
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20) {
      // A control byte with no shorter escape gets four hex digits: 0x1f gives 00, then 1 from the
      // high half and f from the low half.
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return true;
}

std::string format_f32(float v) { return fmt::format("{}", v); }
std::string format_f64(double v) { return fmt::format("{}", v); }

void append_hex(std::string& out, std::string_view bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Clamped, so asking for more bytes than there are writes what exists.
  n = std::min(n, bytes.size());
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(counts_.size() * 2, ' ');
}

// Runs before each value. After a key the comma and indentation are already written, so it just
// clears the flag; in an array it counts the element and adds a comma from the second one on. At
// top level it writes nothing.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!counts_.empty()) {
    if (counts_.back()++ > 0) out_.push_back(',');
    if (pretty_) newline_indent();
  }
}

Writer& Writer::begin_object() {
  // Must precede the push, so that the new container is counted as a member of its parent and not
  // of itself.
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
  return *this;
}

void Writer::close(char bracket) {
  size_t n = counts_.empty() ? 0 : counts_.back();
  // Popped before indenting, so the bracket lines up with the line that opened the container. An
  // empty container stays on one line, as {} or [].
  if (!counts_.empty()) counts_.pop_back();
  if (pretty_ && n > 0) newline_indent();
  out_.push_back(bracket);
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  if (!counts_.empty()) {
    // The member is counted here, not by its value; before_value then sees after_key_ and does not
    // count it again.
    if (counts_.back()++ > 0) out_.push_back(',');
    if (pretty_) newline_indent();
  }
  if (!append_string(out_, k)) {
    if (error_.empty()) error_ = "path contains invalid UTF-8 characters";
    // An empty string stands in for the refused text so the output keeps its structure. The
    // failure is visible only through ok() and error().
    out_ += "\"\"";
  }
  out_.push_back(':');
  if (pretty_) out_.push_back(' ');
  after_key_ = true;
  return *this;
}

Writer& Writer::value(std::string_view s) {
  before_value();
  if (!append_string(out_, s)) {
    if (error_.empty()) error_ = "path contains invalid UTF-8 characters";
    out_ += "\"\"";
  }
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::value(uint64_t v) {
  before_value();
  out_ += fmt::format("{}", v);
  return *this;
}

Writer& Writer::value(int64_t v) {
  before_value();
  out_ += fmt::format("{}", v);
  return *this;
}

Writer& Writer::value_f32(float v) {
  before_value();
  // JSON has no infinity or NaN. The float is formatted as a float, since widening it first would
  // print 0.1f with many more digits.
  out_ += std::isfinite(v) ? format_f32(v) : std::string("null");
  return *this;
}

Writer& Writer::value_f64(double v) {
  before_value();
  out_ += std::isfinite(v) ? format_f64(v) : std::string("null");
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

// The text goes out unchecked and is not re-indented; the caller must pass exactly one complete
// value.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

// Recurses through the value and uses the same calls as a hand-written record, so separators and
// the UTF-8 check apply here too. Object keys follow nlohmann's order, not the document's.
Writer& Writer::json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        json(it.value());
      }
      return end_object();
    case Json::value_t::array:
      begin_array();
      for (const auto& e : v) json(e);
      return end_array();
    case Json::value_t::string:
      return value(v.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return value(v.get<bool>());
    case Json::value_t::number_unsigned:
      return value(v.get<uint64_t>());
    case Json::value_t::number_integer:
      return value(v.get<int64_t>());
    case Json::value_t::number_float: {
      // A float stays a float when written back: 1.0 keeps its fraction.
      const double d = v.get<double>();
      if (!std::isfinite(d)) return null();
      std::string text = format_f64(d);
      // A text such as 1e+20 already reads back as a float and is left alone.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return raw(text);
    }
    default:
      return null();
  }
}

}  // namespace skarnel::json

namespace skarnel::json {

// Accepts "Copy" and {"Copy":null} alike. A wrong shape is a type error; a well-formed name not in
// tags is an unknown variant.
Result<size_t> read_tag(const Json& value, const std::vector<std::string_view>& tags,
                        std::string_view enum_name) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(invalid_type(value, fmt::format("enum {}", enum_name)));
    name = &value.begin().key();
    if (!value.begin().value().is_null())
      return std::unexpected(invalid_type(value.begin().value(), "unit variant"));
  } else {
    return std::unexpected(invalid_type(value, fmt::format("enum {}", enum_name)));
  }
  for (size_t i = 0; i < tags.size(); ++i)
    if (*name == tags[i]) return i;
  return std::unexpected(unknown_variant(*name, tags));
}

// Reads the tag and nothing else. In the array form the tag takes position 0, so a RecordReader
// for the remaining fields needs skip 1.
Result<size_t> read_variant_tag(const Json& value, std::string_view tag_key,
                                const std::vector<std::string_view>& tags, std::string_view enum_name) {
  const Json* tag = nullptr;
  if (value.is_object()) {
    auto it = value.find(tag_key);
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", tag_key));
    tag = &*it;
  } else if (value.is_array()) {
    if (value.empty())
      return std::unexpected(fmt::format("invalid length 0, expected tuple variant {}", enum_name));
    tag = &value[0];
  } else {
    return std::unexpected(invalid_type(value, fmt::format("internally tagged enum {}", enum_name)));
  }
  if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
  const auto& name = tag->get_ref<const std::string&>();
  for (size_t i = 0; i < tags.size(); ++i)
    if (name == tags[i]) return i;
  return std::unexpected(unknown_variant(name, tags));
}

Result<std::vector<uint32_t>> read_u32_list(const Json& value) {
  return read_list(value, read_int<uint32_t>);
}

// Each element goes through the u8 range check: [72,105] gives "Hi", while 256 fails the whole
// list. The result holds raw bytes and need not be UTF-8.
Result<std::string> read_byte_list(const Json& value) {
  auto bytes = read_list(value, read_int<uint8_t>);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace skarnel::json

namespace skarnel::json {

// False also when no key list exists, so a value from parse never counts as having duplicates.
// Each call takes the global lock and scans the object's keys.
bool has_duplicate_key(const Json& value, std::string_view key) {
  const auto* keys = document_keys(value);
  return keys && std::count(keys->begin(), keys->end(), key) > 1;
}

}  // namespace skarnel::json
