/*
 * Turns delta-coded entries back into full keys and stops at the bounds. With a lower bound, the
 * first advance() compares entries without rebuilding them until one passes; later calls extend
 * the previous key in key_. Both paths draw entries through next_entry, which counts ordinals and
 * records errors, and done_ keeps an ended stream ended.
 */
#include "skarnel/sstable/streamer.h"

#include "skarnel/sstable/keys.h"

namespace skarnel::sstable {
template <class VR>
SSTableStreamer<VR>::SSTableStreamer(SlabRef blocks, uint64_t first_ordinal, KeyBound lower, KeyBound upper)
    : reader_(std::move(blocks)),
      lower_(std::move(lower)),
      upper_(std::move(upper)),
      passed_lower_(lower_.kind == BoundKind::Unbounded) {
  key_.reserve(100);
  // term_ord_ holds the ordinal of the entry before the next one: a first ordinal of 500 stores
  // 499. Nothing precedes ordinal 0, so it then stays empty and next_entry starts at 0.
  if (first_ordinal > 0) term_ord_ = first_ordinal - 1;
}

template <class VR>
bool SSTableStreamer<VR>::next_entry() {
  auto more = reader_.advance();
  if (!more) error_ = more.error();
  if (!more || !*more) {
    done_ = true;
    return false;
  }
  term_ord_ = term_ord_ ? *term_ord_ + 1 : 0;
  return true;
}

template <class VR>
bool SSTableStreamer<VR>::below_upper(int cmp) const {
  switch (upper_.kind) {
    case BoundKind::Unbounded:
      return true;
    case BoundKind::Included:
      return cmp <= 0;
    case BoundKind::Excluded:
      return cmp < 0;
  }
  return false;
}

template <class VR>
bool SSTableStreamer<VR>::skip_to_lower_bound() {
  const std::span<const uint8_t> lower = lower_.key;
  size_t matched = 0;
  size_t previous_len = 0;  // keys are not rebuilt while skipping; their lengths are tracked
  for (;;) {
    if (!next_entry()) return false;
    const uint64_t keep = reader_.keep();
    if (keep > previous_len) {
      error_ = keep_past_previous_key();
      done_ = true;
      return false;
    }
    previous_len = keep + reader_.suffix().size();
    const int cmp = compare_entry(keep, reader_.suffix(), lower, matched);
    if (lower_.kind == BoundKind::Included ? cmp >= 0 : cmp > 0) break;
  }
  passed_lower_ = true;
  // Not below the bound: its first keep bytes are those of the bound.
  const size_t keep = reader_.keep();
  // An entry that keeps more than the matched bytes compares as below, so here keep cannot exceed
  // the bound's length. With bound "abd" after key "abc", an entry keeping 2 and adding "e" gives
  // "abe".
  key_.assign(lower.begin(), lower.begin() + keep);
  key_.insert(key_.end(), reader_.suffix().begin(), reader_.suffix().end());
  // Skipped keys were never compared with the upper bound, so the whole key is compared once to
  // set upper_matched_ for the incremental comparisons that follow.
  upper_matched_ = 0;
  return below_upper(compare_entry(0, key_, upper_.key, upper_matched_));
}

template <class VR>
bool SSTableStreamer<VR>::advance() {
  if (done_) return false;
  if (!passed_lower_) {
    // The first key past the lower bound may already lie past the upper one; done_ is not yet set
    // in that case.
    if (!skip_to_lower_bound()) return done_ = true, false;
    return true;
  }
  if (!next_entry()) return false;
  const uint64_t keep = reader_.keep();
  if (keep > key_.size()) {
    error_ = keep_past_previous_key();
    done_ = true;
    return false;
  }
  key_.resize(keep);
  key_.insert(key_.end(), reader_.suffix().begin(), reader_.suffix().end());
  if (upper_.kind == BoundKind::Unbounded) return true;
  if (below_upper(compare_entry(keep, reader_.suffix(), upper_.key, upper_matched_))) return true;
  done_ = true;
  return false;
}

template class SSTableStreamer<SSTableRangeValueReader>;
template class SSTableStreamer<SSTableNoValueReader>;

}  // namespace skarnel::sstable
