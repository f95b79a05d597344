/*
 * Builds, searches and serialises the field list of a schema. A SchemaBuilder numbers entries in
 * the order of adding and maps their names to those numbers; build() moves both containers into a
 * block that a Schema and its copies share and only read. JSON input takes the same path, one
 * array element per entry, so a field's number equals its place in the array, and output keeps
 * that order. Questions about an entry are answered by switching on its kind and reading the
 * matching options record.
 */
#include "skarnel/schema/schema.h"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "skarnel/common/panic.h"

namespace skarnel::schema {

namespace {

// Indexed by FieldTypeKind and also searched to turn a name back into a kind, so the order must
// match the enum: "tie_breaker" is at 2, as is FieldTypeKind::TieBreaker. A swapped pair would
// still compile but change what stored schemas mean.
constexpr std::array<std::string_view, kFieldTypeCount> kFieldTypeJsonNames = {
    "text", "u64",   "tie_breaker", "i64",         "f64",     "bool",
    "date", "facet", "bytes",       "json_object", "ip_addr", "custom"};
// Same order as above, for debug text only. These name field types, not value types: JsonObject
// here is "Json" in type_name.
constexpr std::array<std::string_view, kFieldTypeCount> kFieldTypeDebugNames = {
    "Str",  "U64",   "TieBreaker", "I64",        "F64",    "Bool",
    "Date", "Facet", "Bytes",      "JsonObject", "IpAddr", "Custom"};

// With `is_transparent` here and std::equal_to<> in the map, a lookup by string_view needs no
// temporary std::string. It works because the standard makes a string and a view of the same
// characters hash alike.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameMap = std::unordered_map<std::string, Field, NameHash, std::equal_to<>>;

// The gate for the new_* constructors: a bad name stops the program. The JSON reader calls
// FieldEntry::unchecked directly and so does not pass through here.
FieldEntry checked(std::string name, FieldType type) {
  if (!is_valid_field_name(name)) panic("assertion failed: is_valid_field_name(&field_name)");
  return FieldEntry::unchecked(std::move(name), std::move(type));
}

// Removes the escaping backslashes of a path prefix (each keeps the byte it escapes).
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Taking the next byte unconditionally keeps an escaped backslash: a\.b becomes a.b, and a\\b
    // becomes a\b. A lone backslash at the end matches neither branch and is dropped.
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
    } else if (s[i] != '\\') {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string debug_string(Field f) { return fmt::format("Field({})", f.id); }

// The cases repeat the codes of Type, so a new value type needs a case here too, or its code is
// rejected. For example 'o' gives Bool, while 'x' gives nullopt.
std::optional<Type> type_from_code(uint8_t code) {
  switch (code) {
    case 's':
    case 'u':
    case 'i':
    case 'f':
    case 'o':
    case 'd':
    case 'h':
    case 'b':
    case 'j':
    case 'p':
    case 'c':
      return static_cast<Type>(code);
    default:
      return std::nullopt;
  }
}

std::string_view type_name(Type t) {
  switch (t) {
    case Type::Str:
      return "Str";
    case Type::U64:
      return "U64";
    case Type::I64:
      return "I64";
    case Type::F64:
      return "F64";
    case Type::Bool:
      return "Bool";
    case Type::Date:
      return "Date";
    case Type::Facet:
      return "Facet";
    case Type::Bytes:
      return "Bytes";
    case Type::Json:
      return "Json";
    case Type::IpAddr:
      return "IpAddr";
    case Type::Custom:
      return "Custom";
  }
  // Reached only for a value outside the enumerators, such as one cast from an arbitrary byte.
  return "Unknown";
}

std::string_view field_type_json_name(FieldTypeKind k) { return kFieldTypeJsonNames[static_cast<size_t>(k)]; }

// Writes nothing for a kind without options, so a caller must not have written a key beforehand;
// write_json for an entry checks for the tie-breaker first.
void FieldType::write_options(json::Writer& w) const {
  std::visit(
      [&](const auto& o) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(o)>, std::monostate>) schema::write_json(w, o);
      },
      options_);
}

std::string FieldType::debug_string() const {
  std::string_view name = kFieldTypeDebugNames[static_cast<size_t>(kind_)];
  return std::visit(
      [&](const auto& o) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, std::monostate>) {
          return std::string(name);
        } else {
          // The qualifier is needed: inside this member, a plain debug_string would find the
          // member itself and not the free functions for the options records.
          return fmt::format("{}({})", name, schema::debug_string(o));
        }
      },
      options_);
}

