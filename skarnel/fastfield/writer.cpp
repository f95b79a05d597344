/*
 * Routes document values into a columnar writer, one row per document. from_schema first fills
 * tables indexed by field id (column name, tokenizer, date precision, dot expansion, declared
 * number type), and the recording methods then only consult those tables. add_document hands each
 * value to record_value, which flattens arrays, sends objects to the two mutually recursive JSON
 * methods and passes the rest to record_leaf. The JSON methods share one path writer that always
 * holds the current column name, so pushes and pops must stay balanced. serialize comes last and
 * uses the document count as the number of rows.
 */
#include "skarnel/fastfield/writer.h"

#include <cmath>

#include "skarnel/common/log.h"
#include "skarnel/common/utf8.h"
#include "skarnel/schema/date_precision.h"

namespace skarnel::fastfield {

using columnar::ColumnType;
using columnar::NumericalType;
using columnar::TypedNumber;
using schema::FieldTypeKind;
using schema::ValueView;

namespace {

constexpr std::string_view kLogTarget = "skarnel::fastfield";

void warn(std::string_view message) { log(LogLevel::Warn, kLogTarget, message); }

// The number in the declared type when it is exactly representable there.
std::optional<TypedNumber> convert_exactly(const TypedNumber& v, NumericalType to) {
  if (v.type == to) return v;
  // 2^63 is exact as a double, whereas INT64_MAX is not and would round up to it. That is why the
  // upper bounds below are strict comparisons with 2^63 or, for U64, 2^64.
  constexpr double kTwo63 = 9223372036854775808.0;
  switch (to) {
    case NumericalType::I64:
      if (v.type == NumericalType::U64) {
        if (v.bits <= uint64_t{INT64_MAX}) return TypedNumber::i64(static_cast<int64_t>(v.bits));
      } else {
        const double d = v.as_f64();
        // The range test must precede the cast, since converting an out-of-range double to an
        // integer is undefined; NaN fails it as well. The trunc test then refuses fractions: 3.0
        // becomes 3, 3.5 gives none.
        if (d >= -kTwo63 && d < kTwo63 && std::trunc(d) == d)
          return TypedNumber::i64(static_cast<int64_t>(d));
      }
      return std::nullopt;
    case NumericalType::U64:
      if (v.type == NumericalType::I64) {
        if (v.as_i64() >= 0) return TypedNumber::u64(v.bits);
      } else {
        const double d = v.as_f64();
        if (d >= 0 && d < 2 * kTwo63 && std::trunc(d) == d) return TypedNumber::u64(static_cast<uint64_t>(d));
      }
      return std::nullopt;
    case NumericalType::F64: {
      if (v.type == NumericalType::I64) {
        const double d = static_cast<double>(v.as_i64());
        // Exactness is checked by a round trip. 2^53 + 1 becomes the double 2^53, which casts back
        // to a different integer, so it is refused. INT64_MAX rounds up to 2^63, so the bound is
        // tested first to keep the cast defined.
        if (d < kTwo63 && static_cast<int64_t>(d) == v.as_i64()) return TypedNumber::f64(d);
      } else {
        const double d = static_cast<double>(v.bits);
        if (d < 2 * kTwo63 && static_cast<uint64_t>(d) == v.bits) return TypedNumber::f64(d);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// None for a kind that is not a number. Callers dereference the result unchecked, which holds
// because they call it only under the three numeric case labels.
std::optional<TypedNumber> number_of(const ValueView& v) {
  switch (v.kind()) {
    case ValueView::Kind::U64:
      return TypedNumber::u64(v.as_u64());
    case ValueView::Kind::I64:
      return TypedNumber::i64(v.as_i64());
    case ValueView::Kind::F64:
      return TypedNumber::f64(v.as_f64());
    default:
      return std::nullopt;
  }
}

// Looks a fast-field tokenizer up; "raw" means the text is recorded whole.
std::expected<std::optional<tokenizer::TextAnalyzer>, EngineError> fast_tokenizer(
    const std::optional<std::string>& name, const tokenizer::TokenizerManager& tokenizers, bool json) {
  // A missing name counts as "raw". The empty optional is a success that record_text later reads
  // as "do not tokenize", distinct from the error for an unknown name.
  if (!name || *name == "raw") return std::optional<tokenizer::TextAnalyzer>();
  auto analyzer = tokenizers.get(*name);
  if (!analyzer) {
    const std::string shown = json ? utf8::debug_quote(*name) : "`" + *name + "`";
    return std::unexpected(EngineError::invalid_argument("Tokenizer " + shown + " not found"));
  }
  return std::optional<tokenizer::TextAnalyzer>(std::move(*analyzer));
}

}  // namespace

std::expected<FastFieldsWriter, EngineError> FastFieldsWriter::from_schema(
    const schema::Schema& schema, const tokenizer::TokenizerManager& tokenizers) {
  FastFieldsWriter w;
  // The tables cover all fields, not just the fast ones, so that a field id can index them
  // directly. Fields that are not fast keep the defaults.
  const size_t n = schema.num_fields();
  w.fast_field_names_.resize(n);
  w.per_field_tokenizer_.resize(n);
  w.date_precisions_.assign(n, schema::DateTimePrecision::Seconds);
  w.expand_dots_.assign(n, false);
  w.declared_numerical_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const schema::FieldEntry& entry = schema.fields()[i];
    const schema::FieldType& type = entry.field_type();
    const std::string& name = entry.name();
    // Handled before the fast check, so the column is requested whatever that flag says. The name
    // slot stays empty, which makes record_value ignore document values for this field.
    if (type.kind() == FieldTypeKind::TieBreaker) {
      w.columnar_writer_.record_tie_breaker_column(name);
      continue;
    }
    if (type.kind() == FieldTypeKind::Custom || !entry.is_fast()) continue;
    // Filling this slot is what switches recording on for the field; record_value drops values
    // whose slot is empty.
    w.fast_field_names_[i] = name;
    switch (type.kind()) {
      case FieldTypeKind::Str: {
        auto t = fast_tokenizer(type.text_options()->fast.tokenizer, tokenizers, false);
        if (!t) return std::unexpected(t.error());
        w.per_field_tokenizer_[i] = std::move(*t);
        w.columnar_writer_.record_column_type(name, ColumnType::Str, false);
        break;
      }
      // No column is declared here: the names and types of JSON columns depend on the paths and
      // values that documents bring.
      case FieldTypeKind::JsonObject: {
        auto t = fast_tokenizer(type.json_object_options()->fast.tokenizer, tokenizers, true);
        if (!t) return std::unexpected(t.error());
        w.per_field_tokenizer_[i] = std::move(*t);
        w.expand_dots_[i] = type.json_object_options()->expand_dots_enabled;
        break;
      }
      case FieldTypeKind::Date:
        w.date_precisions_[i] = type.date_options()->precision;
        w.columnar_writer_.record_column_type(name, ColumnType::DateTime, false);
        break;
      case FieldTypeKind::U64:
        w.declared_numerical_[i] = NumericalType::U64;
        w.columnar_writer_.record_column_type(name, ColumnType::U64, false);
        break;
      case FieldTypeKind::I64:
        w.declared_numerical_[i] = NumericalType::I64;
        w.columnar_writer_.record_column_type(name, ColumnType::I64, false);
        break;
      case FieldTypeKind::F64:
        w.declared_numerical_[i] = NumericalType::F64;
        w.columnar_writer_.record_column_type(name, ColumnType::F64, false);
        break;
      case FieldTypeKind::Bool:
        w.columnar_writer_.record_column_type(name, ColumnType::Bool, false);
        break;
      case FieldTypeKind::Bytes:
        w.columnar_writer_.record_column_type(name, ColumnType::Bytes, false);
        break;
      case FieldTypeKind::IpAddr:
        w.columnar_writer_.record_column_type(name, ColumnType::IpAddr, false);
        break;
      case FieldTypeKind::Facet:
        w.columnar_writer_.record_column_type(name, ColumnType::Str, true);
        break;
      default:
        break;
    }
  }
  return w;
}

std::expected<void, EngineError> FastFieldsWriter::add_document(const schema::DefaultDocument& document) {
  // All values of a document share row num_docs_, so the counter may move only after the loop.
  // Moving it inside would spread one document over several rows.
  for (const auto& [field, value] : document.field_values()) {
    if (auto r = record_value(num_docs_, field, value); !r) return r;
  }
  ++num_docs_;
  return {};
}

std::expected<void, EngineError> FastFieldsWriter::record_value(uint32_t doc, schema::Field field,
                                                                const ValueView& value) {
  if (field.id >= fast_field_names_.size() || !fast_field_names_[field.id]) return {};
  const std::string& name = *fast_field_names_[field.id];
  switch (value.kind()) {
    // Elements land in the same row and column as the array itself, so [1, [2, 3]] records three
    // values for the document.
    case ValueView::Kind::Array: {
      auto it = value.array_iter();
      while (auto element = it.next()) {
        if (auto r = record_value(doc, field, *element); !r) return r;
      }
      return {};
    }
    case ValueView::Kind::Object:
      // The path writer still holds whatever the previous object left in it, so it is reset and
      // restarted from the field name before descending.
      json_path_writer_.clear();
      json_path_writer_.push(name);
      json_path_writer_.set_expand_dots(expand_dots_[field.id]);
      record_json_object(doc, value, kJsonDepthLimit, field);
      return {};
    default:
      record_leaf(doc, field, name, value);
      return {};
  }
}

void FastFieldsWriter::record_text(uint32_t doc, std::string_view column, std::string_view text,
                                   schema::Field field) {
  auto& analyzer = per_field_tokenizer_[field.id];
  if (!analyzer) {
    columnar_writer_.record_str(doc, column, text);
    return;
  }
  // Each token becomes a separate value of the row, so one text can add many values, or none if
  // the tokenizer emits no token.
  auto stream = analyzer->token_stream(text);
  while (stream->advance()) columnar_writer_.record_str(doc, column, stream->token().text);
}

void FastFieldsWriter::record_leaf(uint32_t doc, schema::Field field, const std::string& name,
                                   const ValueView& value) {
  switch (value.kind()) {
    case ValueView::Kind::Null:
      return;
    case ValueView::Kind::Str:
      record_text(doc, name, value.as_str(), field);
      return;
    // Facets skip the field's tokenizer and are stored whole.
    case ValueView::Kind::Facet:
      columnar_writer_.record_str(doc, name, value.as_str());
      return;
    case ValueView::Kind::U64:
    case ValueView::Kind::I64:
    case ValueView::Kind::F64: {
      TypedNumber n = *number_of(value);
      // Only U64, I64 and F64 fields have a declared type; elsewhere the number keeps its own. In
      // an I64 field, an unsigned 5 is recorded as signed 5, while 2.5 is skipped with a warning
      // rather than rounded.
      if (const auto& declared = declared_numerical_[field.id]) {
        auto converted = convert_exactly(n, *declared);
        if (!converted) {
          warn("the fast field " + utf8::debug_quote(name) + " of type " +
               std::string(columnar::numerical_type_name(*declared)) + " cannot hold the value " +
               n.debug_string() + "; the value is skipped");
          return;
        }
        n = *converted;
      }
      columnar_writer_.record_numerical(doc, name, n);
      return;
    }
    case ValueView::Kind::Date:
      columnar_writer_.record_datetime(
          doc, name, schema::truncate_date_time(value.as_date(), date_precisions_[field.id]));
      return;
    case ValueView::Kind::Bytes:
      columnar_writer_.record_bytes(doc, name, value.as_bytes());
      return;
    case ValueView::Kind::IpAddr:
      columnar_writer_.record_ip_addr(doc, name, columnar::Ipv6Addr{value.as_ip_addr()});
      return;
    case ValueView::Kind::Bool:
      columnar_writer_.record_bool(doc, name, value.as_bool());
      return;
    // The tokens supplied with the value are used as they are; the field's tokenizer is not run.
    case ValueView::Kind::PreTokStr:
      for (const auto& token : value.as_pre_tok_str().tokens)
        columnar_writer_.record_str(doc, name, token.text);
      return;
    case ValueView::Kind::Custom:
      warn("the fast field writer does not support custom field types");
      return;
    default:
      return;
  }
}

void FastFieldsWriter::record_json_object(uint32_t doc, const ValueView& object, uint32_t depth,
                                          schema::Field field) {
  auto it = object.object_iter();
  while (auto entry = it.next()) {
    // The pushed key must stay on the path while the value is recorded, because record_json_value
    // reads the column name from it. Popping afterwards restores the parent path for the next key.
    json_path_writer_.push(entry->first);
    record_json_value(doc, entry->second, depth, field);
    json_path_writer_.pop();
  }
}

void FastFieldsWriter::record_json_value(uint32_t doc, const ValueView& value, uint32_t depth,
                                         schema::Field field) {
  // Values below the limit are dropped without a warning. Keys of the outermost object arrive with
  // 20, and each nested object or array takes one off, so with objects alone the 20th level is
  // still recorded and the 21st is not.
  if (depth == 0) return;
  // Read before any recursion. Nested objects change the path, but the cases that recurse do not
  // use this view afterwards.
  const std::string_view column = json_path_writer_.as_str();
  switch (value.kind()) {
    case ValueView::Kind::Array: {
      // Array positions leave no trace in the path: {"a": [1, {"b": 2}]} records 1 under a and 2
      // under the path from a to b.
      auto it = value.array_iter();
      while (auto element = it.next()) record_json_value(doc, *element, depth - 1, field);
      return;
    }
    case ValueView::Kind::Object:
      record_json_object(doc, value, depth - 1, field);
      return;
    case ValueView::Kind::Null:
      return;
    case ValueView::Kind::Str:
      record_text(doc, column, value.as_str(), field);
      return;
    case ValueView::Kind::U64:
    case ValueView::Kind::I64:
    case ValueView::Kind::F64:
      // JSON paths have no declared number type, so the value is recorded in the type it came with
      // and convert_exactly is not applied.
      columnar_writer_.record_numerical(doc, column, *number_of(value));
      return;
    case ValueView::Kind::Date:
      // Unlike record_leaf, this keeps the date's full precision, as the precision table is filled
      // only for Date fields.
      columnar_writer_.record_datetime(doc, column, value.as_date());
      return;
    case ValueView::Kind::Bool:
      columnar_writer_.record_bool(doc, column, value.as_bool());
      return;
    case ValueView::Kind::Facet:
      warn("Facet support in dynamic fields is not yet implemented");
      return;
    case ValueView::Kind::Bytes:
      warn("Bytes support in dynamic fields is not yet implemented");
      return;
    case ValueView::Kind::IpAddr:
      warn("IP address support in dynamic fields is not yet implemented");
      return;
    case ValueView::Kind::PreTokStr:
      warn("Pre-tokenized string support in dynamic fields is not yet implemented");
      return;
    case ValueView::Kind::Custom:
      warn("the JSON field does not support custom field types");
      return;
  }
}

IoResult<void> FastFieldsWriter::serialize(Write& out,
                                           const std::vector<columnar::RowId>* old_to_new_row_ids) {
  return columnar_writer_.serialize(num_docs_, old_to_new_row_ids, out);
}

}  // namespace skarnel::fastfield
