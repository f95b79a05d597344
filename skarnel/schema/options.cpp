/*
 * Converts the option records to JSON, from JSON and to debug text. Each record reader declares
 * its fields to an OptionsReader in array order, calls `finish`, and returns the record only if
 * that succeeds; the small `read_*` helpers turn single JSON values into field values. The writers
 * emit what those readers accept, leaving out a key only where its absence reads back as the same
 * value. Enum names are found by position in the name tables, which ties the tables to the enum
 * declarations.
 */
#include "skarnel/schema/options.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <vector>

#include "skarnel/common/io_error.h"

namespace skarnel::schema {

namespace {

// The single text for every failure of read_fast_field_text_options, whatever the cause.
constexpr std::string_view kWireFormatError = "data did not match any variant of untagged enum WireFormat";

// Position equals the IndexRecordOption value in both directions: "freq" sits at 1, which
// read_record casts to WithFreqs. Reordering either side alone would silently change the meaning
// of stored schemas.
const std::vector<std::string_view> kRecordNames = {"basic", "freq", "position"};
// Tied in the same way to the order of DateTimePrecision.
const std::vector<std::string_view> kPrecisionNames = {"seconds", "milliseconds", "microseconds",
                                                       "nanoseconds"};

// How a field behaves when its key (or array element) is absent.
enum class Absent {
  kRequired,         // missing-field error (invalid length in the array form)
  kDefault,          // keeps the default
  // Used for the "indexing" of JSON-object fields: `{"stored":true}` reads as no indexing, but
  // `[true]` fails with "invalid length 1, expected struct JsonObjectOptions with 4 elements".
  kDefaultArrayReq,  // default in the object form, required in the array form
};

// Reads one options record from its object or array form with the exact error texts of the
// options. Fields are declared in record order with `field`, and `finish` reads them: an object's
// keys in document order (unknown keys skipped; a repeated or badly typed key fails at once), then
// the required fields that were missing, in field order; an array's elements by position.
class OptionsReader {
 public:
  // Keeps a reference to `v`, which must outlive the reader. `fields` must equal the number of
  // `field` calls that follow, as it sets the longest array accepted.
  OptionsReader(const Json& v, std::string_view record_text, std::string_view array_text, size_t fields)
      : v_(v), array_text_(array_text), fields_(fields) {
    // A wrong JSON type is only remembered here; `finish` reports it and then reads nothing, so
    // callers need a single error check.
    if (!v.is_array() && !v.is_object()) error_ = json::invalid_type(v, record_text);
  }

  // `read` maps a present value (null included unless `null_is_absent`) to the field.
  template <class T, class F>
  void field(std::string_view key, T& out, Absent absent, F read, bool null_is_absent = false) {
    // The closure holds `out` by reference and runs only inside `finish`, so the target must still
    // be alive then. An empty string means success, which obliges `read` to give a non-empty text
    // for every failure.
    specs_.push_back({key, absent, null_is_absent, [&out, read](const Json& value) -> std::string {
                        auto r = read(value);
                        if (!r) return std::move(r.error());
                        out = std::move(*r);
                        return {};
                      }});
  }

  // Fields are assigned as they are read, so a failure can leave the target record partly filled;
  // the callers drop it and return just the error.
  JsonResult<void> finish() {
    if (error_.empty()) error_ = v_.is_array() ? read_array() : read_object();
    if (!error_.empty()) return std::unexpected(error_);
    return {};
  }

 private:
  struct Spec {
    std::string_view key;
    Absent absent;
    bool null_is_absent;
    std::function<std::string(const Json&)> apply;  // the error text, empty on success
  };

