/*
 * Merges several column indexes into one pending index that the serializer can read lazily. The
 * merge order either stacks the inputs one after another or names a source row for each merged
 * row. The result kind is settled first, from the input kinds and the rows still alive. After
 * that, two iterables, one for rows with values and one for start offsets, each run their own
 * RowCounts walk over the inputs, so both see the same rows in the same order. Nothing merged is
 * stored, so the inputs and the order must outlive the result.
 */
#include "skarnel/columnar/column_index/merge.h"

#include <algorithm>

#include "skarnel/common/panic.h"

namespace skarnel::columnar {

StackMergeOrder StackMergeOrder::stack(std::span<const uint32_t> row_counts) {
  StackMergeOrder order;
  uint32_t total = 0;
  // Each entry is the running total including its own input, so counts 3 and 2 give 3 and 5, and
  // the last entry is the merged row count.
  for (uint32_t n : row_counts) order.cumulative_row_counts.push_back(total += n);
  return order;
}

uint32_t MergeOrder::num_rows() const {
  if (const auto* s = stacked())
    return s->cumulative_row_counts.empty() ? 0 : s->cumulative_row_counts.back();
  return static_cast<uint32_t>(shuffled()->new_to_old_rows.size());
}

namespace {

uint32_t value_count(const ColumnIndex& index, RowId row) { return index.value_row_ids(row).len(); }

// The least kind that admits a row with n values. Callers combine kinds with std::max, which
// relies on Full < Optional < Multivalued in IndexKind.
IndexKind kind_of_count(uint32_t n) {
  return n == 0 ? IndexKind::Optional : n == 1 ? IndexKind::Full : IndexKind::Multivalued;
}

}  // namespace

// Returns the greatest kind among the inputs, or Full when there are none. With a shuffled order,
// an input that has an alive bitset is judged by its alive rows alone: a Multivalued input whose
// alive rows hold 1, 0 and 1 values counts as Optional.
IndexKind detect_index_kind(std::span<const ColumnIndex> indexes, const MergeOrder& order) {
  IndexKind kind = IndexKind::Full;
  const ShuffledMergeOrder* shuffled = order.shuffled();
  const size_t n = shuffled ? std::min(indexes.size(), shuffled->alive_bitsets.size()) : indexes.size();
  for (size_t i = 0; i < n; ++i) {
    const ColumnIndex& index = indexes[i];
    IndexKind source = index.get_index_kind();
    if (shuffled && shuffled->alive_bitsets[i]) {
      // Dropping rows from a Full input leaves one value in each remaining row, so no scan is
      // needed.
      if (source == IndexKind::Full) {
        source = IndexKind::Full;
      } else {
        const IndexKind limit = source;
        IndexKind seen = IndexKind::Full;
        for (uint32_t row : *shuffled->alive_bitsets[i]) {
          seen = std::max(seen, kind_of_count(value_count(index, row)));
          // Alive rows cannot exceed the kind of their input, so the scan ends once that kind is
          // reached.
          if (seen >= limit) break;
        }
        source = seen;
      }
    }
    kind = std::max(kind, source);
    if (kind == IndexKind::Multivalued) break;
  }
  return kind;
}

namespace {

// Walks the merged rows that hold values, with their value counts.
class RowCounts {
 public:
  RowCounts(std::span<const ColumnIndex> indexes, const MergeOrder& order)
      : indexes_(indexes), order_(order) {}
  // The next merged row with at least one value, and its count; false at the end.
  bool next(RowId& row, uint32_t& count) {
    if (const ShuffledMergeOrder* s = order_.shuffled()) {
      while (pos_ < s->new_to_old_rows.size()) {
        const InputRow in = s->new_to_old_rows[pos_];
        // The merged row number advances even for rows without values, which are skipped but still
        // take up a row.
        const RowId merged = static_cast<RowId>(pos_++);
        if (in.segment_ord >= indexes_.size()) panic("merge row order names a missing input");
        count = value_count(indexes_[in.segment_ord], in.row_id);
        if (count > 0) {
          row = merged;
          return true;
        }
      }
      return false;
    }
    const StackMergeOrder& st = *order_.stacked();
    while (source_ < indexes_.size()) {
      if (next_in_source(st, row, count)) return true;
      ++source_;
      pos_ = 0;
      rank_ = 0;
      // The next input must start with a fresh iterator; keeping the exhausted one would end that
      // input at once and lose its rows.
      rows_.reset();
    }
    return false;
  }

