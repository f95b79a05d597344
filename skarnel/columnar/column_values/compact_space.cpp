// Building the compact space and mapping values to compact codes and back.
#include "skarnel/columnar/column_values/compact_space.h"

#include <algorithm>

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::columnar {

namespace {

constexpr u128 kU128Max = ~u128{0};

uint32_t bit_length(u128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64), lo = static_cast<uint64_t>(v);
  if (hi != 0) return 128 - static_cast<uint32_t>(__builtin_clzll(hi));
  if (lo != 0) return 64 - static_cast<uint32_t>(__builtin_clzll(lo));
  return 0;
}

// A max-heap of gaps by size. Which of equally large gaps comes out first follows from the exact
// steps below (sift-down to a leaf preferring the right child on ties, then sift-up), so the
// chosen cuts, and with them the stored bytes, do not depend on the standard library.
class GapHeap {
 public:
  bool empty() const { return heap_.empty(); }
  void push(Gap g) {
    heap_.push_back(g);
    sift_up(heap_.size() - 1);
  }
  Gap pop() {
    Gap top = heap_.front();
    Gap last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
      heap_[0] = last;
      size_t pos = 0;
      const size_t n = heap_.size();
      size_t child = 1;
      while (child + 1 < n) {
        if (heap_[child].size() <= heap_[child + 1].size()) ++child;
        heap_[pos] = heap_[child];
        pos = child;
        child = 2 * pos + 1;
      }
      if (child + 1 == n) {
        heap_[pos] = heap_[child];
        pos = child;
      }
      heap_[pos] = last;
      sift_up(pos);
    }
    return top;
  }

 private:
  void sift_up(size_t pos) {
    const Gap g = heap_[pos];
    while (pos > 0) {
      const size_t parent = (pos - 1) / 2;
      if (!(heap_[parent].size() < g.size())) break;
      heap_[pos] = heap_[parent];
      pos = parent;
    }
    heap_[pos] = g;
  }
  std::vector<Gap> heap_;
};

IoError does_not_fit(uint32_t bits) {
  return IoError{
      IoErrorKind::InvalidInput, std::nullopt,
      fmt::format("the values of the column need {}-bit compact codes, at most 32 are possible", bits)};
}

}  // namespace

IoResult<CompactSpace> CompactSpace::build(std::span<const u128> distinct, uint32_t total_num_values,
                                           uint64_t cost_per_gap) {
  if (distinct.empty()) return from_ranges({});
  std::vector<Gap> gaps;
  for (size_t i = 1; i < distinct.size(); ++i) {
    const u128 a = distinct[i - 1], b = distinct[i];
    if (b - a >= 4) gaps.push_back(Gap{a + 1, b - 1});
  }
  return build_from_gaps(distinct.front(), distinct.back(), std::move(gaps), total_num_values, cost_per_gap);
}

IoResult<CompactSpace> CompactSpace::build_from_gaps(u128 min, u128 max, std::vector<Gap> gaps,
                                                     uint32_t total_num_values, uint64_t cost_per_gap) {
  GapHeap heap;
  for (const Gap& g : gaps) heap.push(g);
  u128 amplitude = max - min == kU128Max ? kU128Max : max - min + 1;
  uint32_t amplitude_bits = bit_length(amplitude);

  std::vector<Gap> cuts;
  if (min != 0) cuts.push_back(Gap{0, min - 1});
  if (max != kU128Max) cuts.push_back(Gap{max + 1, kU128Max});
  // Gaps are staged largest first and cut together once the bits they save for every value pay
  // for them; while the space is wider than 32 bits they are cut whatever they cost.
  std::vector<Gap> staged;
  u128 staged_sum = 0;
  while (!heap.empty()) {
    const Gap g = heap.pop();
    staged.push_back(g);
    staged_sum += g.size();
    const u128 new_amplitude = amplitude - staged_sum;
    const uint32_t new_bits = bit_length(new_amplitude);
    if (new_bits == amplitude_bits) continue;
    if (amplitude_bits <= 32 &&
        staged.size() * cost_per_gap >= uint64_t{amplitude_bits - new_bits} * total_num_values) {
      continue;
    }
    cuts.insert(cuts.end(), staged.begin(), staged.end());
    staged.clear();
    staged_sum = 0;
    amplitude = new_amplitude;
    amplitude_bits = new_bits;
  }
  if (amplitude_bits > 32) return std::unexpected(does_not_fit(amplitude_bits));
  if (cuts.empty() && !staged.empty()) cuts.push_back(staged.front());

  std::sort(cuts.begin(), cuts.end(), [](const Gap& a, const Gap& b) { return a.start < b.start; });
  std::vector<CompactRange> ranges;
  if (!cuts.empty()) {
    if (cuts.front().start != 0) ranges.push_back(CompactRange{0, cuts.front().start - 1, 0});
    for (size_t i = 1; i < cuts.size(); ++i) {
      const Gap& left = cuts[i - 1];
      const Gap& right = cuts[i];
      if (left.end >= right.start || left.end + 1 == right.start) {
        panic("overlapping or adjacent ranges detected");
      }
      ranges.push_back(CompactRange{left.end + 1, right.start - 1, 0});
    }
    if (cuts.back().end != kU128Max) ranges.push_back(CompactRange{cuts.back().end + 1, kU128Max, 0});
  }
  // The codes must number every value that stays in 32 bits (the amplitude above saturates at
  // 2^128 - 1, one below the true count for a space spanning every value).
  u128 codes = 0;
  for (const CompactRange& r : ranges) {
    if (r.end - r.start >= 0xFFFFFFFFu) return std::unexpected(does_not_fit(bit_length(r.end - r.start + 1)));
    codes += r.end - r.start + 1;
  }
  if (codes > 0xFFFFFFFFu) return std::unexpected(does_not_fit(bit_length(codes)));
  return from_ranges(std::move(ranges));
}