// Only the first byte matters: "a-b" passes, "-a" does not. The emptiness test must come first,
// since front() on an empty view is undefined.
bool is_valid_field_name(std::string_view name) { return !name.empty() && name.front() != '-'; }

FieldEntry FieldEntry::new_text(std::string name, TextOptions o) {
  return checked(std::move(name), FieldType::str(std::move(o)));
}
FieldEntry FieldEntry::new_u64(std::string name, NumericOptions o) {
  return checked(std::move(name), FieldType::u64(o));
}
FieldEntry FieldEntry::new_i64(std::string name, NumericOptions o) {
  return checked(std::move(name), FieldType::i64(o));
}
FieldEntry FieldEntry::new_f64(std::string name, NumericOptions o) {
  return checked(std::move(name), FieldType::f64(o));
}
FieldEntry FieldEntry::new_bool(std::string name, NumericOptions o) {
  return checked(std::move(name), FieldType::boolean(o));
}
FieldEntry FieldEntry::new_date(std::string name, DateOptions o) {
  return checked(std::move(name), FieldType::date(o));
}
FieldEntry FieldEntry::new_facet(std::string name, FacetOptions o) {
  return checked(std::move(name), FieldType::facet(o));
}
FieldEntry FieldEntry::new_bytes(std::string name, BytesOptions o) {
  return checked(std::move(name), FieldType::bytes(o));
}
FieldEntry FieldEntry::new_json(std::string name, JsonObjectOptions o) {
  return checked(std::move(name), FieldType::json_object(std::move(o)));
}
FieldEntry FieldEntry::new_ip_addr(std::string name, IpAddrOptions o) {
  return checked(std::move(name), FieldType::ip_addr(o));
}

// The option pointers are dereferenced without a null check, here and in the next three methods.
// That holds because FieldType's constructor is private and its factories pair each kind with its
// own record. Text and JSON fields count as indexed when they have an indexing record at all;
// facets always do.
bool FieldEntry::is_indexed() const {
  switch (type_.kind()) {
    case FieldTypeKind::Str:
      return type_.text_options()->indexing.has_value();
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool:
      return type_.numeric_options()->indexed;
    case FieldTypeKind::TieBreaker:
    case FieldTypeKind::Custom:
      return false;
    case FieldTypeKind::Date:
      return type_.date_options()->indexed;
    case FieldTypeKind::Facet:
      return true;
    case FieldTypeKind::Bytes:
      return type_.bytes_options()->indexed;
    case FieldTypeKind::JsonObject:
      return type_.json_object_options()->indexing.has_value();
    case FieldTypeKind::IpAddr:
      return type_.ip_addr_options()->indexed;
  }
  return false;
}

// Text takes the flag from its indexing record and is false without one. Numeric and date fields
// need both flags, so fieldnorms true with indexed false gives false.
bool FieldEntry::has_fieldnorms() const {
  switch (type_.kind()) {
    case FieldTypeKind::Str: {
      const auto& i = type_.text_options()->indexing;
      return i && i->fieldnorms;
    }
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool: {
      const auto* o = type_.numeric_options();
      return o->fieldnorms && o->indexed;
    }
    case FieldTypeKind::Date: {
      const auto* o = type_.date_options();
      return o->fieldnorms && o->indexed;
    }
    // For bytes and IP addresses the flag is returned as it stands, without looking at `indexed`.
    case FieldTypeKind::Bytes:
      return type_.bytes_options()->fieldnorms;
    case FieldTypeKind::IpAddr:
      return type_.ip_addr_options()->fieldnorms;
    case FieldTypeKind::TieBreaker:
    case FieldTypeKind::Facet:
    case FieldTypeKind::JsonObject:
    case FieldTypeKind::Custom:
      return false;
  }
  return false;
}