  std::string read_array() {
    // Walks the declared fields rather than the elements, so a missing tail is judged field by
    // field.
    for (size_t i = 0; i < specs_.size(); ++i) {
      const Spec& spec = specs_[i];
      const Json* value = i < v_.size() ? &v_[i] : nullptr;
      if (value && spec.null_is_absent && value->is_null()) continue;
      if (!value) {
        // The reported number is the position of the first missing element that is required, not
        // the array's length. For numeric options `[true]` passes over fieldnorms and fast at 1
        // and 2, which have defaults, and fails at stored with "invalid length 3".
        if (spec.absent != Absent::kDefault)
          return fmt::format("invalid length {}, expected {}", i, array_text_);
        continue;
      }
      if (auto e = spec.apply(*value); !e.empty()) return e;
    }
    // Tested last, so a bad element is reported before surplus ones. Five elements for bytes
    // options give "invalid length 5, expected 4 elements in sequence".
    if (v_.size() > fields_)
      return fmt::format("invalid length {}, expected {} element{} in sequence", v_.size(), fields_,
                         fields_ == 1 ? "" : "s");
    return {};
  }

  std::string read_object() {
    // Without the document's order (a value not read by parse_strict) the keys come sorted.
    std::vector<std::string> sorted;
    // The recorded key list is what makes a repeated key visible below; the fallback takes keys
    // from the parsed object, where each occurs once.
    const std::vector<std::string>* keys = json::document_keys(v_);
    if (!keys) {
      for (auto it = v_.begin(); it != v_.end(); ++it) sorted.push_back(it.key());
      keys = &sorted;
    }
    // `seen` marks a key that occurred, to catch repeats; `filled` marks a field that received a
    // value, to find missing ones. They differ when a null counts as absent.
    std::vector<bool> seen(specs_.size()), filled(specs_.size());
    for (const std::string& key : *keys) {
      size_t i = 0;
      while (i < specs_.size() && specs_[i].key != key) ++i;
      // Unknown keys leave before the duplicate test, so repeating one is not an error.
      if (i == specs_.size()) continue;
      if (seen[i]) return fmt::format("duplicate field `{}`", key);
      seen[i] = true;
      const Json& value = v_.at(key);
      if (specs_[i].null_is_absent && value.is_null()) continue;
      if (auto e = specs_[i].apply(value); !e.empty()) return e;
      filled[i] = true;
    }
    // Only kRequired counts here, and declaration order decides which gap is named:
    // `{"fast":true}` for bytes options gives "missing field `indexed`", though `stored` is
    // missing too.
    for (size_t i = 0; i < specs_.size(); ++i)
      if (!filled[i] && specs_[i].absent == Absent::kRequired)
        return fmt::format("missing field `{}`", specs_[i].key);
    return {};
  }

