/*
 * Tests the merge heap, the position gaps, the live-document count and the term merger on small
 * hand-worked inputs. The helpers build real inputs: a bit set that is serialized and opened
 * again, and a one-term field that is written and read back. The merger test then drives the loop
 * a caller uses, reading the top and advancing until empty, and checks for a cursor error last.
 */
#include "skarnel/postings/merger.h"

#include <gtest/gtest.h>

#include "skarnel/postings/postings_test_util.h"

namespace skarnel::postings {
namespace {

TEST(MergeHeap, SmallestNewDocFirst) {
  MergeHeap h;
  h.push({7, 0});
  h.push({3, 1});
  h.push({5, 2});
  EXPECT_EQ(h.top(), (MergeHeapEntry{3, 1}));
  // The top {3, 1} becomes {9, 1}, which leaves docs 5, 7, 9 with sources 2, 0, 1.
  h.update_top(9);
  EXPECT_EQ(h.top(), (MergeHeapEntry{5, 2}));
  std::vector<size_t> order;
  while (auto e = h.pop()) order.push_back(e->source);
  EXPECT_EQ(order, (std::vector<size_t>{2, 0, 1}));

  // The heap was drained above and is filled again, this time to test pop alone: docs 3, 5, 7 come
  // from sources 1, 2, 0.
  for (auto [d, s] : {std::pair{7u, 0u}, {3u, 1u}, {5u, 2u}}) h.push({d, s});
  order.clear();
  while (auto e = h.pop()) order.push_back(e->source);
  EXPECT_EQ(order, (std::vector<size_t>{1, 2, 0}));
}

TEST(PositionDeltaBuffer, GapsAndGrowth) {
  PositionDeltaBuffer b;
  const std::vector<uint32_t> p = {3, 7, 8, 20};
  auto d = b.deltas(p);
  EXPECT_EQ(std::vector<uint32_t>(d.begin(), d.end()), (std::vector<uint32_t>{3, 4, 1, 12}));
  std::vector<uint32_t> many(600);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = 2 * i;
  EXPECT_EQ(b.deltas(many).size(), 600u);
  // The buffer grows from 512 to just the length asked for; the shorter calls below get spans of
  // their own length, not of the buffer's.
  EXPECT_EQ(b.capacity(), 600u);
  EXPECT_EQ(b.deltas(std::vector<uint32_t>{4, 9}).size(), 2u);
  EXPECT_TRUE(b.deltas({}).empty());
}

ReadOnlyBitSet alive_except(uint32_t max_doc, std::vector<uint32_t> deleted) {
  auto bits = BitSet::with_max_value_and_full(max_doc);
  for (uint32_t d : deleted) bits.remove(d);
  std::vector<uint8_t> bytes;
  VecWriter w(bytes);
  EXPECT_TRUE(bits.serialize(w).has_value());
  return *ReadOnlyBitSet::open(SlabRef::from_vector(std::move(bytes)));
}

// Writes one term with a single position per document, so each frequency is 1, and reads it back.
SegmentPostings postings_of(const std::vector<uint32_t>& docs, IndexRecordOption option) {
  testing::Terms terms;
  for (uint32_t d : docs) terms["t"].push_back({d, {1}});
  auto files = testing::write_field(option, terms, {});
  auto reader = testing::open_field(files, option);
  auto info = *reader->terms().get(std::vector<uint8_t>{'t'});
  return *reader->read_postings_from_terminfo(*info, option);
}

TEST(AliveDocFreq, CountsLiveDocsWithoutMovingThePostings) {
  auto p = postings_of({3, 7, 200}, IndexRecordOption::Basic);
  EXPECT_EQ(alive_doc_freq(p, alive_except(201, {7})), 2u);
  EXPECT_EQ(p.doc(), 3u);
}

TEST(PostingsMerger, InterleavedSourcesComeOutInNewOrderSkippingDeleted) {
  // Source 0 docs 0, 1, 2 become 0, 2 (doc 1 deleted); source 1 docs 0, 1 become 1, 3.
  OldToNewDocMap m0(3), m1(2);
  m0.set(0, 0);
  m0.set(2, 2);
  m1.set(0, 1);
  m1.set(1, 3);
  PostingsMerger merger;
  merger.add(postings_of({0, 1, 2}, IndexRecordOption::WithFreqs), m0, 0);
  merger.add(postings_of({0, 1}, IndexRecordOption::WithFreqs), m1, 1);
  // No document is mapped, so add() finds no live one and drops the item again before it reaches
  // the heap.
  const OldToNewDocMap none(1);
  merger.add(postings_of({0}, IndexRecordOption::WithFreqs), none, 2);  // nothing live
  std::vector<std::pair<uint32_t, uint32_t>> got;
  while (!merger.empty()) {
    got.emplace_back(merger.doc(), merger.segment_ord());
    merger.advance();
  }
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 1}, {2, 0}, {3, 1}}));
  EXPECT_FALSE(merger.error().has_value());
}

}  // namespace
}  // namespace skarnel::postings
