// The merge policy: which segments to merge in the background. `LogMergePolicy` sorts segments by
// size, cuts the sorted list into levels on a base-2 logarithmic scale and proposes every level that
// holds enough segments; segments that are already large are never proposed.
//
// Thread-safety: policies hold no mutable state; calls may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "skarnel/index/segment_meta.h"

namespace skarnel::index {

// One proposed merge.
struct MergeGroup {
  std::vector<SegmentId> segment_ids;
};

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  virtual std::string debug_string() const = 0;
  // The segments may come in any order; never fails.
  virtual std::vector<MergeGroup> compute_merge_candidates(std::span<const SegmentMeta> segments) const = 0;
};

class LogMergePolicy final : public MergePolicy {
 public:
  uint64_t min_num_segments = 8;
  uint64_t max_docs_before_merge = 10'000'000;
  uint32_t min_layer_size = 10'000;
  double level_log_size = 0.75;
  float del_docs_ratio_before_merge = 1.0f;

  // "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, … }"
  std::string debug_string() const override;
  std::vector<MergeGroup> compute_merge_candidates(std::span<const SegmentMeta> segments) const override;
};

}  // namespace skarnel::index
