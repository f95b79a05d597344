/*
 * Scores the current doc of one term from its frequency and field-norm id, and filters, joins and
 * sorts lists of scorers. The postings cursor supplies doc and frequency, the weight's cache the
 * length part.
 */
#include "skarnel/postings/term_scorer.h"

#include <algorithm>

namespace skarnel::postings {

uint8_t TermScorer::fieldnorm_id(uint32_t doc) const {
  if (fieldnorms_.constant_id()) return *fieldnorms_.constant_id();
  return doc < fieldnorms_.doc_count() ? fieldnorms_.id_of_doc(doc) : 0;
}

query::Score TermScorer::score() {
  const uint8_t id = fieldnorm_id(doc());
  const float tf = static_cast<float>(postings_.term_freq());
  // With a cache value of 1, tf 3 and weight 2 this is 0.75 * 2 = 1.5.
  return (tf / (weight_.cache()[id] + tf)) * weight_.weight();
}

void TermScorer::shallow_seek(uint32_t target) {
  auto& block = postings_.block_cursor();
  // Without the mark, the docs decoded for the previous block would be taken for those of the new
  // one.
  if (block.skip_reader().seek(target)) block.mark_not_loaded();
}

query::Explanation TermScorer::explain() const {
  return weight_.explain(fieldnorm_id(doc()), postings_.term_freq());
}

void retain_live_boxed_scorers(std::vector<BoxedScorer>& scorers) {
  std::erase_if(scorers, [](const BoxedScorer& s) { return s->doc() == query::TERMINATED; });
}

void retain_live_term_scorers(std::vector<TermScorer>& scorers) {
  std::erase_if(scorers, [](const TermScorer& s) { return s.doc() == query::TERMINATED; });
}

std::vector<TermScorer> collect_live_term_scorers(std::vector<TermScorer>&& scorers) {
  std::vector<TermScorer> out = std::move(scorers);
  retain_live_term_scorers(out);
  return out;
}

// Adds to the counters without resetting them, and keeps the order of the remaining scorers. A
// ConstScorer around an AllScorer does not match.
void remove_all_and_empty_scorers(std::vector<BoxedScorer>& scorers, size_t& all_count, size_t& empty_count) {
  std::erase_if(scorers, [&](const BoxedScorer& s) {
    if (dynamic_cast<const query::AllScorer*>(s.get())) {
      ++all_count;
      return true;
    }
    if (dynamic_cast<const query::EmptyScorer*>(s.get())) {
      ++empty_count;
      return true;
    }
    return false;
  });
}

void append_scorers(std::vector<BoxedScorer>& dest, std::vector<BoxedScorer>& source) {
  for (auto& s : source) dest.push_back(std::move(s));
  // Leaves the source empty rather than full of null pointers, and releases its storage.
  std::vector<BoxedScorer>().swap(source);
}

void sort_by_doc(std::vector<std::pair<TermScorer*, float>>& scorers) {
  // Stable, so scorers on the same doc keep their order.
  std::stable_sort(scorers.begin(), scorers.end(),
                   [](const auto& a, const auto& b) { return a.first->doc() < b.first->doc(); });
}

}  // namespace skarnel::postings
