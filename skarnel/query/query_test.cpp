/*
 * Checks the default DocSet operations, the trivial scorers, the weight collection loops and the
 * BM25 weight against small inputs with hand-computed results. VecDocSet implements only the
 * required operations, so calls such as seek, fill_buffer and count exercise the inherited
 * defaults. VecScorer wraps it and adds a score that follows from the doc id, which makes the
 * pruning results predictable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "skarnel/fieldnorm/fieldnorm.h"
#include "skarnel/query/bm25.h"
#include "skarnel/query/docset.h"

namespace skarnel::query {
namespace {

// A doc set over a vector, with only the required operations: the defaults do the rest.
class VecDocSet final : public DocSet {
 public:
  explicit VecDocSet(std::vector<DocId> docs) : docs_(std::move(docs)) {}
  DocId advance() override {
    // The index stops at the vector's size, so advancing an exhausted set keeps returning
    // TERMINATED.
    if (i_ < docs_.size()) ++i_;
    return doc();
  }
  DocId doc() const override { return i_ < docs_.size() ? docs_[i_] : TERMINATED; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }

 private:
  std::vector<DocId> docs_;
  size_t i_ = 0;
};

// Half-open: to is left out, so range(0, 64) is exactly one full buffer. The step must not be 0,
// or the loop would not end.
std::vector<DocId> range(DocId from, DocId to, DocId step = 1) {
  std::vector<DocId> v;
  for (DocId d = from; d < to; d += step) v.push_back(d);
  return v;
}

TEST(DocSetDefaults, SeekProbeAndBuffers) {
  VecDocSet s(range(0, 64));
  // Probing for TERMINATED misses without moving the set off doc 0.
  EXPECT_EQ(s.seek_probe(TERMINATED), SeekProbe::not_found(TERMINATED));
  EXPECT_EQ(s.doc(), 0u);
  EXPECT_EQ(s.seek_probe(5), SeekProbe::make_found());
  EXPECT_EQ(s.seek(3), 5u);  // never moves back
  std::array<DocId, 64> buf{};
  // Docs 5 to 63 remain, which makes 59; the buffer starts with the current doc.
  EXPECT_EQ(s.fill_buffer(buf), 59u);
  EXPECT_EQ(buf[0], 5u);
  EXPECT_EQ(s.fill_buffer(buf), 0u);

  // A set of exactly 64 docs fills the buffer once, and only the next call, returning 0, shows the
  // end.
  VecDocSet exact(range(0, 64));
  EXPECT_EQ(exact.fill_buffer(buf), 64u);
  EXPECT_EQ(exact.fill_buffer(buf), 0u);

  VecDocSet far(std::vector<DocId>{5000});
  std::array<uint64_t, 16> words{};
  // Sixteen words cover 1024 docs, here 1000 to 2023. Doc 5000 lies beyond, so no bit is set and
  // it is returned as the next doc.
  EXPECT_EQ(far.fill_bitset_block(1000, words), 5000u);
  for (uint64_t w : words) EXPECT_EQ(w, 0u);
  // Bits are offsets from 1000: 1063 is bit 63 of word 0, 1064 is bit 0 of word 1, and 2023 is
  // offset 1023, the last bit of word 15. Doc 2024 is the first one outside.
  VecDocSet near(std::vector<DocId>{1000, 1063, 1064, 2023, 2024});
  EXPECT_EQ(near.fill_bitset_block(1000, words), 2024u);
  EXPECT_EQ(words[0], 1ull | (1ull << 63));
  EXPECT_EQ(words[1], 1ull);
  EXPECT_EQ(words[15], 1ull << 63);

  VecDocSet one(std::vector<DocId>{7});
  EXPECT_EQ(one.count_including_deleted(), 1u);
  // The first count used up the set.
  EXPECT_EQ(one.count_including_deleted(), 0u);
  std::vector<uint8_t> alive = {0b1010'1010, 0xFF};
  VecDocSet c(range(0, 16, 1));
  // The first byte has 4 alive docs and the second 8.
  EXPECT_EQ(c.count(AliveBitSet{alive}), 12u);
}

TEST(TrivialScorers, EmptyAndAll) {
  EmptyScorer e;
  EXPECT_EQ(e.doc(), TERMINATED);
  EXPECT_EQ(e.seek_probe(3), SeekProbe::not_found(TERMINATED));
  EXPECT_EQ(e.count_including_deleted(), 0u);

  AllScorer none(0);
  EXPECT_EQ(none.doc(), TERMINATED);
  AllScorer three(3);
  EXPECT_EQ(three.advance(), 1u);
  // Counting starts at the current doc, so after one advance only 1 and 2 are left.
  EXPECT_EQ(three.count_including_deleted(), 2u);
  EXPECT_EQ(three.doc(), TERMINATED);
  AllScorer s(3);
  EXPECT_EQ(s.seek(7), TERMINATED);
  AllScorer big(3000);
  std::array<uint64_t, 16> words{};
  EXPECT_EQ(big.fill_bitset_block(2048, words), TERMINATED);
  EXPECT_EQ(words[0], ~0ull);
  EXPECT_EQ(words[14], (1ull << 56) - 1);  // docs 2944..2999
  EXPECT_EQ(words[15], 0u);
  AllScorer b2(100);
  std::array<DocId, 64> buf{};
  EXPECT_EQ(b2.fill_buffer(buf), 64u);
  EXPECT_EQ(b2.doc(), 64u);
  EXPECT_EQ(b2.fill_buffer(buf), 36u);
  EXPECT_EQ(b2.score(), 1.0f);
}

// Scores doc / 10 over the docs of a vector.
class VecScorer final : public Scorer {
 public:
  explicit VecScorer(std::vector<DocId> docs) : set_(std::move(docs)) {}
  DocId advance() override { return set_.advance(); }
  DocId doc() const override { return set_.doc(); }
  uint32_t size_hint() const override { return set_.size_hint(); }
  Score score() override { return static_cast<float>(doc()) / 10.0f; }

 private:
  VecDocSet set_;
};

TEST(WeightDefaults, CollectionLoops) {
  VecScorer s(range(5, 20));
  // The scorer already stands past 2, so the answer is its own doc as the bound, and it stays
  // there.
  EXPECT_EQ(default_scorer_at(s, 2), SeekProbe::not_found(5));
  EXPECT_EQ(s.doc(), 5u);
  EXPECT_EQ(default_scorer_at(s, 7), SeekProbe::make_found());

  VecScorer exact(range(0, 64));
  std::vector<size_t> runs;
  default_for_each_no_score(exact, [&](std::span<const DocId> r) { runs.push_back(r.size()); });
  // The last run is passed on even when it is empty, so callbacks must accept an empty span.
  EXPECT_EQ(runs, (std::vector<size_t>{64, 0}));

  VecScorer all(range(0, 30));
  std::vector<DocId> seen;
  default_for_each_pruning(-std::numeric_limits<float>::max(), all, [&](DocId d, Score) {
    seen.push_back(d);
    return -std::numeric_limits<float>::max();
  });
  EXPECT_EQ(seen.size(), 30u);
  VecScorer rising(range(0, 30));
  seen.clear();
  // Doc 5 scores 0.5, which is not strictly above the threshold. Doc 6 passes and raises it to
  // 1.55, 16 raises it to 2.55, and 26 to 3.55, which no later doc reaches.
  default_for_each_pruning(0.5f, rising, [&](DocId d, Score sc) {
    seen.push_back(d);
    return sc + 0.95f;  // the next doc must beat this score
  });
  EXPECT_EQ(seen, (std::vector<DocId>{6, 16, 26}));

  std::vector<uint8_t> alive = {0x0F};
  VecScorer few(range(0, 8));
  EXPECT_EQ(default_count(few, nullptr), 8u);
  VecScorer few2(range(0, 8));
  const AliveBitSet bits{alive};
  // Only docs 0 to 3 have their bit set in 0x0F.
  EXPECT_EQ(default_count(few2, &bits), 4u);
  double sum = 0;
  VecScorer each(range(0, 4));
  default_for_each(each, [&](DocId, Score sc) { sum += sc; });
  EXPECT_FLOAT_EQ(static_cast<float>(sum), 0.6f);
}

TEST(Bm25Weight, CacheIdfAndScores) {
  auto w = Bm25Weight::for_one_term(10, 100, 7.5f);
  for (uint32_t id = 0; id < 256; ++id) {
    const float len = static_cast<float>(fieldnorm::fieldnorm_count_of_id(static_cast<uint8_t>(id)));
    // Exact equality: the expected value repeats the same float operations in the same order.
    ASSERT_EQ(w.cache()[id], ((len * 0.75f) / 7.5f + 0.25f) * 1.2f);
  }
  const float idf10 = std::log(1.0f + (90.0f + 0.5f) / (10.0f + 0.5f));
  EXPECT_EQ(w.weight(), idf10 * 2.2f);
  EXPECT_EQ(w.score(13, 3), (3.0f / (w.cache()[13] + 3.0f)) * w.weight());
  EXPECT_EQ(w.max_score(), (2013265920.0f / (w.cache()[0] + 2013265920.0f)) * w.weight());
  // An upper bound of every score, also where the average length is 1.
  for (const auto& weight : {w, Bm25Weight::for_one_term(10, 100, 1.0f)}) {
    for (uint32_t id : {0u, 1u, 40u, 255u}) {
      for (uint32_t tf : {1u, 2u, 300u, UINT32_MAX}) ASSERT_GE(weight.max_score(), weight.score(id, tf));
    }
  }
  // n = N gives a small positive idf; a damaged n > N is taken as N.
  EXPECT_EQ(idf(100, 100), std::log(1.0f + 0.5f / 100.5f));
  // More matching docs than docs in total are clamped, so N - n never drops below zero.
  EXPECT_EQ(idf(150, 100), idf(100, 100));
  EXPECT_GT(idf(100, 100), 0.0f);

  EXPECT_EQ(w.boost_by(1.0f).weight(), w.weight());
  EXPECT_EQ(w.boost_by(2.0f).score(13, 3), 2.0f * w.score(13, 3));
  // Boosting shares the norm cache instead of copying it; only the weight changes.
  EXPECT_EQ(&w.boost_by(2.0f).cache(), &w.cache());

  auto e = w.explain(41, 2);
  EXPECT_EQ(e.description, "TermQuery, product of...");
  EXPECT_EQ(e.value, w.score(41, 2));
  ASSERT_EQ(e.details->size(), 3u);
  EXPECT_EQ((*e.details)[0].description, "(K1+1)");
  EXPECT_EQ((*e.details)[0].value, 2.2f);
  EXPECT_EQ((*e.details)[1].description, "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  const auto& tf = (*e.details)[2];
  ASSERT_EQ(tf.details->size(), 5u);
  EXPECT_EQ((*tf.details)[3].description, "dl, length of field");
  EXPECT_EQ((*tf.details)[3].value, 42.0f);
  // Without the explain data there are two details instead of three.
  EXPECT_FALSE(Bm25Weight::for_one_term_without_explain(1, 2, 1.0f).explain(1, 1).details->size() != 2u);
}

}  // namespace
}  // namespace skarnel::query
