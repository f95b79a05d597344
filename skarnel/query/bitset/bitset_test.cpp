/*
 * Checks the bit set cursor and the constant scorer on small sets whose members fall in chosen
 * 64-bit words. The cases cover steps within a word, jumps between words, the end of the set and
 * sets without members, and compare the default collecting and counting functions with a known
 * list.
 */
#include "skarnel/query/bitset/bitset.h"

#include <gtest/gtest.h>

#include <memory>

namespace skarnel::query {
namespace {

BitSetDocSet set_of(uint32_t max, std::initializer_list<uint32_t> members) {
  BitSet b = BitSet::with_max_value(max);
  for (uint32_t m : members) b.insert(m);
  return BitSetDocSet::from_bitset(std::move(b));
}

TEST(BitSetDocSet, WalksSeeksAndProbes) {
  auto s = set_of(200, {3, 64, 130});
  EXPECT_EQ(s.doc(), 3u);
  EXPECT_EQ(s.size_hint(), 3u);
  EXPECT_EQ(s.advance(), 64u);
  EXPECT_EQ(s.advance(), 130u);
  EXPECT_EQ(s.advance(), TERMINATED);
  EXPECT_EQ(s.size_hint(), 3u);  // does not shrink while walking

  auto t = set_of(200, {3, 64, 130});
  // 65 falls in word 1, whose only member is 64, so the seek has to go on to word 2.
  EXPECT_EQ(t.seek(65), 130u);
  auto u = set_of(200, {3, 64, 130});
  EXPECT_EQ(u.seek_probe(64), SeekProbe::make_found());
  EXPECT_EQ(u.doc(), 64u);
  EXPECT_EQ(u.seek_probe(100), SeekProbe::not_found(130));
  // A probe for TERMINATED is never a hit and leaves the cursor where it was, on 130.
  EXPECT_EQ(u.seek_probe(TERMINATED), SeekProbe::not_found(TERMINATED));
  EXPECT_EQ(u.doc(), 130u);
  // Within the current word the seek walks; to a later word it jumps.
  auto v = set_of(200, {1, 5, 9, 190});
  EXPECT_EQ(v.seek(5), 5u);
  EXPECT_EQ(v.seek(6), 9u);
  // 150 and 190 share word 2, as bits 22 and 62, so the mask for 150 must keep 190.
  EXPECT_EQ(v.seek(150), 190u);
  EXPECT_EQ(v.advance(), TERMINATED);
}

TEST(BitSetDocSet, EmptyMaxAndZeroWordCases) {
  auto none = set_of(100, {});
  EXPECT_EQ(none.doc(), TERMINATED);
  EXPECT_EQ(none.size_hint(), 0u);
  // A maximum of 0 leaves no first word to read.
  auto no_words = BitSetDocSet::from_bitset(BitSet::with_max_value(0));
  EXPECT_EQ(no_words.doc(), TERMINATED);
  EXPECT_EQ(no_words.advance(), TERMINATED);
  // A target at or above the maximum ends the set even though 10 lies below it.
  auto s = set_of(100, {10, 99});
  EXPECT_EQ(s.seek(100), TERMINATED);
  // A word of its own at the very end.
  auto last = set_of(128, {127});
  // 127 is the top bit of the second and last word, so the next step finds neither a bit nor a
  // word.
  EXPECT_EQ(last.doc(), 127u);
  EXPECT_EQ(last.advance(), TERMINATED);
}

TEST(BitSetDocSet, DefaultsAgreeWithAdvance) {
  BitSet b = BitSet::with_max_value(3000);
  std::vector<DocId> expected;
  // Steps of 7 do not divide 64, so the bit pattern shifts from word to word. There are 429
  // members, 0 to 2996.
  for (uint32_t d = 0; d < 3000; d += 7) {
    b.insert(d);
    expected.push_back(d);
  }
  // Passes a copy, since the same bits are counted again below.
  auto s = BitSetDocSet::from_bitset(b);
  std::vector<DocId> runs;
  default_for_each_no_score(*std::make_unique<ConstScorer<BitSetDocSet>>(std::move(s), 1.0f),
                            [&](std::span<const DocId> r) { runs.insert(runs.end(), r.begin(), r.end()); });
  EXPECT_EQ(runs, expected);
  auto c = BitSetDocSet::from_bitset(b);
  EXPECT_EQ(c.count_including_deleted(), expected.size());
}

TEST(ConstScorer, ScoresTheFixedValueAndForwardsTheSet) {
  ConstScorer<AllScorer> all(AllScorer(5), 2.5f);
  EXPECT_EQ(all.size_hint(), 5u);
  EXPECT_EQ(all.cost(), 5u);
  std::vector<std::pair<DocId, Score>> seen;
  default_for_each(all, [&](DocId d, Score s) { seen.emplace_back(d, s); });
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& [d, s] : seen) EXPECT_EQ(s, 2.5f);
  ConstScorer<BitSetDocSet> bits(set_of(100, {4, 40}), 0.5f);
  // The scorer starts on 4, and the seek must pass it.
  EXPECT_EQ(bits.seek(5), 40u);
  EXPECT_EQ(bits.score(), 0.5f);
  // Each instance has its own type identity.
  std::unique_ptr<Scorer> boxed = std::make_unique<ConstScorer<AllScorer>>(AllScorer(1), 1.0f);
  // The wrapper holds the set and does not derive from it, so a cast to the inner type fails.
  // remove_all_and_empty_scorers therefore leaves wrapped sets in the list.
  EXPECT_EQ(dynamic_cast<AllScorer*>(boxed.get()), nullptr);
  EXPECT_NE(dynamic_cast<ConstScorer<AllScorer>*>(boxed.get()), nullptr);
}

}  // namespace
}  // namespace skarnel::query
