// Seeded random corpora for the scoring tests, with the brute-force BM25 they are checked against:
// the statistics are counted from the generated words, not read back from the index.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "skarnel/core/test_index.h"
#include "skarnel/fieldnorm/fieldnorm.h"

namespace skarnel::testing {

inline const std::vector<std::string>& corpus_words() {
  static const std::vector<std::string> words = {"alpha", "beta",  "gamma", "delta", "eps",    "zeta",
                                                 "eta",   "theta", "iota",  "kappa", "lambda", "mu"};
  return words;
}

// segments x docs of 1..max_len words, Zipf-like (word i about twice as frequent as word i + 1).
struct Corpus {
  std::vector<std::vector<std::vector<std::string>>> segments;  // segment -> doc -> words

  static Corpus random(uint32_t seed, size_t num_segments, size_t docs_per_segment, size_t max_len) {
    std::mt19937 rng(seed);
    std::vector<double> weights;
    for (size_t i = 0; i < corpus_words().size(); ++i) weights.push_back(1.0 / double(1u << i));
    std::discrete_distribution<size_t> word(weights.begin(), weights.end());
    std::uniform_int_distribution<size_t> len(1, max_len);
    Corpus c;
    for (size_t s = 0; s < num_segments; ++s) {
      auto& seg = c.segments.emplace_back();
      for (size_t d = 0; d < docs_per_segment; ++d) {
        auto& doc = seg.emplace_back();
        const size_t n = len(rng);
        for (size_t i = 0; i < n; ++i) doc.push_back(corpus_words()[word(rng)]);
      }
    }
    return c;
  }

  struct Stats {
    uint64_t docs = 0, tokens = 0;
    std::map<std::string, uint64_t> freqs;
  };
  // Counted once, after the corpus is complete.
  const Stats& stats() const {
    if (!stats_) {
      stats_.emplace();
      for (const auto& s : segments) {
        for (const auto& d : s) {
          ++stats_->docs;
          stats_->tokens += d.size();
          std::set<std::string> seen(d.begin(), d.end());
          for (const auto& w : seen) ++stats_->freqs[w];
        }
      }
    }
    return *stats_;
  }
  mutable std::optional<Stats> stats_;

  void write(TestIndex& t) const {
    for (const auto& seg : segments) {
      std::vector<TestDoc> docs;
      for (const auto& words : seg) {
        std::string body;
        for (const auto& w : words) body += (body.empty() ? "" : " ") + w;
        docs.push_back({body, ""});
      }
      t.add_segment(docs);
    }
    t.commit();
  }

  uint64_t num_docs() const { return stats().docs; }
  uint64_t num_tokens() const { return stats().tokens; }
  uint64_t doc_freq(const std::string& w) const {
    auto it = stats().freqs.find(w);
    return it == stats().freqs.end() ? 0 : it->second;
  }

  // BM25 of one term in one doc, written out from the formula; 0 when the doc lacks it.
  float bm25(const std::string& w, size_t seg, size_t doc) const {
    const auto& words = segments[seg][doc];
    const uint32_t tf = static_cast<uint32_t>(std::count(words.begin(), words.end(), w));
    if (tf == 0) return 0.0f;
    const uint64_t n = doc_freq(w), big_n = num_docs();
    const float idf =
        std::log(1.0f + (static_cast<float>(big_n - n) + 0.5f) / (static_cast<float>(n) + 0.5f));
    const float avg = static_cast<float>(num_tokens()) / static_cast<float>(big_n);
    const float len = static_cast<float>(fieldnorm::fieldnorm_count_of_id(
        fieldnorm::fieldnorm_id_of_count(static_cast<uint32_t>(words.size()))));
    const float norm = ((len * 0.75f) / avg + 0.25f) * 1.2f;
    const float t = static_cast<float>(tf);
    return (t / (norm + t)) * (idf * 2.2f);
  }
};

}  // namespace skarnel::testing
