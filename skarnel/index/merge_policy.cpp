/*
 * Proposes groups of segments of similar size for merging. One pass over the filtered and sorted
 * segments cuts them into levels, and a second picks the levels with enough segments or with one
 * segment that has many deletes. The work is done on pointers into the caller's span; only ids are
 * copied into the result.
 */
#include "skarnel/index/merge_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace skarnel::index {

namespace {

// Floats as the engine's diagnostics print them: "0.75", "1.0".
std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  // A whole number prints without a point, so "1" becomes "1.0". The `n` leaves "inf" and "nan"
  // alone.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string LogMergePolicy::debug_string() const {
  return fmt::format(
      "LogMergePolicy {{ min_num_segments: {}, max_docs_before_merge: {}, min_layer_size: {}, "
      "level_log_size: {}, "
      "del_docs_ratio_before_merge: {} }}",
      min_num_segments, max_docs_before_merge, min_layer_size, float_text(level_log_size),
      float_text(del_docs_ratio_before_merge));
}

std::vector<MergeGroup> LogMergePolicy::compute_merge_candidates(
    std::span<const SegmentMeta> segments) const {
  std::vector<const SegmentMeta*> kept;
  for (const auto& s : segments)
    if (static_cast<uint64_t>(s.num_docs()) <= max_docs_before_merge) kept.push_back(&s);
  if (kept.empty()) return {};
  // Sorted by `max_doc`, yet levels measure live documents, so sizes may rise again within the
  // pass; a rise never lowers `mark`, so that segment stays in the current level.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SegmentMeta* a, const SegmentMeta* b) { return a->max_doc() > b->max_doc(); });

  std::vector<std::vector<const SegmentMeta*>> levels;
  double mark = std::numeric_limits<double>::max();
  double current_key = 0;
  for (const SegmentMeta* s : kept) {
    const double log_size = std::log2(static_cast<double>(std::max(s->num_docs(), min_layer_size)));
    // `mark` is the size that opened the level, not the previous segment's. With a step of 0.75,
    // 1,000,000 documents (19.93) keep 600,000 (19.19) in their level, while 100,000 (16.61) open
    // the next.
    if (log_size < mark - level_log_size) mark = log_size;
    if (levels.empty() || mark != current_key) {
      levels.emplace_back();
      current_key = mark;
    }
    levels.back().push_back(s);
  }

  std::vector<MergeGroup> out;
  for (const auto& level : levels) {
    bool selected = level.size() >= min_num_segments;
    if (!selected) {
      for (const SegmentMeta* s : level) {
        const float ratio =
            s->max_doc() == 0 ? 0.0f
                              : static_cast<float>(s->num_deleted_docs()) / static_cast<float>(s->max_doc());
        // Strictly greater: with the default of 1.0 even a fully deleted segment does not select
        // its level, while 60 of 100 deleted passes a limit of 0.5.
        if (ratio > del_docs_ratio_before_merge) selected = true;
      }
    }
    if (!selected) continue;
    MergeGroup group;
    for (const SegmentMeta* s : level) group.segment_ids.push_back(s->id());
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace skarnel::index
