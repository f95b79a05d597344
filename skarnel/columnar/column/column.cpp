/*
 * Writes a column as its index, then its values, then the index length in four bytes, and opens
 * one by reading that length first to find where the two parts meet. Numeric and 128-bit address
 * columns share this layout and the opening path, and differ in the function that loads the
 * values. On opening, the values are loaded before the index, because their count is needed to
 * check it.
 */
#include "skarnel/columnar/column/column.h"

#include <cstring>
#include <string>

namespace skarnel::columnar {
namespace {

// Copies the integer's bytes as they lie in memory; `split_column` reads the length back the same
// way.
IoResult<void> write_u32(uint32_t v, Write& out) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  return out.write_all(b);
}

struct ColumnParts {
  SlabRef index;
  SlabRef values;
};

// In a column of 100 bytes whose trailer says 30, the index is bytes 0 to 30 and the values are
// bytes 30 to 96. Either part may be empty. The length test has to come first, since the unsigned
// `len() - 4` would wrap around on anything shorter.
IoResult<ColumnParts> split_column(const SlabRef& bytes) {
  if (bytes.len() < 4) return std::unexpected(IoError::invalid_data("Damaged column: shorter than 4 bytes"));
  uint32_t l;
  std::memcpy(&l, bytes.data() + bytes.len() - 4, 4);
  if (l > bytes.len() - 4) {
    return std::unexpected(IoError::invalid_data("Damaged column: index length " + std::to_string(l) +
                                                 " past the column of " + std::to_string(bytes.len()) +
                                                 " bytes"));
  }
  return ColumnParts{bytes.slice(0, l), bytes.slice(l, bytes.len() - 4)};
}

// Index and values must agree on the number of values, so no position leads outside the values.
IoResult<ColumnIndex> open_index_for(SlabRef bytes, uint32_t format_version, uint32_t num_vals) {
  auto index = open_column_index(std::move(bytes), format_version);
  if (!index) return index;
  bool agrees = true;
  switch (index->kind()) {
    case ColumnIndex::Kind::Full:
      // A full index has exactly one value per row, so it is built anew from the number of values
      // and there is no second count to compare.
      return ColumnIndex::full(num_vals);
    case ColumnIndex::Kind::Optional:
      agrees = index->optional_index().num_non_null_rows() == num_vals;
      break;
    case ColumnIndex::Kind::Multivalued:
      agrees = index->multivalued_index().num_values() == num_vals;
      break;
    case ColumnIndex::Kind::Empty:
      break;
  }
  if (!agrees) {
    return std::unexpected(IoError::invalid_data("Damaged column: the index does not match the " +
                                                 std::to_string(num_vals) + " values"));
  }
  return index;
}

template <class T, class Load>
IoResult<Column<T>> open_with(SlabRef bytes, uint32_t format_version, Load load) {
  auto parts = split_column(bytes);
  if (!parts) return std::unexpected(parts.error());
  // The loader is passed in so that each value encoding can reuse the split and the index check;
  // it must return a pointer-like result that offers `num_vals()`.
  auto values = load(std::move(parts->values));
  if (!values) return std::unexpected(values.error());
  auto index = open_index_for(std::move(parts->index), format_version, (*values)->num_vals());
  if (!index) return std::unexpected(index.error());
  return Column<T>{std::move(*index), std::move(*values)};
}

}  // namespace

// The length goes last because it is known only once the index has been written, which lets the
// column be produced in one forward pass. A failure part way leaves the bytes already written in
// `out`.
IoResult<void> serialize_column(const PendingColumnIndex& index, const Iterable<uint64_t>& codes,
                                std::span<const CodecType> codecs, Write& out) {
  auto l = serialize_column_index(index, out);
  if (!l) return std::unexpected(l.error());
  if (auto r = serialize_u64_based_column_values<uint64_t>(codes, codecs, out); !r) return r;
  return write_u32(*l, out);
}

IoResult<void> serialize_column_ip_addr(const PendingColumnIndex& index, const Iterable<Ipv6Addr>& values,
                                        Write& out) {
  auto l = serialize_column_index(index, out);
  if (!l) return std::unexpected(l.error());
  // Differs from `serialize_column` only in the value encoding, so the trailer and the split on
  // opening are the same.
  if (auto r = serialize_u128_based_column_values(values, out); !r) return r;
  return write_u32(*l, out);
}

template <class T>
IoResult<Column<T>> open_column(SlabRef bytes, uint32_t format_version) {
  return open_with<T>(std::move(bytes), format_version,
                      [](SlabRef v) { return load_u64_based_column_values<T>(std::move(v)); });
}

// The template body lives in this source file, so other files can link only against the types
// instantiated here. A new value type needs its own line.
template IoResult<Column<uint64_t>> open_column<uint64_t>(SlabRef, uint32_t);
template IoResult<Column<int64_t>> open_column<int64_t>(SlabRef, uint32_t);
template IoResult<Column<double>> open_column<double>(SlabRef, uint32_t);
template IoResult<Column<bool>> open_column<bool>(SlabRef, uint32_t);
template IoResult<Column<DateTime>> open_column<DateTime>(SlabRef, uint32_t);

IoResult<Column<Ipv6Addr>> open_column_ip_addr(SlabRef bytes, uint32_t format_version) {
  return open_with<Ipv6Addr>(std::move(bytes), format_version,
                             [](SlabRef v) { return load_u128_based_column_values(std::move(v)); });
}

// Opens the same layout as `open_column_ip_addr`, with the same checks, but yields the compact
// 64-bit codes in place of the addresses. The codes are not addresses and must not be read as
// such.
IoResult<Column<uint64_t>> open_column_ip_addr_as_compact_u64(SlabRef bytes, uint32_t format_version) {
  return open_with<uint64_t>(std::move(bytes), format_version,
                             [](SlabRef v) { return load_u128_compact_codes(std::move(v)); });
}

}  // namespace skarnel::columnar
