// schema: the engine's data model — schema, field entries and types, field options, terms,
// documents and values, and the stored document form.
//
// Owns `Schema`/`SchemaBuilder`/`FieldEntry`/`FieldType`/`Field`/`Type` (this header), the options
// records (options.h), `Term` (term.h), `OwnedValue` and `DefaultDocument` (document.h), the stored
// document form (stored_document.h), `DeserializeError` and `EngineError` (error.h), and the
// per-field tokenizer selection (field_tokenizer.h). May use skarnel/common (VInt, date-time, JSON
// layer, JSON paths, I/O errors) and skarnel/tokenizer (tokens, pre-tokenized text, the registry).
//
// A built `Schema` is immutable and shared by reference count: copies are cheap, see the same
// entries, and may be read from any thread without a lock. A `SchemaBuilder` belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "skarnel/common/json.h"
#include "skarnel/schema/error.h"
#include "skarnel/schema/options.h"

namespace skarnel::schema {

// A field's number: its position in the schema, from 0 in the order of adding.
struct Field {
  uint32_t id = 0;
  friend auto operator<=>(const Field&, const Field&) = default;
};
std::string debug_string(Field f);  // "Field(3)"

// The type of a value; the code is the first byte of every term.
enum class Type : uint8_t {
  Str = 's',
  U64 = 'u',
  I64 = 'i',
  F64 = 'f',
  Bool = 'o',
  Date = 'd',
  Facet = 'h',
  Bytes = 'b',
  Json = 'j',
  IpAddr = 'p',
  Custom = 'c',
};
std::optional<Type> type_from_code(uint8_t code);
std::string_view type_name(Type t);  // "Str", "U64", …, "Json", …

// The twelve field types, in variant order.
enum class FieldTypeKind : uint8_t {
  Str,
  U64,
  TieBreaker,
  I64,
  F64,
  Bool,
  Date,
  Facet,
  Bytes,
  JsonObject,
  IpAddr,
  Custom
};
inline constexpr size_t kFieldTypeCount = 12;
std::string_view field_type_json_name(FieldTypeKind k);  // "text", "u64", "tie_breaker", …
// "suiifodhbjpc" in variant order: a tie-breaker has the code of I64.
inline constexpr std::string_view kFieldValueTypeCodes = "suiifodhbjpc";

class FieldType {
 public:
  static FieldType str(TextOptions o) { return FieldType(FieldTypeKind::Str, std::move(o)); }
  static FieldType u64(NumericOptions o) { return FieldType(FieldTypeKind::U64, o); }
  static FieldType tie_breaker() { return FieldType(FieldTypeKind::TieBreaker, std::monostate{}); }
  static FieldType i64(NumericOptions o) { return FieldType(FieldTypeKind::I64, o); }
  static FieldType f64(NumericOptions o) { return FieldType(FieldTypeKind::F64, o); }
  static FieldType boolean(NumericOptions o) { return FieldType(FieldTypeKind::Bool, o); }
  static FieldType date(DateOptions o) { return FieldType(FieldTypeKind::Date, o); }
  static FieldType facet(FacetOptions o) { return FieldType(FieldTypeKind::Facet, o); }
  static FieldType bytes(BytesOptions o) { return FieldType(FieldTypeKind::Bytes, o); }
  static FieldType json_object(JsonObjectOptions o) {
    return FieldType(FieldTypeKind::JsonObject, std::move(o));
  }
  static FieldType ip_addr(IpAddrOptions o) { return FieldType(FieldTypeKind::IpAddr, o); }
  static FieldType custom(CustomOptions o) { return FieldType(FieldTypeKind::Custom, std::move(o)); }

  FieldTypeKind kind() const { return kind_; }
  Type value_type() const { return static_cast<Type>(kFieldValueTypeCodes[static_cast<size_t>(kind_)]); }

  // The options of the variant, or nullptr for another variant.
  const TextOptions* text_options() const { return std::get_if<TextOptions>(&options_); }
  const NumericOptions* numeric_options() const { return std::get_if<NumericOptions>(&options_); }
  const DateOptions* date_options() const { return std::get_if<DateOptions>(&options_); }
  const FacetOptions* facet_options() const { return std::get_if<FacetOptions>(&options_); }
  const BytesOptions* bytes_options() const { return std::get_if<BytesOptions>(&options_); }
  const JsonObjectOptions* json_object_options() const { return std::get_if<JsonObjectOptions>(&options_); }
  const IpAddrOptions* ip_addr_options() const { return std::get_if<IpAddrOptions>(&options_); }
  const CustomOptions* custom_options() const { return std::get_if<CustomOptions>(&options_); }

