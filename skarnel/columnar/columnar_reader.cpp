/*
 * Opens a columnar file from its end: the footer gives the key table's length, and the table maps
 * each column key to a byte range in the data before it. Lookups and listings walk that table and
 * turn entries into handles, checking the type code and range on the way. A handle reads and
 * decodes its column when asked, passing on the file's format version, which the column openers
 * need.
 */
#include "skarnel/columnar/columnar_reader.h"

#include <cstring>

#include "skarnel/columnar/columnar_output.h"
#include "skarnel/common/panic.h"
#include "skarnel/common/utf8.h"

namespace skarnel::columnar {
namespace {

// Invalid sequences become U+FFFD, one per maximal prefix of a sequence.
std::string decode_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    uint32_t cp;
    if (utf8::next_scalar(bytes.data(), bytes.size(), i, cp)) {
      out.append(reinterpret_cast<const char*>(bytes.data() + start), i - start);
      continue;
    }
    const uint8_t c = bytes[i];
    // The lead byte gives the length the sequence claims; a stray continuation byte counts as 1.
    // For E2 82 41 the claim is 3, but 41 is no continuation byte, so skip stops at 2: one U+FFFD
    // replaces E2 82 and decoding resumes at 41.
    const size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    size_t skip = 1;
    while (skip < len && i + skip < bytes.size() && (bytes[i + skip] & 0xC0) == 0x80) ++skip;
    out.append("\xEF\xBF\xBD");
    i += skip;
  }
  return out;
}

}  // namespace

// The table must list types in the order of the DynamicColumn variants, since the index is the
// sole link between them. Index 4, for example, is Column<Ipv6Addr> and gives IpAddr. Reordering
// one without the other would mislabel columns.
ColumnType dynamic_column_type(const DynamicColumn& column) {
  static constexpr ColumnType kTypes[] = {ColumnType::Bool,  ColumnType::I64,    ColumnType::U64,
                                          ColumnType::F64,   ColumnType::IpAddr, ColumnType::DateTime,
                                          ColumnType::Bytes, ColumnType::Str};
  return kTypes[column.index()];
}

std::optional<StrColumn> into_str_column(DynamicColumn column) {
  if (auto* c = std::get_if<StrColumn>(&column)) return std::move(*c);
  return std::nullopt;
}

// Matches the exact variant: a string column gives nullopt here, although a StrColumn holds a
// BytesColumn inside.
std::optional<BytesColumn> into_bytes_column(DynamicColumn column) {
  if (auto* c = std::get_if<BytesColumn>(&column)) return std::move(*c);
  return std::nullopt;
}

std::optional<Column<Ipv6Addr>> into_ip_addr_column(DynamicColumn column) {
  if (auto* c = std::get_if<Column<Ipv6Addr>>(&column)) return std::move(*c);
  return std::nullopt;
}

IoResult<DynamicColumn> DynamicColumnHandle::open() const {
  auto bytes = file_slice_.read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  // Lifts a typed result into the variant, so every opener's error passes through unchanged.
  auto wrap = [](auto r) -> IoResult<DynamicColumn> {
    if (!r) return std::unexpected(r.error());
    return DynamicColumn(std::move(*r));
  };
  const uint32_t v = format_version_;
  switch (column_type_) {
    case ColumnType::I64:
      return wrap(open_column_i64(*bytes, v));
    case ColumnType::U64:
      return wrap(open_column_u64(*bytes, v));
    case ColumnType::F64:
      return wrap(open_column_f64(*bytes, v));
    case ColumnType::Bool:
      return wrap(open_column_bool(*bytes, v));
    case ColumnType::DateTime:
      return wrap(open_column_date_time(*bytes, v));
    case ColumnType::IpAddr:
      return wrap(open_column_ip_addr(*bytes, v));
    case ColumnType::Bytes:
      return wrap(open_column_bytes(*bytes, v));
    case ColumnType::Str: {
      // Strings are stored in the same form as bytes; the type code in the key is what tells them
      // apart, and the wrapper keeps that distinction.
      auto c = open_column_bytes(*bytes, v);
      if (!c) return std::unexpected(c.error());
      return DynamicColumn(StrColumn{std::move(*c)});
    }
  }
  return std::unexpected(IoError::invalid_data("Invalid data"));
}

IoResult<Column<uint64_t>> DynamicColumnHandle::open_u64_lenient() const {
  auto bytes = file_slice_.read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  switch (column_type_) {
    case ColumnType::Bytes:
    case ColumnType::Str: {
      auto c = open_column_bytes(*bytes, format_version_);
      if (!c) return std::unexpected(c.error());
      // Keeps the ordinals and drops the dictionary, so a caller needing the terms must use open()
      // instead.
      return std::move(c->term_ordinal_column);
    }
    case ColumnType::IpAddr:
      return open_column_ip_addr_as_compact_u64(*bytes, format_version_);
    default:
      // Reads the stored codes without mapping them back to the value type. An I64 column holding
      // -1 therefore shows 2^63 - 1, and range bounds must be converted with to_u64 before
      // comparing.
      return open_column_u64(*bytes, format_version_);
  }
}

