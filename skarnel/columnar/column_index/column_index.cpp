/*
 * Writes a column index behind its kind byte, opens it again and answers row and position queries
 * on it. The opener picks the form from the kind byte, and from then on the queries switch on the
 * in-memory kind. Empty and Full are computed from the row number and num_docs_ alone, while
 * Optional and Multivalued forward to the index object they hold. Empty exists only in memory and
 * is never produced by the opener.
 */
#include "skarnel/columnar/column_index/column_index.h"

namespace skarnel::columnar {

IoResult<uint32_t> serialize_column_index(const PendingColumnIndex& index, Write& out) {
  CountingWriter counting(out);
  const uint8_t code = static_cast<uint8_t>(index.kind);
  if (auto r = counting.write_all({&code, 1}); !r) return std::unexpected(r.error());
  IoResult<void> r;
  if (index.kind == IndexKind::Optional) {
    r = serialize_optional_index(*index.non_null_row_ids, index.num_rows, counting);
  } else if (index.kind == IndexKind::Multivalued) {
    // A Full index takes neither branch, so r keeps its default success and only the kind byte is
    // written.
    r = serialize_multivalued_index(index.multivalued, counting);
  }
  if (!r) return std::unexpected(r.error());
  return static_cast<uint32_t>(counting.written());
}

ColumnIndex ColumnIndex::empty(uint32_t num_docs) {
  ColumnIndex c;
  c.kind_ = Kind::Empty;
  c.num_docs_ = num_docs;
  return c;
}

ColumnIndex ColumnIndex::full(uint32_t num_docs) {
  ColumnIndex c;
  c.kind_ = Kind::Full;
  c.num_docs_ = num_docs;
  return c;
}

// num_docs_ stays 0 here, as in multivalued(); num_docs() asks the held index instead.
ColumnIndex ColumnIndex::optional(OptionalIndex index) {
  ColumnIndex c;
  c.kind_ = Kind::Optional;
  c.optional_ = std::move(index);
  return c;
}

ColumnIndex ColumnIndex::multivalued(MultivaluedIndex index) {
  ColumnIndex c;
  c.kind_ = Kind::Multivalued;
  c.multivalued_ = std::move(index);
  return c;
}

IndexKind ColumnIndex::get_index_kind() const {
  switch (kind_) {
    case Kind::Empty:
      // IndexKind has no Empty. With no rows nothing lacks a value, so Full fits and cannot raise
      // the kind of a merge; with rows, all of them lack one, which is Optional.
      return num_docs_ == 0 ? IndexKind::Full : IndexKind::Optional;
    case Kind::Full:
      return IndexKind::Full;
    case Kind::Optional:
      return IndexKind::Optional;
    case Kind::Multivalued:
      return IndexKind::Multivalued;
  }
  return IndexKind::Full;
}

uint32_t ColumnIndex::num_docs() const {
  switch (kind_) {
    case Kind::Empty:
    case Kind::Full:
      return num_docs_;
    case Kind::Optional:
      return optional_->num_docs();
    case Kind::Multivalued:
      return multivalued_->num_docs();
  }
  return 0;
}

bool ColumnIndex::has_value(RowId row) const {
  switch (kind_) {
    case Kind::Empty:
      return false;
    case Kind::Full:
      return true;
    case Kind::Optional:
      return optional_->contains(row);
    case Kind::Multivalued:
      return !multivalued_->range(row).empty();
  }
  return false;
}

PositionRange ColumnIndex::value_row_ids(RowId row) const {
  switch (kind_) {
    case Kind::Empty:
      return {};
    case Kind::Full:
      return {row, row + 1};
    case Kind::Optional: {
      // The rank of a row among those with a value is its position: with rows 1, 5 and 9, row 5
      // gives 1..2.
      auto k = optional_->rank_if_exists(row);
      if (!k) return {};
      return {*k, *k + 1};
    }
    case Kind::Multivalued:
      return multivalued_->range(row);
  }
  return {};
}

PositionRange ColumnIndex::docid_range_to_rowids(RowId a, RowId b) const {
  switch (kind_) {
    case Kind::Empty:
      return {};
    case Kind::Full:
      return a < b ? PositionRange{a, b} : PositionRange{};
    case Kind::Optional: {
      // rank counts the rows with a value below its argument, so the range is half-open. With rows
      // 1, 5 and 9, the call (2, 9) gives 1..2, row 5 alone.
      PositionRange r{optional_->rank(a), optional_->rank(b)};
      return r.empty() ? PositionRange{} : r;
    }
    case Kind::Multivalued:
      return multivalued_->docid_range_to_rowids(a, b);
  }
  return {};
}

void ColumnIndex::select_batch_in_place(RowId docid_start, std::vector<uint32_t>& positions) const {
  switch (kind_) {
    case Kind::Empty:
      positions.clear();
      return;
    case Kind::Full:
      // Positions equal rows here, so the batch is already right.
      return;
    case Kind::Optional:
      optional_->select_batch(positions);
      return;
    case Kind::Multivalued:
      // Several positions can belong to one row, so this batch may shrink; the Optional form maps
      // one to one and needs no docid_start.
      multivalued_->select_batch_in_place(docid_start, positions);
      return;
  }
}

IoResult<ColumnIndex> open_column_index(SlabRef bytes, uint32_t format_version) {
  if (bytes.is_empty()) return std::unexpected(IoError::unexpected_eof(std::string(kEmptyColumnIndex)));
  const uint8_t code = bytes[0];
  SlabRef rest = bytes.slice_from(1);
  switch (code) {
    case 0:
      // Bytes after the kind byte are ignored for this kind.
      return ColumnIndex::full(0);
    case 1: {
      auto o = OptionalIndex::open(std::move(rest));
      if (!o) return std::unexpected(o.error());
      return ColumnIndex::optional(std::move(*o));
    }
    case 2: {
      auto m = MultivaluedIndex::open(std::move(rest), format_version);
      if (!m) return std::unexpected(m.error());
      return ColumnIndex::multivalued(std::move(*m));
    }
    default:
      return std::unexpected(IoError::invalid_data("Invalid data"));
  }
}

}  // namespace skarnel::columnar