  // Writes the options record (nothing for a tie-breaker).
  void write_options(json::Writer& w) const;
  // "U64(NumericOptions { … })", "TieBreaker".
  std::string debug_string() const;

  friend bool operator==(const FieldType&, const FieldType&) = default;

 private:
  using Options = std::variant<std::monostate, TextOptions, NumericOptions, DateOptions, FacetOptions,
                               BytesOptions, JsonObjectOptions, IpAddrOptions, CustomOptions>;
  FieldType(FieldTypeKind kind, Options options) : kind_(kind), options_(std::move(options)) {}

  FieldTypeKind kind_;
  Options options_;
};

// A field's name with its type. The constructors refuse an empty name or one beginning with "-".
class FieldEntry {
 public:
  // Stops the program with "assertion failed: is_valid_field_name(&field_name)" on a bad name.
  static FieldEntry new_text(std::string name, TextOptions o);
  static FieldEntry new_u64(std::string name, NumericOptions o);
  static FieldEntry new_i64(std::string name, NumericOptions o);
  static FieldEntry new_f64(std::string name, NumericOptions o);
  static FieldEntry new_bool(std::string name, NumericOptions o);
  static FieldEntry new_date(std::string name, DateOptions o);
  static FieldEntry new_facet(std::string name, FacetOptions o);
  static FieldEntry new_bytes(std::string name, BytesOptions o);
  static FieldEntry new_json(std::string name, JsonObjectOptions o);
  static FieldEntry new_ip_addr(std::string name, IpAddrOptions o);
  // Without the name check: the JSON reader takes names as they are stored.
  static FieldEntry unchecked(std::string name, FieldType type) {
    return FieldEntry(std::move(name), std::move(type));
  }

  const std::string& name() const { return name_; }
  const FieldType& field_type() const { return type_; }

  bool is_indexed() const;
  bool has_fieldnorms() const;
  bool is_stored() const;
  bool is_fast() const;

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;

 private:
  FieldEntry(std::string name, FieldType type) : name_(std::move(name)), type_(std::move(type)) {}
  std::string name_;
  FieldType type_;
};

bool is_valid_field_name(std::string_view name);

class Schema;

class SchemaBuilder {
 public:
  SchemaBuilder();
  ~SchemaBuilder();
  SchemaBuilder(SchemaBuilder&&) noexcept;
  SchemaBuilder& operator=(SchemaBuilder&&) noexcept;

  // Stops the program with "Field already exists in schema <name>" when the name is present.
  Field add_field(FieldEntry entry);
  // The same, as an error value (the text above) for names that come from stored data.
  std::expected<Field, std::string> try_add_field(FieldEntry entry);
  // A stored-only text field: not indexed, stored, not fast, no coerce.
  Field add_typed_field(std::string_view name);
  // Consumes the builder.
  Schema build() &&;

 private:
  struct Inner;
  std::unique_ptr<Inner> inner_;
};

class Schema {
 public:
  // An empty schema.
  Schema();

  std::expected<Field, EngineError> find_field(std::string_view name) const;
  // The field named by a full path and the rest of the path (a view into `full_path`, escapes kept).
  std::optional<std::pair<Field, std::string_view>> find_field_by_path(std::string_view full_path) const;
  // REQUIRES: `field` is in the schema (stops the program otherwise).
  const FieldEntry& get_field_entry(Field field) const;
  // The entries in `Field` order (position = number). Valid while this schema (or a copy) lives.
  std::span<const FieldEntry> fields() const;
  size_t num_fields() const;

  // Same length and, position by position, equal names, variants and options.
  bool field_entries_eq(const Schema& other) const;

  // The JSON form: an array with {"name", "type", "options"} per entry, in Field order.
  void write_json(json::Writer& w) const;
  std::string to_json(bool pretty = true) const;
  // From a value parsed with `json::parse_strict`; an error names what was wrong.
  static JsonResult<Schema> from_json(const Json& value);
  static JsonResult<Schema> from_json_text(std::string_view text);

 private:
  friend class SchemaBuilder;
  struct Inner;
  explicit Schema(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

// The field-entry reader of the schema's JSON form (expected-text "struct FieldEntry").
JsonResult<FieldEntry> read_field_entry(const Json& value);
void write_json(json::Writer& w, const FieldEntry& entry);

}  // namespace skarnel::schema
