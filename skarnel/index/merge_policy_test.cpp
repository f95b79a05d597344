#include "skarnel/index/merge_policy.h"

#include <gtest/gtest.h>

namespace skarnel::index {
namespace {

struct Segments {
  SegmentMetaInventory inventory;
  std::vector<SegmentMeta> metas;
  // One segment per (max_doc, deleted) pair, in this order.
  explicit Segments(std::vector<std::pair<uint32_t, uint32_t>> sizes) {
    for (auto [max_doc, deleted] : sizes) {
      SegmentMeta m = inventory.new_segment_meta(SegmentId::generate_random(), 0).with_max_doc(max_doc);
      metas.push_back(deleted ? m.with_delete_meta(deleted, 1) : m);
    }
  }
  // The candidates as positions in `metas`.
  std::vector<std::vector<size_t>> candidates(const LogMergePolicy& policy = {}) const {
    std::vector<std::vector<size_t>> out;
    for (const auto& group : policy.compute_merge_candidates(metas)) {
      std::vector<size_t> positions;
      for (const auto& id : group.segment_ids) {
        for (size_t i = 0; i < metas.size(); ++i)
          if (metas[i].id() == id) positions.push_back(i);
      }
      out.push_back(positions);
    }
    return out;
  }
};

std::vector<std::pair<uint32_t, uint32_t>> repeat(uint32_t max_doc, int n) {
  return std::vector<std::pair<uint32_t, uint32_t>>(n, {max_doc, 0});
}

TEST(LogMergePolicy, WorkedExample) {
  auto sizes =
      std::vector<std::pair<uint32_t, uint32_t>>{{1'000'000, 0}, {600'000, 0}, {100'000, 0}, {90'000, 0}};
  auto small = repeat(5'000, 8);
  sizes.insert(sizes.end(), small.begin(), small.end());
  Segments s(sizes);
  EXPECT_EQ(s.candidates(), (std::vector<std::vector<size_t>>{{4, 5, 6, 7, 8, 9, 10, 11}}));
}

TEST(LogMergePolicy, EdgeCases) {
  EXPECT_TRUE(Segments({}).candidates().empty());
  EXPECT_TRUE(Segments(repeat(10'000'001, 9)).candidates().empty());
  EXPECT_TRUE(Segments(repeat(10, 7)).candidates().empty());
  EXPECT_EQ(Segments(repeat(10, 8)).candidates().size(), 1u);
  // 1 and 10,000 documents share the lowest level; nine segments stay one candidate.
  auto mixed = repeat(1, 4);
  auto big = repeat(10'000, 5);
  mixed.insert(mixed.end(), big.begin(), big.end());
  Segments m(mixed);
  EXPECT_EQ(m.candidates(), (std::vector<std::vector<size_t>>{{4, 5, 6, 7, 8, 0, 1, 2, 3}}));
  // Equal max_doc keeps the input order; max_doc 0 sits in the lowest level.
  Segments zero({{0, 0}, {5, 0}, {0, 0}, {5, 0}, {5, 0}, {5, 0}, {5, 0}, {5, 0}});
  EXPECT_EQ(zero.candidates(), (std::vector<std::vector<size_t>>{{1, 3, 4, 5, 6, 7, 0, 2}}));
}

TEST(LogMergePolicy, LevelBoundaryIsStrict) {
  // 2^15 documents opens a level; exactly 0.75 below on the log scale stays in it, a bit more does not.
  LogMergePolicy p;
  p.min_num_segments = 2;
  p.min_layer_size = 1;
  p.level_log_size = 1.0;  // log2(2^15) - 1 = log2(2^14)
  Segments same({{32768, 0}, {16384, 0}});
  EXPECT_EQ(same.candidates(p), (std::vector<std::vector<size_t>>{{0, 1}}));
  Segments split({{32768, 0}, {16383, 0}});
  EXPECT_TRUE(split.candidates(p).empty());
}

TEST(LogMergePolicy, DeletesRatioSelectsSmallLevels) {
  Segments s({{100, 60}, {100, 0}});
  EXPECT_TRUE(s.candidates().empty());  // a ratio cannot exceed 1.0
  LogMergePolicy p;
  p.del_docs_ratio_before_merge = 0.5f;
  EXPECT_EQ(s.candidates(p), (std::vector<std::vector<size_t>>{{0, 1}}));
}

TEST(LogMergePolicy, DebugText) {
  EXPECT_EQ(LogMergePolicy{}.debug_string(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, min_layer_size: 10000, "
            "level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
}

}  // namespace
}  // namespace skarnel::index