bool FieldEntry::is_stored() const {
  switch (type_.kind()) {
    case FieldTypeKind::Str:
      return type_.text_options()->stored;
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool:
      return type_.numeric_options()->stored;
    case FieldTypeKind::Date:
      return type_.date_options()->stored;
    case FieldTypeKind::Facet:
      return type_.facet_options()->stored;
    case FieldTypeKind::Bytes:
      return type_.bytes_options()->stored;
    case FieldTypeKind::JsonObject:
      return type_.json_object_options()->stored;
    case FieldTypeKind::IpAddr:
      return type_.ip_addr_options()->stored;
    case FieldTypeKind::TieBreaker:
    case FieldTypeKind::Custom:
      return false;
  }
  return false;
}

bool FieldEntry::is_fast() const {
  switch (type_.kind()) {
    case FieldTypeKind::Str:
      return type_.text_options()->fast.is_fast();
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool:
      return type_.numeric_options()->fast;
    // Neither kind has a switch for this: a tie-breaker carries no options, and a facet is
    // reported as fast whatever its options say.
    case FieldTypeKind::TieBreaker:
    case FieldTypeKind::Facet:
      return true;
    case FieldTypeKind::Date:
      return type_.date_options()->fast;
    case FieldTypeKind::Bytes:
      return type_.bytes_options()->fast;
    case FieldTypeKind::JsonObject:
      return type_.json_object_options()->fast.is_fast();
    case FieldTypeKind::IpAddr:
      return type_.ip_addr_options()->fast;
    case FieldTypeKind::Custom:
      return false;
  }
  return false;
}

// ---- building ----

struct SchemaBuilder::Inner {
  std::vector<FieldEntry> entries;
  NameMap names;
};

// Filled once by SchemaBuilder::build and from then on reached through a pointer to const, which
// is why copies of a Schema can share it.
struct Schema::Inner {
  std::vector<FieldEntry> entries;
  NameMap names;
};

// The special members are defined here because unique_ptr can destroy Inner only where its type is
// complete. A builder that was moved from holds a null pointer, so it may only be destroyed or
// assigned to.
SchemaBuilder::SchemaBuilder() : inner_(std::make_unique<Inner>()) {}
SchemaBuilder::~SchemaBuilder() = default;
SchemaBuilder::SchemaBuilder(SchemaBuilder&&) noexcept = default;
SchemaBuilder& SchemaBuilder::operator=(SchemaBuilder&&) noexcept = default;

std::expected<Field, std::string> SchemaBuilder::try_add_field(FieldEntry entry) {
  // The number is the size before the insertion, so the first entry gets 0. It is returned only if
  // the name is new; a duplicate leaves the builder unchanged.
  Field field{static_cast<uint32_t>(inner_->entries.size())};
  if (inner_->names.contains(entry.name()))
    return std::unexpected(fmt::format("Field already exists in schema {}", entry.name()));
  // Must precede the push_back, which moves the entry and its name away.
  inner_->names.emplace(entry.name(), field);
  inner_->entries.push_back(std::move(entry));
  return field;
}

// For names fixed in the program, where a duplicate is a programming error; input data goes
// through try_add_field.
Field SchemaBuilder::add_field(FieldEntry entry) {
  auto f = try_add_field(std::move(entry));
  if (!f) panic(f.error());
  return *f;
}

// Goes through new_text and add_field, so an invalid or repeated name stops the program.
Field SchemaBuilder::add_typed_field(std::string_view name) {
  TextOptions stored_only;
  stored_only.stored = true;
  return add_field(FieldEntry::new_text(std::string(name), std::move(stored_only)));
}

Schema SchemaBuilder::build() && {
  auto inner = std::make_shared<Schema::Inner>();
  inner->entries = std::move(inner_->entries);
  inner->names = std::move(inner_->names);
  // Gives the builder a fresh, empty state: the moved-from containers have unspecified contents,
  // and a later call would otherwise work on them.
  inner_ = std::make_unique<Inner>();
  return Schema(std::move(inner));
}

// ---- lookups ----

Schema::Schema() : inner_(std::make_shared<const Inner>()) {}

// Matches the exact name only; dots and backslashes have no special meaning here.
std::expected<Field, EngineError> Schema::find_field(std::string_view name) const {
  auto it = inner_->names.find(name);
  if (it == inner_->names.end()) return std::unexpected(EngineError::field_not_found(std::string(name)));
  return it->second;
}

