/*
 * Merges dictionary-encoded columns by walking the inputs' sorted term streams together, giving
 * each kept term the next merged ordinal, and then replaying the inputs' ordinals through that
 * renumbering. Both entry points begin with a zeroed table whose construction also checks the
 * stored ordinals, while the walk checks the ordinals the streams report, so lookups land inside
 * the table. merge_term_ordinals stops at the table; merge_bytes_or_str_columns writes the
 * dictionary during the walk, which must therefore end before the ordinals are written.
 */
#include "skarnel/columnar/dictionary/merge.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::columnar {
namespace {

using Streamer = sstable::SSTableStreamer<sstable::SSTableNoValueReader>;

// The k-way merge of the inputs' term streams: one distinct term per step, in byte order, with
// every (input, term ordinal) that holds it, in input order.
class TermStreamMerger {
 public:
  // Slots stay parallel to `inputs`: an absent input gets an empty stream and a count of 0. All
  // slots start out in current_, so the first advance() loads a key from each stream.
  static IoResult<TermStreamMerger> open(std::span<const BytesColumn* const> inputs,
                                         std::optional<size_t>* damaged) {
    TermStreamMerger m;
    for (const BytesColumn* in : inputs) {
      m.num_terms_.push_back(in ? in->num_terms() : 0);
      if (in == nullptr) {
        m.streams_.emplace_back();
        continue;
      }
      auto s = in->dictionary->range().into_stream();
      // This input's stream is not pushed yet, so the size of streams_ is its slot.
      if (!s) return fail(m.streams_.size(), s.error(), damaged);
      m.streams_.emplace_back(std::move(*s));
    }
    m.active_.assign(m.streams_.size(), false);
    m.seen_.assign(m.streams_.size(), 0);
    for (size_t i = 0; i < m.streams_.size(); ++i) m.current_.push_back(i);
    return m;
  }

  // A stream whose keys do not increase, or whose ordinals pass its dictionary's term count, is
  // damaged: its slot goes to `damaged`.
  IoResult<bool> advance(std::optional<size_t>* damaged) {
    // Only the streams that gave the previous key move on; the others still hold a key that has
    // not been taken. For streams {a, c} and {b, c} the steps give a from slot 0, b from slot 1, c
    // from both, and then false.
    for (size_t i : current_) {
      active_[i] = streams_[i] && streams_[i]->advance();
      if (!active_[i] && streams_[i] && streams_[i]->error()) return fail(i, *streams_[i]->error(), damaged);
      if (!active_[i]) {
        // Terms the stream never gave would keep merged ordinal 0.
        if (streams_[i] && seen_[i] != num_terms_[i]) {
          return fail(i,
                      IoError::invalid_data(fmt::format("dictionary holds {} terms, its header says {}",
                                                        seen_[i], num_terms_[i])),
                      damaged);
        }
        continue;
      }
      ++seen_[i];
      const auto key = streams_[i]->key();
      // Past the first step, a stream that moves has just given last_ itself, so its next key must
      // be strictly greater; a repeated key fails here too.
      if (emitted_any_ && !std::lexicographical_compare(last_.begin(), last_.end(), key.begin(), key.end())) {
        return fail(i, IoError::invalid_data("dictionary keys are not increasing"), damaged);
      }
      // Callers use this ordinal to index a remap row of num_terms_ entries, so it has to be in
      // range before the step is reported.
      if (streams_[i]->term_ord() >= num_terms_[i]) {
        return fail(i,
                    IoError::invalid_data(fmt::format("term ordinal {} of a dictionary of {} terms",
                                                      streams_[i]->term_ord(), num_terms_[i])),
                    damaged);
      }
    }
    current_.clear();
    std::span<const uint8_t> min;
    for (size_t i = 0; i < streams_.size(); ++i) {
      if (!active_[i]) continue;
      const auto key = streams_[i]->key();
      // A smaller key restarts the list and an equal one joins it. Because slots are scanned
      // upwards, the matches end up in input order.
      if (current_.empty() || std::lexicographical_compare(key.begin(), key.end(), min.begin(), min.end())) {
        current_.assign(1, i);
        min = key;
      } else if (std::equal(key.begin(), key.end(), min.begin(), min.end())) {
        current_.push_back(i);
      }
    }
    if (current_.empty()) return false;
    // Copied, because `min` only views a stream's current key and that stream moves in the next
    // call.
    last_.assign(min.begin(), min.end());
    emitted_any_ = true;
    return true;
  }

  // Valid only after advance() returned true; at the end of the walk current_ is empty.
  std::span<const uint8_t> key() const { return streams_[current_[0]]->key(); }
  const std::vector<size_t>& matching_inputs() const { return current_; }
  uint64_t term_ord(size_t input) const { return streams_[input]->term_ord(); }

