// Field options: the record each field type carries, with its JSON form in both directions and
// its debug text.
//
// Writing: an object whose keys follow the record's declaration order; "coerce" only when true,
// text "indexing" only when present, custom "params" only when not null. Reading: object form
// (unknown keys skipped, each known key at most once, required keys tested after the others) or
// array form (values in declaration order; missing trailing elements take the defaults, but a
// required element is required there too). Errors carry the JSON layer's wording and the record
// texts "struct TextOptions", "struct NumericOptionsDeser", … .
//
// Plain values, compared field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "skarnel/common/json.h"

namespace skarnel::schema {

using json::Json;
template <class T>
using JsonResult = json::Result<T>;

enum class IndexRecordOption : uint8_t { Basic, WithFreqs, WithFreqsAndPositions };
enum class DateTimePrecision : uint8_t { Seconds, Milliseconds, Microseconds, Nanoseconds };

std::string_view index_record_option_json_name(IndexRecordOption o);  // "basic", "freq", "position"
std::string_view date_time_precision_json_name(DateTimePrecision p);  // "seconds", …

struct TextFieldIndexing {
  IndexRecordOption record = IndexRecordOption::Basic;
  bool fieldnorms = true;
  std::string tokenizer = "default";

  TextFieldIndexing set_tokenizer(std::string_view name) && {
    tokenizer = std::string(name);
    return std::move(*this);
  }
  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;
};

// The fast setting of text and JSON-object fields: absent tokenizer = not fast.
struct FastFieldTextOptions {
  std::optional<std::string> tokenizer;

  bool is_fast() const { return tokenizer.has_value(); }
  // Not fast on one side gives the other; a named tokenizer wins over "raw"; of two named the first.
  static FastFieldTextOptions combine(const FastFieldTextOptions& a, const FastFieldTextOptions& b);
  friend bool operator==(const FastFieldTextOptions&, const FastFieldTextOptions&) = default;
};

struct TextOptions {
  std::optional<TextFieldIndexing> indexing;
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;

  TextOptions set_indexing_options(TextFieldIndexing i) && {
    indexing = std::move(i);
    return std::move(*this);
  }
  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};

struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;
  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;
};

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DateTimePrecision precision = DateTimePrecision::Seconds;
  friend bool operator==(const DateOptions&, const DateOptions&) = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;
};

struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;
  friend bool operator==(const IpAddrOptions&, const IpAddrOptions&) = default;
};

struct FacetOptions {
  bool stored = false;
  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;
  FastFieldTextOptions fast;
  bool expand_dots_enabled = false;
  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;
};

struct CustomOptions {
  std::string type_name;
  Json params;  // null when there are none; compared as JSON values
  friend bool operator==(const CustomOptions&, const CustomOptions&) = default;
};

// Writing (the record as a JSON object).
void write_json(json::Writer& w, const TextFieldIndexing& o);
void write_json(json::Writer& w, const TextOptions& o);
void write_json(json::Writer& w, const NumericOptions& o);
void write_json(json::Writer& w, const DateOptions& o);
void write_json(json::Writer& w, const BytesOptions& o);
void write_json(json::Writer& w, const IpAddrOptions& o);
void write_json(json::Writer& w, const FacetOptions& o);
void write_json(json::Writer& w, const JsonObjectOptions& o);
void write_json(json::Writer& w, const CustomOptions& o);

// Reading, from a value parsed with `json::parse_strict` (which marks repeated keys).
JsonResult<TextFieldIndexing> read_text_field_indexing(const Json& v);
JsonResult<FastFieldTextOptions> read_fast_field_text_options(const Json& v);
JsonResult<TextOptions> read_text_options(const Json& v);
JsonResult<NumericOptions> read_numeric_options(const Json& v);
JsonResult<DateOptions> read_date_options(const Json& v);
JsonResult<BytesOptions> read_bytes_options(const Json& v);
JsonResult<IpAddrOptions> read_ip_addr_options(const Json& v);
JsonResult<FacetOptions> read_facet_options(const Json& v);
JsonResult<JsonObjectOptions> read_json_object_options(const Json& v);
JsonResult<CustomOptions> read_custom_options(const Json& v);

// Debug texts: `NumericOptions { indexed: true, fieldnorms: true, fast: false, stored: false, coerce: false
// }`.
std::string debug_string(const TextFieldIndexing& o);
std::string debug_string(const FastFieldTextOptions& o);
std::string debug_string(const TextOptions& o);
std::string debug_string(const NumericOptions& o);
std::string debug_string(const DateOptions& o);
std::string debug_string(const BytesOptions& o);
std::string debug_string(const IpAddrOptions& o);
std::string debug_string(const FacetOptions& o);
std::string debug_string(const JsonObjectOptions& o);
std::string debug_string(const CustomOptions& o);

}  // namespace skarnel::schema