CompactSpace CompactSpace::from_ranges(std::vector<CompactRange> ranges) {
  CompactSpace space;
  if (ranges.empty()) ranges.push_back(CompactRange{0, 0, 0});
  uint32_t next = 1;
  for (CompactRange& r : ranges) {
    r.first_code = next;
    next = r.first_code + static_cast<uint32_t>(r.end - r.start) + 1;
  }
  space.ranges_ = std::move(ranges);
  return space;
}

uint32_t CompactSpace::amplitude() const {
  const CompactRange& last = ranges_.back();
  return last.first_code + static_cast<uint32_t>(last.end - last.start);
}

std::expected<uint32_t, size_t> CompactSpace::u128_to_compact(u128 v) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), v,
                             [](u128 x, const CompactRange& r) { return x < r.start; });
  if (it == ranges_.begin()) return std::unexpected(size_t{0});
  --it;
  if (v <= it->end) return it->first_code + static_cast<uint32_t>(v - it->start);
  return std::unexpected(static_cast<size_t>(it - ranges_.begin()) + 1);
}

u128 CompactSpace::compact_to_u128(uint32_t code) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                             [](uint32_t c, const CompactRange& r) { return c < r.first_code; });
  // Code 0 (below the first range) has no value; it gives the first one rather than stopping.
  if (it == ranges_.begin()) return ranges_.front().start;
  --it;
  return it->start + (code - it->first_code);
}

void CompactSpace::serialize(std::vector<uint8_t>& out) const {
  VInt::write_u64_to_vec(ranges_.size(), out);
  u128 prev = 0;
  for (const CompactRange& r : ranges_) {
    VIntU128::serialize_into_vec(r.start - prev, out);
    VIntU128::serialize_into_vec(r.end - r.start, out);
    prev = r.end;
  }
}

IoResult<CompactSpace> CompactSpace::deserialize(ByteCursor& cursor) {
  auto count = read_vint_from_byte_slice(cursor);
  if (!count) return std::unexpected(count.error());
  std::vector<CompactRange> ranges;
  // Two bytes at least per range: a damaged count reserves no more than the bytes allow.
  ranges.reserve(std::min<uint64_t>(*count, cursor.size() / 2));
  u128 prev = 0;
  uint32_t next = 1;
  for (uint64_t i = 0; i < *count; ++i) {
    auto from_prev = VIntU128::deserialize(cursor);
    if (!from_prev) return std::unexpected(from_prev.error());
    auto len = VIntU128::deserialize(cursor);
    if (!len) return std::unexpected(len.error());
    CompactRange r;
    r.start = prev + *from_prev;
    r.end = r.start + *len;
    r.first_code = next;
    next = r.first_code + static_cast<uint32_t>(r.end - r.start) + 1;
    prev = r.end;
    ranges.push_back(r);
  }
  CompactSpace space;
  space.ranges_ = std::move(ranges);
  return space;
}

}  // namespace skarnel::columnar