  const Json& v_;
  std::string array_text_;
  size_t fields_;
  std::vector<Spec> specs_;
  std::string error_;
};

// An enumeration value: its JSON name, or an object whose single key is the name and whose value
// is null or an empty object.
JsonResult<size_t> read_enum(const Json& v, const std::vector<std::string_view>& names) {
  // Points into `v` in both forms, so the name is never copied.
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // An empty object fails here as well, which makes the begin() access below valid.
    if (v.size() != 1)
      return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    name = &v.begin().key();
  } else {
    return std::unexpected(json::invalid_type(v, "string or map"));
  }
  // The table size stands for "not found", since it is never a valid index.
  size_t index = names.size();
  for (size_t i = 0; i < names.size(); ++i)
    if (*name == names[i]) index = i;
  if (index == names.size()) return std::unexpected(json::unknown_variant(*name, names));
  // The payload is checked after the name, so an unknown name wins over a bad payload.
  // `{"freq":null}` and `{"freq":{}}` both give index 1, while `{"freq":1}` is a type error.
  if (v.is_object()) {
    const Json& unit = v.begin().value();
    if (!unit.is_null() && !(unit.is_object() && unit.empty()))
      return std::unexpected(json::invalid_type(unit, "unit"));
  }
  return index;
}

// The cast is valid because read_enum returns only indexes within kRecordNames, whose order
// follows the enum.
JsonResult<IndexRecordOption> read_record(const Json& v) {
  auto i = read_enum(v, kRecordNames);
  if (!i) return std::unexpected(i.error());
  return static_cast<IndexRecordOption>(*i);
}

JsonResult<DateTimePrecision> read_precision(const Json& v) {
  auto i = read_enum(v, kPrecisionNames);
  if (!i) return std::unexpected(i.error());
  return static_cast<DateTimePrecision>(*i);
}

// Null is a success that holds an empty optional, so an explicit null and a missing key look alike
// to the caller and both trigger its fallback.
JsonResult<std::optional<bool>> read_optional_bool(const Json& v) {
  if (v.is_null()) return std::optional<bool>();
  auto b = json::read_bool(v);
  if (!b) return std::unexpected(b.error());
  return std::optional<bool>(*b);
}

// Null means no indexing; any other value has to be a valid indexing record, and its error text is
// passed on unchanged.
JsonResult<std::optional<TextFieldIndexing>> read_indexing(const Json& v) {
  if (v.is_null()) return std::optional<TextFieldIndexing>();
  auto i = read_text_field_indexing(v);
  if (!i) return std::unexpected(i.error());
  return std::optional<TextFieldIndexing>(std::move(*i));
}

// Accepts every JSON value unchanged, null included, which equals the default for params.
JsonResult<Json> read_params(const Json& v) { return v; }

// Mirrors read_fast_field_text_options: unset gives `false`, "raw" gives `true`, any other name
// the object form. Input `{"with_tokenizer":"raw"}` is thus written back as the shorter `true`.
void write_fast(json::Writer& w, const FastFieldTextOptions& f) {
  if (!f.tokenizer) {
    w.value(false);
  } else if (*f.tokenizer == "raw") {
    w.value(true);
  } else {
    w.begin_object().field("with_tokenizer", *f.tokenizer).end_object();
  }
}

// Writes an explicit null for no indexing, because the caller has already written the key and a
// value must follow.
void write_indexing(json::Writer& w, const std::optional<TextFieldIndexing>& i) {
  if (i) {
    write_json(w, *i);
  } else {
    w.null();
  }
}

std::string b(bool v) { return v ? "true" : "false"; }

std::string debug_optional_indexing(const std::optional<TextFieldIndexing>& i) {
  return i ? fmt::format("Some({})", debug_string(*i)) : std::string("None");
}

// Debug names differ from the JSON names: the value written to JSON as "position" shows here as
// WithFreqsAndPositions. The table follows the enum order and is indexed without a check.
std::string_view record_debug_name(IndexRecordOption o) {
  static constexpr std::array<std::string_view, 3> kNames = {"Basic", "WithFreqs", "WithFreqsAndPositions"};
  return kNames[static_cast<size_t>(o)];
}

std::string_view precision_debug_name(DateTimePrecision p) {
  static constexpr std::array<std::string_view, 4> kNames = {"Seconds", "Milliseconds", "Microseconds",
                                                             "Nanoseconds"};
  return kNames[static_cast<size_t>(p)];
}

}  // namespace

std::string_view index_record_option_json_name(IndexRecordOption o) {
  return kRecordNames[static_cast<size_t>(o)];
}
std::string_view date_time_precision_json_name(DateTimePrecision p) {
  return kPrecisionNames[static_cast<size_t>(p)];
}

// The order of arguments matters only between two names other than "raw": "x" with "y" gives "x",
// and swapped gives "y". "raw" with "x" gives "x" either way, and two unset sides stay unset.
FastFieldTextOptions FastFieldTextOptions::combine(const FastFieldTextOptions& a,
                                                   const FastFieldTextOptions& b) {
  if (!a.tokenizer) return b;
  if (!b.tokenizer) return a;
  if (*a.tokenizer == "raw") return b;
  return a;
}

// ---- writing ----

void write_json(json::Writer& w, const TextFieldIndexing& o) {
  w.begin_object();
  w.field("record", index_record_option_json_name(o.record));
  w.field("fieldnorms", o.fieldnorms);
  w.field("tokenizer", o.tokenizer);
  w.end_object();
}

void write_json(json::Writer& w, const TextOptions& o) {
  w.begin_object();
  // The key is left out rather than written as null; read_text_options gives no indexing for both.
  if (o.indexing) {
    w.key("indexing");
    write_json(w, *o.indexing);
  }
  w.field("stored", o.stored);
  w.key("fast");
  write_fast(w, o.fast);
  // Left out when false, which is the default the reader falls back to.
  if (o.coerce) w.field("coerce", true);
  w.end_object();
}