 private:
  static std::unexpected<IoError> fail(size_t input, IoError e, std::optional<size_t>* damaged) {
    if (damaged) *damaged = input;
    return std::unexpected(std::move(e));
  }

  std::vector<std::optional<Streamer>> streams_;
  std::vector<uint64_t> num_terms_;
  std::vector<uint64_t> seen_;  // terms given so far, per stream
  std::vector<bool> active_;
  std::vector<size_t> current_;
  std::vector<uint8_t> last_;  // the key of the previous step
  bool emitted_any_ = false;
};

// Every term takes at least one byte of its dictionary, so a larger count is damage (and would
// be allocated here).
IoResult<TermOrdRemap> zero_remap(std::span<const BytesColumn* const> inputs,
                                  std::optional<size_t>* damaged) {
  // One row is added per input, absent ones included, so remap.size() is the slot being checked
  // when an error is reported.
  TermOrdRemap remap;
  for (const BytesColumn* in : inputs) {
    if (in && in->num_terms() > in->dictionary_num_bytes) {
      if (damaged) *damaged = remap.size();
      return std::unexpected(IoError::invalid_data(
          fmt::format("dictionary of {} bytes claims {} terms", in->dictionary_num_bytes, in->num_terms())));
    }
    // An ordinal beyond the dictionary has no merged ordinal to go to.
    if (in) {
      const auto& values = *in->term_ordinal_column.values;
      // Ordinals are read in blocks of 1024 with a shorter last one: 2500 values are read as 1024,
      // 1024 and 452.
      std::vector<uint64_t> chunk(1024);
      for (uint32_t start = 0; start < values.num_vals(); start += chunk.size()) {
        const size_t n = std::min<size_t>(chunk.size(), values.num_vals() - start);
        values.get_range(start, std::span(chunk).first(n));
        for (size_t k = 0; k < n; ++k) {
          if (chunk[k] >= in->num_terms()) {
            if (damaged) *damaged = remap.size();
            return std::unexpected(IoError::invalid_data(
                fmt::format("term ordinal {} of a dictionary of {} terms", chunk[k], in->num_terms())));
          }
        }
      }
    }
    remap.emplace_back(in ? in->num_terms() : 0, 0);
  }
  return remap;
}

// The merged term ordinals in merged value order; re-iterable.
class RemappedTermOrds final : public Iterable<uint64_t> {
 public:
  // Keeps references to the remap and the order and a view of the inputs, so all three must
  // outlive this object and its iterators, and the remap must be complete before iteration starts.
  RemappedTermOrds(std::span<const BytesColumn* const> inputs, const TermOrdRemap& remap,
                   const MergeOrder& order)
      : inputs_(inputs), remap_(remap), order_(order) {}
  std::unique_ptr<ValueIter<uint64_t>> boxed_iter() const override {
    class It final : public ValueIter<uint64_t> {
     public:
      explicit It(const RemappedTermOrds& o) : o_(o) {}
      std::optional<uint64_t> next() override {
        while (true) {
          // SIZE_MAX means no unit has been entered yet. A unit may hold no values, so the loop
          // keeps stepping until one does or none are left.
          if (input_ != SIZE_MAX && pos_ < end_) {
            const uint64_t t = o_.inputs_[input_]->term_ordinal_column.values->get_val(pos_++);
            const auto& map = o_.remap_[input_];
            if (t >= map.size()) panic("term ordinal beyond its input's remap");  // checked before
            return map[t];
          }
          if (!step()) return std::nullopt;
        }
      }

     private:
      // Moves to the next unit (input in a stacked merge, merged row in a shuffled one).
      bool step() {
        if (const ShuffledMergeOrder* s = o_.order_.shuffled()) {
          if (row_ >= s->new_to_old_rows.size()) return false;
          const InputRow in = s->new_to_old_rows[row_++];
          if (in.segment_ord >= o_.inputs_.size()) panic("merge row order names a missing input");
          input_ = in.segment_ord;
          // A row from an input without this column adds no values; the empty range sends next()
          // on to the following row.
          if (o_.inputs_[input_] == nullptr) {
            pos_ = end_ = 0;
            return true;
          }
          // The column index turns the row into its range of value positions, which is empty for a
          // row without a value and longer than one for a row with several.
          const PositionRange r = o_.inputs_[input_]->term_ordinal_column.index.value_row_ids(in.row_id);
          pos_ = r.start;
          end_ = r.end;
          return true;
        }
        // A stacked merge keeps each input's values in their stored order, so whole inputs are
        // read through without consulting the index.
        input_ = input_ == SIZE_MAX ? 0 : input_ + 1;
        if (input_ >= o_.inputs_.size()) return false;
        pos_ = 0;
        end_ = o_.inputs_[input_] ? o_.inputs_[input_]->term_ordinal_column.values->num_vals() : 0;
        return true;
      }
      const RemappedTermOrds& o_;
      size_t input_ = SIZE_MAX;
      size_t row_ = 0;
      uint32_t pos_ = 0;
      uint32_t end_ = 0;
    };
    return std::make_unique<It>(*this);
  }

