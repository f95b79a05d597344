/*
 * Turns collection statistics into a BM25 term weight. Whatever depends only on the term or only
 * on the field length is worked out once in create, so scoring a document takes one table lookup,
 * one division and one multiplication. The explanation is built from the same table and weight,
 * and its total comes from score itself.
 */
#include "skarnel/query/bm25.h"

#include <cmath>

#include "skarnel/fieldnorm/fieldnorm.h"

namespace skarnel::query {

Score idf(uint64_t doc_freq, uint64_t doc_count) {
  // Without the cap, doc_count - n would wrap around to a huge unsigned number. For N = 10, n = 1
  // gives ln(1 + 9.5 / 1.5), about 1.99, and n = 10 gives about 0.05, still above zero.
  const uint64_t n = std::min(doc_freq, doc_count);
  const float x = (static_cast<float>(doc_count - n) + 0.5f) / (static_cast<float>(n) + 0.5f);
  return std::log(1.0f + x);
}

Bm25Weight Bm25Weight::for_one_term(uint64_t doc_freq, uint64_t doc_count, Score avg) {
  const Score v = idf(doc_freq, doc_count);
  Explanation e("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", v);
  e.add_const("n, number of docs containing this term", static_cast<float>(doc_freq));
  e.add_const("N, total number of docs", static_cast<float>(doc_count));
  return create(std::move(e), v, avg);
}

Bm25Weight Bm25Weight::for_one_term_without_explain(uint64_t doc_freq, uint64_t doc_count, Score avg) {
  return create(std::nullopt, idf(doc_freq, doc_count), avg);
}

Bm25Weight Bm25Weight::create(std::optional<Explanation> idf_explanation, Score idf_value, Score avg) {
  auto cache = std::make_shared<std::array<Score, 256>>();
  // One entry for each possible norm byte. The 0.25 is 1 - kB, so a field of exactly average
  // length gets (0.75 + 0.25) * 1.2 = 1.2.
  for (uint32_t id = 0; id < 256; ++id) {
    const float len = static_cast<float>(fieldnorm::fieldnorm_count_of_id(static_cast<uint8_t>(id)));
    (*cache)[id] = ((len * kB) / avg + 0.25f) * kK1;
  }
  Bm25Weight w;
  w.idf_explanation_ = std::move(idf_explanation);
  w.cache_ = std::move(cache);
  // The constant factor (K1+1) is folded in here, so score does not multiply by it again.
  w.weight_ = idf_value * kK1PlusOne;
  w.average_fieldnorm_ = avg;
  return w;
}

Bm25Weight Bm25Weight::boost_by(Score boost) const {
  Bm25Weight w = *this;
  // The copy shares the length table with the original; a boost changes the weight alone.
  if (boost != 1.0f) w.weight_ = boost * weight_;
  return w;
}

// The shortest length with the largest frequency: on a field of short documents (a small average
// length) the longest length would bound below what a short document scores.
Score Bm25Weight::max_score() const { return score(0, 2013265944u); }

Explanation Bm25Weight::explain(uint8_t id, uint32_t tf) const {
  const float t = static_cast<float>(tf);
  Explanation root("TermQuery, product of...", score(id, tf));
  root.add_const("(K1+1)", kK1PlusOne);
  // Missing when the weight was made by for_one_term_without_explain.
  if (idf_explanation_) root.add_detail(*idf_explanation_);
  Explanation tf_expl("freq / (freq + k1 * (1 - b + b * dl / avgdl))", t / ((*cache_)[id] + t));
  tf_expl.add_const("freq, occurrences of term within document", t);
  tf_expl.add_const("k1, term saturation parameter", kK1);
  tf_expl.add_const("b, length normalization parameter", kB);
  tf_expl.add_const("dl, length of field", static_cast<float>(fieldnorm::fieldnorm_count_of_id(id)));
  tf_expl.add_const("avgdl, average length of field", average_fieldnorm_);
  root.add_detail(std::move(tf_expl));
  return root;
}

}  // namespace skarnel::query