 private:
  // Yields the next row with values from the current input, shifted by the input's start to a
  // merged row number. False means this input is used up, not the whole walk.
  bool next_in_source(const StackMergeOrder& st, RowId& row, uint32_t& count) {
    const ColumnIndex& index = indexes_[source_];
    const uint32_t start = st.start(source_);
    switch (index.kind()) {
      case ColumnIndex::Kind::Empty:
        return false;
      case ColumnIndex::Kind::Full:
        // The row count comes from the merge order, not from the index.
        if (pos_ >= st.end(source_) - start) return false;
        row = start + static_cast<RowId>(pos_++);
        count = 1;
        return true;
      case ColumnIndex::Kind::Optional: {
        if (!rows_) rows_ = index.optional_index().iter_rows().boxed_iter();
        auto r = rows_->next();
        if (!r) return false;
        row = start + *r;
        count = 1;
        return true;
      }
      case ColumnIndex::Kind::Multivalued: {
        const MultivaluedIndex& m = index.multivalued_index();
        // Version 2 stores the list of rows with values and can walk it directly. Version 1 has
        // only offsets, so every row is visited and those with an empty range are passed over.
        if (m.is_v2()) {
          if (!rows_) rows_ = m.optional_index().iter_rows().boxed_iter();
          auto r = rows_->next();
          if (!r) return false;
          row = start + *r;
          count = m.range(*r).len();
          return true;
        }
        while (pos_ < m.num_docs()) {
          const RowId r = static_cast<RowId>(pos_++);
          count = m.range(r).len();
          if (count > 0) {
            row = start + r;
            return true;
          }
        }
        return false;
      }
    }
    return false;
  }

  std::span<const ColumnIndex> indexes_;
  const MergeOrder& order_;
  size_t source_ = 0;
  uint64_t pos_ = 0;
  uint32_t rank_ = 0;
  std::unique_ptr<ValueIter<RowId>> rows_;
};

class MergedRows final : public Iterable<RowId> {
 public:
  MergedRows(std::span<const ColumnIndex> indexes, const MergeOrder& order, bool allow_multivalued)
      : indexes_(indexes), order_(order), allow_multivalued_(allow_multivalued) {}
  std::unique_ptr<ValueIter<RowId>> boxed_iter() const override {
    class It final : public ValueIter<RowId> {
     public:
      // The iterator keeps a reference to its MergedRows, which must therefore outlive it.
      It(const MergedRows& m) : walk_(m.indexes_, m.order_), owner_(m) {}
      std::optional<RowId> next() override {
        RowId row;
        uint32_t count;
        if (!walk_.next(row, count)) return std::nullopt;
        // Stacked Full and Optional inputs always report a count of 1, so only a Multivalued input
        // can get here, and detect_index_kind gives Multivalued for such a stack.
        if (!owner_.allow_multivalued_ && count > 1 && owner_.order_.stacked()) {
          panic("No multivalued index is allowed when stacking column index");
        }
        return row;
      }

     private:
      RowCounts walk_;
      const MergedRows& owner_;
    };
    return std::make_unique<It>(*this);
  }

 private:
  std::span<const ColumnIndex> indexes_;
  const MergeOrder& order_;
  bool allow_multivalued_;
};

// Yields 0 and then the running value total after each row with values: counts 2 and 1 give 0, 2,
// 3. That is one entry more than MergedRows yields, as the multivalued layout needs.
class MergedStartOffsets final : public Iterable<RowId> {
 public:
  MergedStartOffsets(std::span<const ColumnIndex> indexes, const MergeOrder& order)
      : indexes_(indexes), order_(order) {}
  std::unique_ptr<ValueIter<RowId>> boxed_iter() const override {
    class It final : public ValueIter<RowId> {
     public:
      It(std::span<const ColumnIndex> indexes, const MergeOrder& order) : walk_(indexes, order) {}
      std::optional<RowId> next() override {
        if (!started_) {
          started_ = true;
          return 0;
        }
        RowId row;
        uint32_t count;
        if (!walk_.next(row, count)) return std::nullopt;
        total_ += count;
        return total_;
      }

     private:
      RowCounts walk_;
      bool started_ = false;
      uint32_t total_ = 0;
    };
    return std::make_unique<It>(indexes_, order_);
  }

 private:
  std::span<const ColumnIndex> indexes_;
  const MergeOrder& order_;
};

// Owns the two iterables that pending_ points to, so the pending index is valid only as long as
// this object lives at the same address.
class MergedIndexImpl final : public MergedColumnIndex {
 public:
  MergedIndexImpl(std::span<const ColumnIndex> indexes, const MergeOrder& order, IndexKind kind)
      : rows_(indexes, order, kind == IndexKind::Multivalued), offsets_(indexes, order) {
    pending_.kind = kind;
    pending_.non_null_row_ids = &rows_;
    pending_.num_rows = order.num_rows();
    // Both the optional and the multivalued fields are filled for every kind; the serializer reads
    // the ones that match pending_.kind.
    pending_.multivalued = {&rows_, order.num_rows(), &offsets_};
  }

 private:
  MergedRows rows_;
  MergedStartOffsets offsets_;
};

}  // namespace

std::unique_ptr<MergedColumnIndex> merge_column_index(std::span<const ColumnIndex> indexes,
                                                      const MergeOrder& order) {
  // Only the kind is computed here; rows and offsets are produced when the serializer iterates.
  return std::make_unique<MergedIndexImpl>(indexes, order, detect_index_kind(indexes, order));
}

}  // namespace skarnel::columnar
