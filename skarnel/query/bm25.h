// BM25 term weights: the per-field-norm-id length normalisation cache and the term's weight.
// k1 = 1.2, b = 0.75; scores are evaluated in f32 in the written order (bit-exact).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "skarnel/query/docset.h"

namespace skarnel::query {

inline constexpr float kK1 = 1.2f;
inline constexpr float kB = 0.75f;
inline constexpr float kK1PlusOne = 2.2f;

// ln(1 + (N - n + 0.5) / (n + 0.5)). A doc frequency above the doc count (only from damaged
// statistics) is taken as the doc count.
Score idf(uint64_t doc_freq, uint64_t doc_count);

class Bm25Weight {
 public:
  static Bm25Weight for_one_term(uint64_t doc_freq, uint64_t doc_count, Score avg_fieldnorm);
  static Bm25Weight for_one_term_without_explain(uint64_t doc_freq, uint64_t doc_count, Score avg_fieldnorm);
  static Bm25Weight create(std::optional<Explanation> idf_explanation, Score idf_value, Score avg_fieldnorm);

  Bm25Weight boost_by(Score boost) const;
  Score score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const float t = static_cast<float>(term_freq);
    return (t / ((*cache_)[fieldnorm_id] + t)) * weight_;
  }
  Score max_score() const;
  Explanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  const std::array<Score, 256>& cache() const { return *cache_; }
  Score weight() const { return weight_; }
  Score average_fieldnorm() const { return average_fieldnorm_; }

 private:
  Bm25Weight() = default;
  std::optional<Explanation> idf_explanation_;
  std::shared_ptr<const std::array<Score, 256>> cache_;
  Score weight_ = 0.0f;
  Score average_fieldnorm_ = 0.0f;
};

}  // namespace skarnel::query