std::optional<std::pair<Field, std::string_view>> Schema::find_field_by_path(std::string_view path) const {
  const auto& names = inner_->names;
  // A field whose name is the whole path wins over any split. The rest is then an empty view,
  // still pointing into the caller's path.
  if (auto it = names.find(path); it != names.end()) return std::pair{it->second, path.substr(path.size())};
  std::vector<size_t> seps;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\') {
      if (i + 1 >= path.size()) break;
      // Skipping the escaped byte keeps an escaped dot from becoming a split point: in a\.b.c only
      // the dot before c is recorded.
      ++i;  // the escaped byte is literal
    } else if (path[i] == '.') {
      seps.push_back(i);
    }
  }
  // Going from the last dot to the first makes the longest matching prefix win. With fields "a"
  // and "a.b", the path a.b.c gives "a.b" and rest "c"; with "a" alone it gives rest "b.c".
  for (auto s = seps.rbegin(); s != seps.rend(); ++s) {
    std::string_view prefix = path.substr(0, *s);
    std::string_view rest = path.substr(*s + 1);
    // The prefix is tried as written before it is unescaped, so a name that really contains a
    // backslash is found first.
    if (auto it = names.find(prefix); it != names.end()) return std::pair{it->second, rest};
    if (auto it = names.find(unescape(prefix)); it != names.end()) return std::pair{it->second, rest};
  }
  return std::nullopt;
}

const FieldEntry& Schema::get_field_entry(Field field) const {
  // The bound is exclusive: with 3 fields, number 3 already stops the program. A Field carries no
  // link to its schema, so one from a larger schema is caught here, but one that happens to be in
  // range is not.
  if (field.id >= inner_->entries.size())
    panic(fmt::format("field {} is beyond the schema's {} fields", field.id, inner_->entries.size()));
  return inner_->entries[field.id];
}

std::span<const FieldEntry> Schema::fields() const { return inner_->entries; }
size_t Schema::num_fields() const { return inner_->entries.size(); }

// The name maps need no comparison, since they follow from the entries and their order.
bool Schema::field_entries_eq(const Schema& other) const { return inner_->entries == other.inner_->entries; }

// ---- JSON ----

void write_json(json::Writer& w, const FieldEntry& e) {
  w.begin_object();
  w.field("name", e.name());
  w.field("type", field_type_json_name(e.field_type().kind()));
  // The test comes before the key because write_options emits nothing for a tie-breaker, which
  // would leave "options" without a value.
  if (e.field_type().kind() != FieldTypeKind::TieBreaker) {
    w.key("options");
    e.field_type().write_options(w);
  }
  w.end_object();
}

void Schema::write_json(json::Writer& w) const {
  w.begin_array();
  // Qualified because the member write_json hides the free function for entries.
  for (const auto& e : inner_->entries) schema::write_json(w, e);
  w.end_array();
}

std::string Schema::to_json(bool pretty) const {
  std::string out;
  json::Writer w(out, pretty);
  write_json(w);
  return out;
}