void write_json(json::Writer& w, const NumericOptions& o) {
  w.begin_object();
  // fieldnorms must always be written: a missing key reads as the value of indexed, so a record
  // with indexed true and fieldnorms false would come back with fieldnorms true.
  w.field("indexed", o.indexed)
      .field("fieldnorms", o.fieldnorms)
      .field("fast", o.fast)
      .field("stored", o.stored);
  if (o.coerce) w.field("coerce", true);
  w.end_object();
}

void write_json(json::Writer& w, const DateOptions& o) {
  w.begin_object();
  w.field("indexed", o.indexed)
      .field("fieldnorms", o.fieldnorms)
      .field("fast", o.fast)
      .field("stored", o.stored);
  w.field("precision", date_time_precision_json_name(o.precision));
  w.end_object();
}

void write_json(json::Writer& w, const BytesOptions& o) {
  w.begin_object();
  // As with numeric options, fieldnorms has to be explicit because the reader derives a missing
  // one from indexed.
  w.field("indexed", o.indexed)
      .field("fieldnorms", o.fieldnorms)
      .field("fast", o.fast)
      .field("stored", o.stored);
  w.end_object();
}

void write_json(json::Writer& w, const IpAddrOptions& o) {
  w.begin_object();
  w.field("fast", o.fast)
      .field("stored", o.stored)
      .field("indexed", o.indexed)
      .field("fieldnorms", o.fieldnorms);
  w.end_object();
}

void write_json(json::Writer& w, const FacetOptions& o) {
  w.begin_object().field("stored", o.stored).end_object();
}

void write_json(json::Writer& w, const JsonObjectOptions& o) {
  w.begin_object();
  w.field("stored", o.stored);
  // Unlike text options, this key is written even without indexing, with null as its value.
  w.key("indexing");
  write_indexing(w, o.indexing);
  w.key("fast");
  write_fast(w, o.fast);
  w.field("expand_dots_enabled", o.expand_dots_enabled);
  w.end_object();
}

void write_json(json::Writer& w, const CustomOptions& o) {
  w.begin_object();
  w.field("type_name", o.type_name);
  // Null params are dropped, since a missing key reads back as null.
  if (!o.params.is_null()) {
    w.key("params");
    w.json(o.params);
  }
  w.end_object();
}

// ---- reading ----

