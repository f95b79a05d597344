// `TermScorer`: one term of one segment scored with BM25, and the list operations the boolean and
// block-max WAND evaluators use on their sub-scorers. One thread at a time.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "skarnel/fieldnorm/fieldnorm.h"
#include "skarnel/postings/reader.h"
#include "skarnel/query/bm25.h"
#include "skarnel/query/docset.h"

namespace skarnel::postings {

class TermScorer final : public query::Scorer {
 public:
  TermScorer(SegmentPostings postings, fieldnorm::FieldNormReader fieldnorms, query::Bm25Weight weight)
      : postings_(std::move(postings)), fieldnorms_(std::move(fieldnorms)), weight_(std::move(weight)) {}

  uint32_t doc() const override { return postings_.doc(); }
  uint32_t advance() override { return postings_.advance(); }
  uint32_t seek(uint32_t target) override { return postings_.seek(target); }
  query::SeekProbe seek_probe(uint32_t target) override { return postings_.seek_probe(target); }
  uint32_t size_hint() const override { return postings_.doc_freq(); }
  uint64_t cost() const override { return postings_.doc_freq(); }
  query::Score score() override;
  std::optional<IoError> error() const override { return postings_.error(); }

  uint32_t term_freq() const { return postings_.term_freq(); }
  // The current doc's id; 0 for a doc beyond the field-norm bytes (damaged postings).
  uint8_t fieldnorm_id(uint32_t doc) const;
  uint32_t last_doc_in_block() const { return postings_.block_cursor().skip_reader().last_doc_in_block(); }
  // Moves the skip reader alone; the block is decoded when next needed.
  void shallow_seek(uint32_t target);
  float block_max_score() { return postings_.block_cursor().block_max_score(fieldnorms_, weight_); }
  float max_score() const { return weight_.max_score(); }
  query::Explanation explain() const;
  SegmentPostings& postings() { return postings_; }

 private:
  SegmentPostings postings_;
  fieldnorm::FieldNormReader fieldnorms_;
  query::Bm25Weight weight_;
};

using BoxedScorer = std::unique_ptr<query::Scorer>;

void retain_live_boxed_scorers(std::vector<BoxedScorer>& scorers);
void retain_live_term_scorers(std::vector<TermScorer>& scorers);
inline void drop_terminated_scorers(std::vector<TermScorer>& scorers) { retain_live_term_scorers(scorers); }
std::vector<TermScorer> collect_live_term_scorers(std::vector<TermScorer>&& scorers);
void remove_all_and_empty_scorers(std::vector<BoxedScorer>& scorers, size_t& all_count, size_t& empty_count);
void append_scorers(std::vector<BoxedScorer>& dest, std::vector<BoxedScorer>& source);
void sort_by_doc(std::vector<std::pair<TermScorer*, float>>& scorers);

}  // namespace skarnel::postings