namespace {

// Accepts three spellings of a kind: its name, its position, or an object whose single key is the
// name and whose value is null. So "tie_breaker", 2 and {"tie_breaker":null} mean the same. Other
// values, negative numbers included, get the invalid-type error.
JsonResult<FieldTypeKind> read_field_type_kind(const Json& v) {
  std::vector<std::string_view> names(kFieldTypeJsonNames.begin(), kFieldTypeJsonNames.end());
  auto by_name = [&](const std::string& name) -> JsonResult<FieldTypeKind> {
    for (size_t i = 0; i < names.size(); ++i)
      if (name == names[i]) return static_cast<FieldTypeKind>(i);
    return std::unexpected(json::unknown_variant(name, names));
  };
  if (v.is_string()) return by_name(v.get_ref<const std::string&>());
  if (v.is_number_unsigned()) {
    uint64_t i = v.get<uint64_t>();
    // Checked before the cast, so 11 gives Custom and 12 an error. The message spells out 12 and
    // must change together with kFieldTypeCount.
    if (i >= kFieldTypeCount)
      return std::unexpected(
          fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 12", i));
    return static_cast<FieldTypeKind>(i);
  }
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return by_name(v.begin().key());
  return std::unexpected(json::invalid_type(v, "variant identifier"));
}

// Joins a record's reader to the FieldType factory that takes this record, and hands a reader's
// error on unchanged.
template <class Options, class Read>
JsonResult<FieldType> with_options(const Json& v, Read read, FieldType (*make)(Options)) {
  auto o = read(v);
  if (!o) return std::unexpected(o.error());
  return make(std::move(*o));
}

// The kind has to be known first, as it selects which record `v` is read as. The four numeric
// kinds share one reader and differ only in the factory.
JsonResult<FieldType> read_typed_options(FieldTypeKind kind, const Json& v) {
  switch (kind) {
    case FieldTypeKind::Str:
      return with_options<TextOptions>(v, read_text_options, FieldType::str);
    case FieldTypeKind::U64:
      return with_options<NumericOptions>(v, read_numeric_options, FieldType::u64);
    case FieldTypeKind::I64:
      return with_options<NumericOptions>(v, read_numeric_options, FieldType::i64);
    case FieldTypeKind::F64:
      return with_options<NumericOptions>(v, read_numeric_options, FieldType::f64);
    case FieldTypeKind::Bool:
      return with_options<NumericOptions>(v, read_numeric_options, FieldType::boolean);
    case FieldTypeKind::Date:
      return with_options<DateOptions>(v, read_date_options, FieldType::date);
    case FieldTypeKind::Facet:
      return with_options<FacetOptions>(v, read_facet_options, FieldType::facet);
    case FieldTypeKind::Bytes:
      return with_options<BytesOptions>(v, read_bytes_options, FieldType::bytes);
    case FieldTypeKind::JsonObject:
      return with_options<JsonObjectOptions>(v, read_json_object_options, FieldType::json_object);
    case FieldTypeKind::IpAddr:
      return with_options<IpAddrOptions>(v, read_ip_addr_options, FieldType::ip_addr);
    case FieldTypeKind::Custom:
      return with_options<CustomOptions>(v, read_custom_options, FieldType::custom);
    // read_field_entry deals with tie-breakers before calling this, so the case mainly completes
    // the switch; `v` is ignored.
    case FieldTypeKind::TieBreaker:
      break;
  }
  return FieldType::tie_breaker();
}

}  // namespace

// Keys are looked up by name, so their order in the object is free and unknown ones are ignored.
// The first failing check decides the error: duplicates, then name, type and options.
JsonResult<FieldEntry> read_field_entry(const Json& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct FieldEntry"));
  // Runs before the lookups because find yields a single value and would not reveal that a key was
  // given twice.
  for (std::string_view key : {"name", "type", "options"}) {
    if (json::has_duplicate_key(v, key)) return std::unexpected(fmt::format("duplicate field `{}`", key));
  }
  auto name_it = v.find("name");
  if (name_it == v.end()) return std::unexpected(std::string("missing field `name`"));
  auto name = json::read_string(*name_it);
  if (!name) return std::unexpected(name.error());
  auto type_it = v.find("type");
  if (type_it == v.end()) return std::unexpected(std::string("missing field `type`"));
  auto kind = read_field_type_kind(*type_it);
  if (!kind) return std::unexpected(kind.error());
  auto options_it = v.find("options");
  if (*kind == FieldTypeKind::TieBreaker) {
    // A tie-breaker may leave out "options" or give null; even an empty object is refused.
    if (options_it != v.end() && !options_it->is_null())
      return std::unexpected(json::invalid_type(*options_it, "unit"));
    return FieldEntry::unchecked(std::move(*name), FieldType::tie_breaker());
  }
  if (options_it == v.end()) return std::unexpected(std::string("missing field `options`"));
  auto type = read_typed_options(*kind, *options_it);
  if (!type) return std::unexpected(type.error());
  return FieldEntry::unchecked(std::move(*name), std::move(*type));
}

// Stops at the first bad element and returns its error, so no partly filled schema gets out. An
// empty array gives an empty schema.
JsonResult<Schema> Schema::from_json(const Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "struct Schema"));
  SchemaBuilder builder;
  for (const auto& elem : value) {
    auto entry = read_field_entry(elem);
    if (!entry) return std::unexpected(entry.error());
    // The variant that returns an error is used so that a repeated name in the input does not stop
    // the program.
    auto field = builder.try_add_field(std::move(*entry));
    if (!field) return std::unexpected(field.error());
  }
  // build() is callable only on an rvalue, hence the move.
  return std::move(builder).build();
}

JsonResult<Schema> Schema::from_json_text(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  return from_json(*v);
}

}  // namespace skarnel::schema