JsonResult<TextFieldIndexing> read_text_field_indexing(const Json& v) {
  // With every field defaulted, `{}` and `[]` both give the struct's own defaults. An explicit
  // null is different: none of the three readers used here is a null-tolerant one, and for
  // "record" read_enum rejects it as a type error.
  TextFieldIndexing out;
  OptionsReader r(v, "struct TextFieldIndexing", "struct TextFieldIndexing with 3 elements", 3);
  r.field("record", out.record, Absent::kDefault, read_record);
  r.field("fieldnorms", out.fieldnorms, Absent::kDefault, json::read_bool);
  r.field("tokenizer", out.tokenizer, Absent::kDefault, json::read_string);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

// Takes a boolean or an object, with no array form, so it does without OptionsReader. Other keys
// in the object are ignored.
JsonResult<FastFieldTextOptions> read_fast_field_text_options(const Json& v) {
  FastFieldTextOptions out;
  if (v.is_boolean()) {
    // `true` is shorthand for the "raw" tokenizer; `false` leaves the optional empty, meaning not
    // fast.
    if (v.get<bool>()) out.tokenizer = "raw";
    return out;
  }
  auto fail = [] { return std::unexpected(std::string(kWireFormatError)); };
  // The repeat has to be tested separately, because `find` yields just one value for a key.
  if (!v.is_object() || json::has_duplicate_key(v, "with_tokenizer")) return fail();
  auto it = v.find("with_tokenizer");
  if (it == v.end() || !it->is_string()) return fail();
  out.tokenizer = it->get<std::string>();
  return out;
}

JsonResult<TextOptions> read_text_options(const Json& v) {
  TextOptions out;
  // The order of the `field` calls below is the array form's layout: `[null,true]` means no
  // indexing and stored, with fast and coerce at their defaults. Moving a call changes how arrays
  // are read.
  OptionsReader r(v, "struct TextOptions", "struct TextOptions with 4 elements", 4);
  r.field("indexing", out.indexing, Absent::kDefault, read_indexing);
  r.field("stored", out.stored, Absent::kDefault, json::read_bool);
  r.field("fast", out.fast, Absent::kDefault, read_fast_field_text_options);
  r.field("coerce", out.coerce, Absent::kDefault, json::read_bool);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

JsonResult<NumericOptions> read_numeric_options(const Json& v) {
  NumericOptions out;
  // Kept optional so that "not given" can be told apart from an explicit false.
  std::optional<bool> fieldnorms;
  OptionsReader r(v, "struct NumericOptionsDeser", "struct NumericOptionsDeser with 5 elements", 5);
  r.field("indexed", out.indexed, Absent::kRequired, json::read_bool);
  r.field("fieldnorms", fieldnorms, Absent::kDefault, read_optional_bool);
  r.field("fast", out.fast, Absent::kDefault, json::read_bool);
  r.field("stored", out.stored, Absent::kRequired, json::read_bool);
  r.field("coerce", out.coerce, Absent::kDefault, json::read_bool);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  // Must wait until `finish` has succeeded, as an object may list fieldnorms before indexed.
  // `{"indexed":true,"stored":false}` gives fieldnorms true, while an explicit false stays false.
  out.fieldnorms = fieldnorms.value_or(out.indexed);
  return out;
}

JsonResult<DateOptions> read_date_options(const Json& v) {
  DateOptions out;
  OptionsReader r(v, "struct DateOptions", "struct DateOptions with 5 elements", 5);
  r.field("indexed", out.indexed, Absent::kRequired, json::read_bool);
  // Required here, with no fallback to indexed as numeric and bytes options have.
  r.field("fieldnorms", out.fieldnorms, Absent::kRequired, json::read_bool);
  r.field("fast", out.fast, Absent::kDefault, json::read_bool);
  r.field("stored", out.stored, Absent::kRequired, json::read_bool);
  r.field("precision", out.precision, Absent::kDefault, read_precision);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

JsonResult<BytesOptions> read_bytes_options(const Json& v) {
  BytesOptions out;
  std::optional<bool> fieldnorms;
  OptionsReader r(v, "struct BytesOptionsDeser", "struct BytesOptionsDeser with 4 elements", 4);
  r.field("indexed", out.indexed, Absent::kRequired, json::read_bool);
  r.field("fieldnorms", fieldnorms, Absent::kDefault, read_optional_bool);
  // Required, whereas numeric and date options let fast default to false.
  r.field("fast", out.fast, Absent::kRequired, json::read_bool);
  r.field("stored", out.stored, Absent::kRequired, json::read_bool);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  // A missing or null fieldnorms follows indexed, resolved once both have been read.
  out.fieldnorms = fieldnorms.value_or(out.indexed);
  return out;
}

JsonResult<IpAddrOptions> read_ip_addr_options(const Json& v) {
  IpAddrOptions out;
  OptionsReader r(v, "struct IpAddrOptions", "struct IpAddrOptions with 4 elements", 4);
  // This record puts fast first, so `[true,false,true,true]` means fast, not stored, indexed, with
  // fieldnorms; the numeric layout would read the same array differently.
  r.field("fast", out.fast, Absent::kRequired, json::read_bool);
  r.field("stored", out.stored, Absent::kRequired, json::read_bool);
  r.field("indexed", out.indexed, Absent::kRequired, json::read_bool);
  r.field("fieldnorms", out.fieldnorms, Absent::kRequired, json::read_bool);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

JsonResult<FacetOptions> read_facet_options(const Json& v) {
  FacetOptions out;
  OptionsReader r(v, "struct FacetOptions", "struct FacetOptions with 1 element", 1);
  // The object form needs the key and the array form exactly one element: `[]` gives "invalid
  // length 0" and `[true,true]` "invalid length 2, expected 1 element in sequence".
  r.field("stored", out.stored, Absent::kRequired, json::read_bool);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

JsonResult<JsonObjectOptions> read_json_object_options(const Json& v) {
  JsonObjectOptions out;
  OptionsReader r(v, "struct JsonObjectOptions", "struct JsonObjectOptions with 4 elements", 4);
  r.field("stored", out.stored, Absent::kRequired, json::read_bool);
  // An array must spell out the second element even when there is no indexing: `[true,null]` is
  // accepted, `[true]` is not.
  r.field("indexing", out.indexing, Absent::kDefaultArrayReq, read_indexing);
  r.field("fast", out.fast, Absent::kDefault, read_fast_field_text_options);
  r.field("expand_dots_enabled", out.expand_dots_enabled, Absent::kDefault, json::read_bool);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

JsonResult<CustomOptions> read_custom_options(const Json& v) {
  CustomOptions out;
  OptionsReader r(v, "struct CustomOptions", "struct CustomOptions with 2 elements", 2);
  r.field("type_name", out.type_name, Absent::kRequired, json::read_string);
  // Optional in both forms: `{"type_name":"x"}` and `["x"]` each leave params null.
  r.field("params", out.params, Absent::kDefault, read_params);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

// ---- debug texts ----

std::string debug_string(const TextFieldIndexing& o) {
  // Strings go through debug_quote while enum and boolean values are printed bare; the doubled
  // braces come out as single ones.
  return fmt::format("TextFieldIndexing {{ record: {}, fieldnorms: {}, tokenizer: {} }}",
                     record_debug_name(o.record), b(o.fieldnorms), debug_quote(o.tokenizer));
}

std::string debug_string(const FastFieldTextOptions& o) {
  return fmt::format("FastFieldTextOptions {{ tokenizer: {} }}",
                     o.tokenizer ? fmt::format("Some({})", debug_quote(*o.tokenizer)) : std::string("None"));
}

std::string debug_string(const TextOptions& o) {
  // Unlike the JSON form, debug text shows every field, including coerce when false and indexing
  // as None.
  return fmt::format("TextOptions {{ indexing: {}, stored: {}, fast: {}, coerce: {} }}",
                     debug_optional_indexing(o.indexing), b(o.stored), debug_string(o.fast), b(o.coerce));
}

std::string debug_string(const NumericOptions& o) {
  // For a record that was read from JSON, fieldnorms shows the value after the fallback to
  // indexed.
  return fmt::format("NumericOptions {{ indexed: {}, fieldnorms: {}, fast: {}, stored: {}, coerce: {} }}",
                     b(o.indexed), b(o.fieldnorms), b(o.fast), b(o.stored), b(o.coerce));
}

std::string debug_string(const DateOptions& o) {
  return fmt::format("DateOptions {{ indexed: {}, fieldnorms: {}, fast: {}, stored: {}, precision: {} }}",
                     b(o.indexed), b(o.fieldnorms), b(o.fast), b(o.stored),
                     precision_debug_name(o.precision));
}

std::string debug_string(const BytesOptions& o) {
  return fmt::format("BytesOptions {{ indexed: {}, fieldnorms: {}, fast: {}, stored: {} }}", b(o.indexed),
                     b(o.fieldnorms), b(o.fast), b(o.stored));
}

std::string debug_string(const IpAddrOptions& o) {
  return fmt::format("IpAddrOptions {{ fast: {}, stored: {}, indexed: {}, fieldnorms: {} }}", b(o.fast),
                     b(o.stored), b(o.indexed), b(o.fieldnorms));
}

std::string debug_string(const FacetOptions& o) {
  return fmt::format("FacetOptions {{ stored: {} }}", b(o.stored));
}

std::string debug_string(const JsonObjectOptions& o) {
  return fmt::format("JsonObjectOptions {{ stored: {}, indexing: {}, fast: {}, expand_dots_enabled: {} }}",
                     b(o.stored), debug_optional_indexing(o.indexing), debug_string(o.fast),
                     b(o.expand_dots_enabled));
}

std::string debug_string(const CustomOptions& o) {
  std::string params;
  // The writer fills `params` with the JSON text, so the string has to be declared before it. Null
  // params are printed too, although write_json omits them.
  json::Writer w(params);
  w.json(o.params);
  return fmt::format("CustomOptions {{ type_name: {}, params: {} }}", debug_quote(o.type_name), params);
}

}  // namespace skarnel::schema
