// Test helpers of the query modules: a scorer over a fixed list of documents and scores, and term
// scorers over postings written into memory.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "skarnel/postings/postings_test_util.h"
#include "skarnel/postings/term_scorer.h"
#include "skarnel/query/docset.h"

namespace skarnel::query::testing {

// Ascending documents with one score each (1.0 when no scores are given); the cost defaults to
// the size hint.
class VecScorer final : public Scorer {
 public:
  explicit VecScorer(std::vector<DocId> docs, std::vector<Score> scores = {},
                     std::optional<uint64_t> cost = {})
      : docs_(std::move(docs)), scores_(std::move(scores)), cost_(cost) {}
  DocId advance() override {
    if (i_ < docs_.size()) ++i_;
    return doc();
  }
  DocId doc() const override { return i_ < docs_.size() ? docs_[i_] : TERMINATED; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  uint64_t cost() const override { return cost_ ? *cost_ : docs_.size(); }
  Score score() override { return scores_.empty() ? 1.0f : scores_[i_]; }

 private:
  std::vector<DocId> docs_;
  std::vector<Score> scores_;
  std::optional<uint64_t> cost_;
  size_t i_ = 0;
};

inline BoxedScorer vec(std::vector<DocId> docs, std::vector<Score> scores = {}) {
  return std::make_unique<VecScorer>(std::move(docs), std::move(scores));
}

// Every remaining document of a doc set, by advance.
inline std::vector<DocId> drain(DocSet& s) {
  std::vector<DocId> out;
  for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) out.push_back(d);
  return out;
}

// One field's terms written to memory; term scorers over them with BM25 over max_doc documents
// of field length 1 (no norms). A Basic field gives term scorers that read no frequencies.
class TermFixture {
 public:
  TermFixture(const std::vector<std::pair<std::string, std::vector<DocId>>>& terms, uint32_t max_doc,
              schema::IndexRecordOption option = schema::IndexRecordOption::WithFreqs)
      : max_doc_(max_doc), option_(option) {
    postings::testing::Terms t;
    for (const auto& [key, docs] : terms) {
      auto& ps = t[key];
      for (DocId d : docs) ps.push_back({d, {0}});
    }
    files_ = postings::testing::write_field(option, t, {});
    reader_ = std::make_unique<postings::InvertedIndexReader>(*postings::testing::open_field(files_, option));
  }
  postings::TermScorer term(const std::string& key) const {
    const auto k = std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    auto info = **reader_->terms().get(k);
    auto weight = Bm25Weight::for_one_term(info.doc_freq, max_doc_, 1.0f);
    return postings::TermScorer(*reader_->read_postings_from_terminfo(info, option_),
                                fieldnorm::FieldNormReader::uniform(max_doc_, 1), weight);
  }
  BoxedScorer boxed(const std::string& key) const {
    return std::make_unique<postings::TermScorer>(term(key));
  }

 private:
  uint32_t max_doc_;
  schema::IndexRecordOption option_;
  postings::testing::Files files_;
  std::unique_ptr<postings::InvertedIndexReader> reader_;
};

}  // namespace skarnel::query::testing
