// Block-max WAND: top-k pruning over term scorers. Each procedure calls back only with scores
// strictly above the current threshold, in ascending doc order, each doc at most once, and skips
// postings blocks whose best possible score cannot beat the threshold without decoding them. A
// read error of a scorer ends it early; the union and the intersection answer the first one.
#pragma once

#include <vector>

#include "skarnel/postings/term_scorer.h"
#include "skarnel/query/query.h"

namespace skarnel::query {

void block_wand_single_scorer(postings::TermScorer& scorer, Score threshold, const PruningCallback& callback);
// Docs holding any of the terms, scored by the sum of their term scores.
std::expected<void, EngineError> block_wand_union(std::vector<postings::TermScorer> scorers, Score threshold,
                                                  const PruningCallback& callback);
// Docs holding all of the terms. REQUIRES: at least two scorers.
std::expected<void, EngineError> block_wand_intersection(std::vector<postings::TermScorer> scorers,
                                                         Score threshold, const PruningCallback& callback);

}  // namespace skarnel::query
