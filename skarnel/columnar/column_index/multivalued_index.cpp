/*
 * Writes, opens and queries the link between rows and the positions of their values. Opening
 * reduces both layouts to one column of start offsets; in the newer one an optional index in front
 * turns a row into its rank k among the rows with values, and in the older one the row itself is
 * k. Row lookups then read offsets k and k + 1, while the batch call goes from positions back to
 * rows by walking the offsets forward.
 */
#include "skarnel/columnar/column_index/multivalued_index.h"

#include <cstring>

#include "skarnel/columnar/column_index/column_index.h"
#include "skarnel/common/panic.h"

namespace skarnel::columnar {

IoResult<void> serialize_multivalued_index(const PendingMultivaluedIndex& index, Write& out) {
  CountingWriter counting(out);
  if (auto r = serialize_optional_index(*index.doc_ids_with_values, index.num_rows, counting); !r) return r;
  // Taken before the offsets go straight to out, so c counts just the optional index; open needs
  // it to split the two parts.
  const uint32_t c = static_cast<uint32_t>(counting.written());
  if (auto r = serialize_u64_based_column_values<RowId>(*index.start_offsets, kStartOffsetCodecs, out); !r)
    return r;
  uint8_t len[4];
  std::memcpy(len, &c, 4);
  return out.write_all(len);
}

IoResult<MultivaluedIndex> MultivaluedIndex::open(SlabRef bytes, uint32_t format_version) {
  MultivaluedIndex index;
  if (format_version == 1) {
    auto offsets = load_u64_based_column_values<RowId>(bytes);
    if (!offsets) return std::unexpected(offsets.error());
    // At least the total must be there, or num_offsets_ - 1 below would wrap.
    if ((*offsets)->num_vals() == 0) {
      return std::unexpected(IoError::invalid_data("Damaged multivalued index: no start offsets"));
    }
    index.start_offsets_ = std::move(*offsets);
  } else {
    if (bytes.len() < 4)
      return std::unexpected(IoError::invalid_data("Damaged multivalued index: shorter than 4 bytes"));
    uint32_t c;
    std::memcpy(&c, bytes.data() + bytes.len() - 4, 4);
    if (c > bytes.len() - 4) {
      return std::unexpected(
          IoError::invalid_data("Damaged multivalued index: optional index length past the end"));
    }
    auto optional = OptionalIndex::open(bytes.slice(0, c));
    if (!optional) return std::unexpected(optional.error());
    auto offsets = load_u64_based_column_values<RowId>(bytes.slice(c, bytes.len() - 4));
    if (!offsets) return std::unexpected(offsets.error());
    // With n rows holding values there must be n + 1 offsets, so offset(k + 1) stays in range for
    // each rank k.
    if ((*offsets)->num_vals() != uint64_t{optional->num_non_null_rows()} + 1) {
      return std::unexpected(IoError::invalid_data(
          "Damaged multivalued index: start offsets do not match the rows with values"));
    }
    index.optional_ = std::move(*optional);
    index.start_offsets_ = std::move(*offsets);
  }
  index.num_offsets_ = index.start_offsets_->num_vals();
  index.num_values_ = index.start_offsets_->get_val(index.num_offsets_ - 1);
  return index;
}

uint32_t MultivaluedIndex::num_docs() const { return optional_ ? optional_->num_docs() : num_offsets_ - 1; }

uint32_t MultivaluedIndex::offset(uint32_t k) const {
  // Damaged offsets may exceed the total; positions never go past it.
  return std::min(start_offsets_->get_val(k), num_values_);
}

PositionRange MultivaluedIndex::range(RowId row) const {
  uint32_t k;
  if (optional_) {
    auto rank = optional_->rank_if_exists(row);
    if (!rank) return {};
    k = *rank;
  } else {
    if (row >= num_offsets_ - 1) return {};
    k = row;
  }
  // With offsets 0, 2, 5, k = 1 gives 2..5. Offsets that fall instead of rising give the plain
  // 0..0.
  PositionRange r{offset(k), offset(k + 1)};
  return r.empty() ? PositionRange{} : r;
}

PositionRange MultivaluedIndex::docid_range_to_rowids(RowId a, RowId b) const {
  uint32_t ka;
  uint32_t kb;
  if (optional_) {
    // A row without a value has the rank of the next row that has one, so gaps at either end add
    // no positions.
    ka = optional_->rank(a);
    kb = optional_->rank(b);
  } else {
    ka = std::min(a, num_offsets_ - 1);
    kb = std::min(b, num_offsets_ - 1);
  }
  PositionRange r{offset(ka), offset(kb)};
  return r.empty() ? PositionRange{} : r;
}

void MultivaluedIndex::select_batch_in_place(RowId docid_start, std::vector<uint32_t>& ranks) const {
  if (ranks.empty()) return;
  uint32_t cur = optional_ ? optional_->rank(docid_start) : docid_start;
  if (optional_) {
    if (cur > ranks[0]) panic("assertion failed: cur_pos_in_idx <= ranks[0]");
  } else if (cur >= num_offsets_ || offset(cur) > ranks[0]) {
    panic("assertion failed: self.start_index_column.get_val(docid_start) <= ranks[0]");
  }
  // Compacts in place: at most one entry is written per entry read, so write never overtakes i.
  // With offsets 0, 2, 5, positions 0, 1, 3 give k = 0, 0, 1 and leave 0, 1.
  size_t write = 0;
  for (size_t i = 0; i < ranks.size(); ++i) {
    const uint32_t p = ranks[i];
    while (cur + 1 < num_offsets_ && p >= offset(cur + 1)) ++cur;
    if (write == 0 || ranks[write - 1] != cur) ranks[write++] = cur;
  }
  ranks.resize(write);
  // What is left are ranks among the rows with values, ascending as select_batch needs; without an
  // optional index they already are rows.
  if (optional_) optional_->select_batch(ranks);
}

}  // namespace skarnel::columnar