 private:
  std::span<const BytesColumn* const> inputs_;
  const TermOrdRemap& remap_;
  const MergeOrder& order_;
};

}  // namespace

// Inputs {a, c} and {b, c} have the union a, b, c, so the result is {{0, 2}, {1, 2}}.
IoResult<TermOrdRemap> merge_term_ordinals(std::span<const BytesColumn* const> inputs,
                                           std::optional<size_t>* damaged) {
  auto zero = zero_remap(inputs, damaged);
  if (!zero) return std::unexpected(zero.error());
  TermOrdRemap remap = std::move(*zero);
  auto merger = TermStreamMerger::open(inputs, damaged);
  if (!merger) return std::unexpected(merger.error());
  uint64_t next = 0;
  while (true) {
    auto more = merger->advance(damaged);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    for (size_t i : merger->matching_inputs()) remap[i][merger->term_ord(i)] = next;
    ++next;
  }
  return remap;
}

IoResult<void> merge_bytes_or_str_columns(const PendingColumnIndex& index,
                                          std::span<const BytesColumn* const> inputs, const MergeOrder& order,
                                          Write& out, std::optional<size_t>* damaged) {
  // Only the dictionary goes through this wrapper; the ordinal column is written straight to
  // `out`, so the count is the dictionary's length alone.
  CountingWriter counting(out);
  sstable::SSTableWriter<sstable::SSTableNoValueWriter> writer(counting);
  auto zero = zero_remap(inputs, damaged);
  if (!zero) return std::unexpected(zero.error());
  TermOrdRemap remap = std::move(*zero);
  auto merger = TermStreamMerger::open(inputs, damaged);
  if (!merger) return std::unexpected(merger.error());
  // Per input, the term ordinals used by rows that survive. An unset entry means the input is
  // absent or has no deletions, and then its terms are all kept.
  std::vector<std::optional<BitSet>> used(inputs.size());
  if (const ShuffledMergeOrder* s = order.shuffled()) {
    if (s->alive_bitsets.size() != inputs.size()) panic("alive bitsets and inputs differ in number");
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!inputs[i] || !s->alive_bitsets[i]) continue;
      const BytesColumn& in = *inputs[i];
      BitSet set = BitSet::with_max_value(static_cast<uint32_t>(in.num_terms()));
      for (uint32_t row : *s->alive_bitsets[i]) {
        const PositionRange r = in.term_ordinal_column.index.value_row_ids(row);
        for (uint32_t p = r.start; p < r.end; ++p) {
          const uint64_t t = in.term_ordinal_column.values->get_val(p);
          if (t < in.num_terms()) set.insert(static_cast<uint32_t>(t));
        }
      }
      used[i] = std::move(set);
    }
  }
  uint64_t next = 0;
  while (true) {
    auto more = merger->advance(damaged);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    bool survives = true;
    // One surviving use is enough: a term used only by deleted rows of one input stays if another
    // matching input has no deletions.
    if (order.shuffled()) {
      survives =
          std::any_of(merger->matching_inputs().begin(), merger->matching_inputs().end(), [&](size_t i) {
            return !used[i] || used[i]->contains(static_cast<uint32_t>(merger->term_ord(i)));
          });
    }
    // A dropped term takes no ordinal, so numbering stays dense: with b dropped from a, b, c, term
    // c becomes 1. Its remap entries stay 0, so the merge order must not name rows that the
    // bitsets mark as deleted; their values would come out as the first term.
    if (!survives) continue;
    if (auto r = writer.insert(merger->key()); !r) return r;
    for (size_t i : merger->matching_inputs()) remap[i][merger->term_ord(i)] = next;
    ++next;
  }
  // The table must be finished before its length is read, as finishing can still write bytes.
  if (auto r = writer.finish(); !r) return r;
  const uint64_t dictionary_num_bytes = counting.written();
  // The trailing length field has 32 bits. The dictionary has already gone to `out` by now, so a
  // failure here leaves partial output behind.
  if (dictionary_num_bytes > UINT32_MAX) {
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, std::nullopt, std::string(kMergedDictionaryTooLarge)});
  }
  RemappedTermOrds ords(inputs, remap, order);
  if (auto r = serialize_column(index, ords, kColumnCodecs, out); !r) return r;
  // The length comes last because open_column_bytes starts from the end of the column to find
  // where the dictionary stops.
  const uint32_t d = static_cast<uint32_t>(dictionary_num_bytes);
  uint8_t b[4];
  std::memcpy(b, &d, 4);
  return out.write_all(b);
}

}  // namespace skarnel::columnar
