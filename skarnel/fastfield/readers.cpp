/*
 * Maps a field name to a column name through the schema, fetches the columns stored under that
 * name from the columnar reader, and opens one whose type suits the caller. The string, bytes and
 * IP openers share one path: typed_column calls dynamic_column_handle, which calls resolve_field.
 * Along it, an empty optional inside a success means that no such column exists, while the error
 * side carries a field that is not fast or a failed read, with I/O errors wrapped as EngineError.
 * Space usage bypasses the schema and walks the stored columns directly.
 */
#include "skarnel/fastfield/readers.h"

#include <algorithm>

#include "skarnel/common/json_path.h"
#include "skarnel/common/utf8.h"

namespace skarnel::fastfield {

using columnar::ColumnType;

IoResult<FastFieldReaders> FastFieldReaders::open(FileSlice file, schema::Schema schema) {
  auto reader = columnar::ColumnarReader::open(std::move(file));
  if (!reader) return std::unexpected(reader.error());
  return FastFieldReaders(std::make_shared<const columnar::ColumnarReader>(std::move(*reader)),
                          std::move(schema));
}

EngineResult<std::optional<std::string>> FastFieldReaders::resolve_field(std::string_view field_name) const {
  auto found = schema_.find_field_by_path(field_name);
  if (!found) return std::optional<std::string>();
  const auto& [field, rest] = *found;
  const schema::FieldEntry& entry = schema_.get_field_entry(field);
  const bool json = entry.field_type().kind() == schema::FieldTypeKind::JsonObject;
  // Tested before the fast check, so a path below a non-JSON field, such as "title.x" on a text
  // field, yields none even when that field is not fast.
  if (!rest.empty() && !json) return std::optional<std::string>();
  if (!entry.is_fast()) {
    return std::unexpected(EngineError::invalid_argument("Field " + utf8::debug_quote(field_name) +
                                                         " is not configured as fast field"));
  }
  // The path has to be built with the field's own dot-expansion setting, because FastFieldsWriter
  // applies the same option when it names the columns; with a different setting the lookup could
  // miss a column that exists.
  if (json && !rest.empty()) {
    return std::optional<std::string>(build_json_column_path(
        entry.name(), entry.field_type().json_object_options()->expand_dots_enabled, rest));
  }
  return std::optional<std::string>(entry.name());
}

EngineResult<std::optional<std::pair<columnar::Column<uint64_t>, ColumnType>>>
FastFieldReaders::u64_lenient_column(const std::vector<ColumnType>* allowed,
                                     std::string_view field_name) const {
  using Result = std::optional<std::pair<columnar::Column<uint64_t>, ColumnType>>;
  auto name = resolve_field(field_name);
  if (!name) return std::unexpected(name.error());
  if (!*name) return Result();
  auto handles = columnar_->read_columns(**name);
  if (!handles) return std::unexpected(EngineError::from_io(handles.error()));
  // One name can carry columns of several types, for instance a JSON path that held text in one
  // document and a number in another. The first handle that passes the filter wins and later ones
  // are ignored; a null filter accepts any type.
  for (const auto& h : *handles) {
    if (allowed && std::find(allowed->begin(), allowed->end(), h.column_type()) == allowed->end()) continue;
    auto column = h.open_u64_lenient();
    if (!column) return std::unexpected(EngineError::from_io(column.error()));
    // The type travels with the column because the u64 codes alone do not tell how to turn them
    // back into values.
    return Result(std::pair(std::move(*column), h.column_type()));
  }
  return Result();
}

EngineResult<std::optional<columnar::DynamicColumnHandle>> FastFieldReaders::dynamic_column_handle(
    std::string_view field_name, ColumnType type) const {
  auto name = resolve_field(field_name);
  if (!name) return std::unexpected(name.error());
  if (!*name) return std::optional<columnar::DynamicColumnHandle>();
  auto handles = columnar_->read_columns(**name);
  if (!handles) return std::unexpected(EngineError::from_io(handles.error()));
  for (auto& h : *handles) {
    if (h.column_type() == type) return std::optional<columnar::DynamicColumnHandle>(std::move(h));
  }
  return std::optional<columnar::DynamicColumnHandle>();
}

EngineResult<std::optional<columnar::DynamicColumn>> FastFieldReaders::typed_column(
    std::string_view field_name, ColumnType type) const {
  auto handle = dynamic_column_handle(field_name, type);
  if (!handle) return std::unexpected(handle.error());
  if (!*handle) return std::optional<columnar::DynamicColumn>();
  auto column = (*handle)->open();
  if (!column) return std::unexpected(EngineError::from_io(column.error()));
  return std::optional<columnar::DynamicColumn>(std::move(*column));
}

EngineResult<std::optional<columnar::StrColumn>> FastFieldReaders::str_column(
    std::string_view field_name) const {
  auto c = typed_column(field_name, ColumnType::Str);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::optional<columnar::StrColumn>();
  // Facet fields are served here too, since the writer declares them as Str columns.
  return columnar::into_str_column(std::move(**c));
}

EngineResult<std::optional<columnar::BytesColumn>> FastFieldReaders::bytes_column(
    std::string_view field_name) const {
  auto c = typed_column(field_name, ColumnType::Bytes);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::optional<columnar::BytesColumn>();
  return columnar::into_bytes_column(std::move(**c));
}

EngineResult<std::optional<columnar::Column<columnar::Ipv6Addr>>> FastFieldReaders::ip_addr_column(
    std::string_view field_name) const {
  auto c = typed_column(field_name, ColumnType::IpAddr);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::optional<columnar::Column<columnar::Ipv6Addr>>();
  return columnar::into_ip_addr_column(std::move(**c));
}

IoResult<space_usage::PerFieldSpaceUsage> FastFieldReaders::space_usage() const {
  auto columns = columnar_->list_columns();
  if (!columns) return std::unexpected(columns.error());
  std::vector<space_usage::FieldUsage> fields;
  for (auto& [name, handle] : *columns) {
    std::string display = name;
    // Changes only the reported name. Key "b" nested under "a" and a single key with a literal dot
    // can both end up shown as "a.b".
    std::replace(display.begin(), display.end(), '\x01', '.');
    auto usage = handle.space_usage();
    if (!usage) return std::unexpected(usage.error());
    fields.push_back(space_usage::FieldUsage::for_column(
        std::move(display), {usage->column_num_bytes, usage->dictionary_num_bytes}));
  }
  return space_usage::PerFieldSpaceUsage(std::move(fields));
}

}  // namespace skarnel::fastfield