// Opens the whole column to learn its dictionary's length, so this costs as much as open(). A
// string column of 1000 bytes with a 300-byte dictionary reports 700 and 300; a numeric one
// reports its full size and no dictionary.
IoResult<ColumnByteUsage> DynamicColumnHandle::space_usage() const {
  const uint64_t total = num_bytes();
  auto column = open();
  if (!column) return std::unexpected(column.error());
  const BytesColumn* bytes = std::get_if<BytesColumn>(&*column);
  if (auto* s = std::get_if<StrColumn>(&*column)) bytes = &s->bytes;
  if (bytes == nullptr) return ColumnByteUsage{total, std::nullopt};
  const uint64_t d = bytes->dictionary_num_bytes;
  if (d > total) panic("dictionary_num_bytes <= total_num_bytes");
  return ColumnByteUsage{total - d, d};
}

IoResult<ColumnarReader> ColumnarReader::open(FileSlice file) {
  // Checked before the split, which needs 20 bytes to cut off.
  if (file.len() < kColumnarFooterLen) {
    return std::unexpected(IoError::invalid_data("Damaged columnar file: shorter than its footer"));
  }
  auto [rest, footer_slice] = file.split_from_end(kColumnarFooterLen);
  auto footer = footer_slice.read_bytes();
  if (!footer) return std::unexpected(footer.error());
  uint64_t s;
  uint32_t num_rows, version, magic;
  std::memcpy(&s, footer->data(), 8);
  std::memcpy(&num_rows, footer->data() + 8, 4);
  std::memcpy(&version, footer->data() + 12, 4);
  std::memcpy(&magic, footer->data() + 16, 4);
  if (magic != kColumnarFooterMagic || (version != 1 && version != 2)) {
    return std::unexpected(IoError::invalid_data("Invalid data"));
  }
  // The length comes from the file, so it is compared before splitting. In a 120-byte file, 100
  // bytes precede the footer; a length of 30 leaves columns in 0..70 and the key table in 70..100.
  if (s > rest.len())
    return std::unexpected(IoError::invalid_data("Damaged columnar file: key table past the start"));
  auto [column_data, key_slice] = rest.split_from_end(s);
  auto keys = ColumnKeyTable::open(key_slice);
  if (!keys) return std::unexpected(keys.error());
  return ColumnarReader(std::move(*keys), std::move(column_data), num_rows, version);
}

// Requires a non-empty key, because its last byte is read as the type code; both callers check
// this first. Equal range bounds are accepted and give an empty slice.
IoResult<DynamicColumnHandle> ColumnarReader::handle(std::span<const uint8_t> key,
                                                     const ByteRange& range) const {
  const uint8_t type_code = key.back();
  auto type = column_type_from_code(type_code);
  if (!type)
    return std::unexpected(IoError::invalid_data("Unknown column code `" + std::to_string(type_code) + "`"));
  if (range.start > range.end || range.end > column_data_.len()) {
    return std::unexpected(
        IoError::invalid_data("Damaged columnar file: column range outside the column data"));
  }
  return DynamicColumnHandle(column_data_.slice(range.start, range.end), *type, format_version_);
}

IoResult<std::vector<DynamicColumnHandle>> ColumnarReader::read_columns(std::string_view column_name) const {
  // Keys are the name, a zero byte and the type code, so the bounds are the name followed by 0,
  // inclusive, and by 1, exclusive. For "ab" that is 61 62 00 up to 61 62 01, which takes in every
  // type code but leaves out "abc".
  std::vector<uint8_t> lower(column_name.begin(), column_name.end());
  lower.push_back(0);
  std::vector<uint8_t> upper = lower;
  upper.back() = 1;
  auto stream = keys_.range().ge(lower).lt(upper).into_stream();
  if (!stream) return std::unexpected(stream.error());
  std::vector<DynamicColumnHandle> handles;
  while (stream->advance()) {
    if (stream->key().empty()) return std::unexpected(IoError::invalid_data("Empty column name."));
    auto h = handle(stream->key(), stream->value());
    if (!h) return std::unexpected(h.error());
    handles.push_back(std::move(*h));
  }
  // The loop also ends when the stream fails, so without this test a damaged table would pass for
  // a shorter list.
  if (stream->error()) return std::unexpected(*stream->error());
  return handles;
}

IoResult<std::vector<std::pair<std::string, DynamicColumnHandle>>> ColumnarReader::list_columns() const {
  auto stream = keys_.range().into_stream();
  if (!stream) return std::unexpected(stream.error());
  std::vector<std::pair<std::string, DynamicColumnHandle>> columns;
  while (stream->advance()) {
    const auto key = stream->key();
    // Two bytes are the separator and the type code, which the name below is cut free of; a key of
    // just those two gives an empty name.
    if (key.size() < 2)
      return std::unexpected(IoError::invalid_data("Damaged columnar file: column key too short"));
    auto h = handle(key, stream->value());
    // One bad entry fails the whole listing rather than being left out.
    if (!h) return std::unexpected(h.error());
    columns.emplace_back(decode_lossy(key.first(key.size() - 2)), std::move(*h));
  }
  if (stream->error()) return std::unexpected(*stream->error());
  return columns;
}

}  // namespace skarnel::columnar
