/*
 * Combines clauses that must, should or must not match into one scorer per segment. The query
 * makes a weight for each clause, and BooleanWeight sorts them into three lists and settles early
 * what the minimum number of Should matches implies. complex_scorer then opens the segment's
 * scorers, simplifies them and answers a CombinedScorer, which keeps plain term unions and
 * intersections recognisable. for_each_pruning relies on that to reach the block-max procedures;
 * other shapes are boxed and take the default loops. Scorers show a read failure only as an early
 * end, so errors are asked for separately before an empty result is believed.
 */
#include "skarnel/query/boolean_query/boolean_query.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "skarnel/indexer/segment_reader.h"
#include "skarnel/query/block_wand.h"
#include "skarnel/query/intersection/intersection.h"

namespace skarnel::query {

namespace {

template <class T>
using Result = std::expected<T, EngineError>;

// Each document's sum starts from zero.
const CombinerFactory kSumStart = [] { return 0.0f; };

template <class T>
bool is_a(const BoxedScorer& s) {
  return dynamic_cast<const T*>(s.get()) != nullptr;
}

// Takes AllScorers and EmptyScorers out of the list (the rest keep their order).
struct Removed {
  size_t all = 0;
  size_t empty = 0;
};
Removed remove_all_and_empty(std::vector<BoxedScorer>& scorers) {
  Removed r;
  std::erase_if(scorers, [&](const BoxedScorer& s) {
    // The comma expression counts the scorer and then answers true, which erases it.
    if (is_a<AllScorer>(s)) return ++r.all, true;
    if (is_a<EmptyScorer>(s)) return ++r.empty, true;
    return false;
  });
  return r;
}

bool reads_freqs(TermScorer& t) { return t.postings().block_cursor().reads_freqs(); }

BoxedScorer empty() { return std::make_unique<EmptyScorer>(); }

// A scorer that failed while the clauses were lined up stands on TERMINATED and would otherwise
// pass for "no match".
Result<void> lists_error(std::initializer_list<const std::vector<BoxedScorer>*> lists) {
  for (const auto* list : lists) {
    if (auto e = first_error(*list)) return std::unexpected(EngineError::from_io(std::move(*e)));
  }
  return {};
}

}  // namespace

const char* occur_name(Occur o) {
  switch (o) {
    case Occur::Should:
      return "Should";
    case Occur::Must:
      return "Must";
    case Occur::MustNot:
      return "MustNot";
  }
  // Reached only for a value outside the enumeration.
  return "Should";
}

BooleanQuery::BooleanQuery(std::vector<Clause> clauses) : subqueries_(std::move(clauses)) {
  // With nothing but Should clauses at least one has to match. Next to a Must or MustNot clause
  // they become optional, and an empty query gets a minimum of 0.
  const bool all_should = std::all_of(subqueries_.begin(), subqueries_.end(),
                                      [](const Clause& c) { return c.first == Occur::Should; });
  minimum_ = !subqueries_.empty() && all_should ? 1 : 0;
}

std::unique_ptr<Query> BooleanQuery::box_clone() const {
  std::vector<Clause> copy;
  copy.reserve(subqueries_.size());
  for (const auto& [occur, q] : subqueries_) copy.emplace_back(occur, q->box_clone());
  // Passes the minimum along explicitly, because the one-argument constructor would work out the
  // default again and lose a value set by hand.
  return std::make_unique<BooleanQuery>(std::move(copy), minimum_);
}

std::string BooleanQuery::debug_string() const {
  std::string out = "BooleanQuery { subqueries: [";
  for (size_t i = 0; i < subqueries_.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("({}, {})", occur_name(subqueries_[i].first), subqueries_[i].second->debug_string());
  }
  out += fmt::format("], minimum_number_should_match: {} }}", minimum_);
  return out;
}

Result<std::unique_ptr<Weight>> BooleanQuery::weight(const EnableScoring& scoring) const {
  std::vector<std::pair<Occur, std::unique_ptr<Weight>>> weights;
  weights.reserve(subqueries_.size());
  for (const auto& [occur, q] : subqueries_) {
    auto w = q->weight(scoring);
    // The first clause that fails ends the whole build; weights made so far are released.
    if (!w) return std::unexpected(std::move(w.error()));
    weights.emplace_back(occur, std::move(*w));
  }
  return std::make_unique<BooleanWeight>(std::move(weights), minimum_, scoring.is_scoring_enabled(),
                                         kSumStart);
}

// Visits the terms of all clauses, those of MustNot included.
void BooleanQuery::query_terms(const TermVisitor& visitor) const {
  for (const auto& [_, q] : subqueries_) q->query_terms(visitor);
}

BooleanWeight::BooleanWeight(std::vector<std::pair<Occur, std::unique_ptr<Weight>>> weights, size_t minimum,
                             bool scoring_enabled, CombinerFactory factory)
    : factory_(std::move(factory)), minimum_(minimum), scoring_enabled_(scoring_enabled) {
  for (auto& [occur, w] : weights) {
    auto& list = occur == Occur::Must ? must_ : occur == Occur::Should ? should_ : must_not_;
    list.push_back(std::move(w));
  }
  // Fewer Should clauses than required can never match. Clearing all three lists leaves a weight
  // without clauses, which yields an empty scorer.
  if (should_.size() < minimum_) {
    must_.clear();
    should_.clear();
    must_not_.clear();
    minimum_ = 0;
  } else if (should_.size() == minimum_) {
    // When all Should clauses are needed they are plain requirements: two clauses with a minimum
    // of 2 become two Must clauses. With no Should clauses and a minimum of 0 this does nothing.
    for (auto& w : should_) must_.push_back(std::move(w));
    should_.clear();
    minimum_ = 0;
  }
}

// Works in a fixed order: align the required scorers, open the rest, check for errors, take out
// the trivial scorers, build the positive part, and wrap it in the exclusions last. The parameter
// C chooses how scores are combined.
template <class C>
Result<CombinedScorer> BooleanWeight::complex_scorer(const indexer::SegmentReader& reader,
                                                     Score boost) const {
  const uint32_t num_docs = reader.num_docs();
  const uint32_t max_doc = reader.max_doc();

  // Required scorers, brought to their first common document before anything else is opened.
  std::vector<BoxedScorer> must;
  // target is the smallest document that may still match all required clauses, and agree counts
  // how many scorers in a row have confirmed it.
  DocId target = 0;
  size_t agree = 0;
  bool none_common = false;
  for (const auto& w : must_) {
    // Each further clause is opened at the current target, so documents already ruled out by
    // earlier clauses are not visited.
    auto made = w->scorer_at(reader, boost, target);
    if (!made) return std::unexpected(std::move(made.error()));
    if (made->first.found) {
      ++agree;
    } else {
      target = made->first.lower_bound;
      agree = 0;
    }
    // Stored before the exit below, so that a scorer that stopped because of a read error is among
    // those lists_error looks at.
    must.push_back(std::move(made->second));
    if (target == TERMINATED) {
      none_common = true;
      break;
    }
  }
  // Goes round the scorers until all agree in a row. If A holds 5 but B answers a lower bound of
  // 9, target becomes 9 and agree 0; once A and B both confirm 9 the loop ends. An empty list
  // never enters the loop, so the modulo by zero is not reached.
  for (size_t i = 0; !none_common && agree < must.size(); i = (i + 1) % must.size()) {
    const SeekProbe p = must[i]->seek_probe(target);
    if (p.found) {
      ++agree;
    } else if (p.lower_bound == TERMINATED) {
      none_common = true;
    } else {
      target = p.lower_bound;
      agree = 0;
    }
  }
  if (none_common) {
    if (auto e = lists_error({&must}); !e) return std::unexpected(std::move(e.error()));
    return CombinedScorer::of(empty());
  }

  std::vector<BoxedScorer> should;
  std::vector<BoxedScorer> must_not;
  // Opened only now, so a segment without a common required document costs nothing for these
  // clauses.
  for (const auto& w : should_) {
    auto s = w->scorer(reader, boost);
    if (!s) return std::unexpected(std::move(s.error()));
    should.push_back(std::move(*s));
  }
  for (const auto& w : must_not_) {
    auto s = w->scorer(reader, boost);
    if (!s) return std::unexpected(std::move(s.error()));
    must_not.push_back(std::move(*s));
  }

  // Must come before the removal below, which throws scorers away together with any error they
  // hold.
  if (auto e = lists_error({&must, &should, &must_not}); !e) return std::unexpected(std::move(e.error()));
  const Removed rm_must = remove_all_and_empty(must);
  const Removed rm_should = remove_all_and_empty(should);
  const Removed rm_not = remove_all_and_empty(must_not);
  // A required clause that matches nothing, or an excluded one that matches everything, leaves no
  // result.
  if (rm_must.empty > 0 || rm_not.all > 0) return CombinedScorer::of(empty());

  // A removed match-all clause counts as one Should match on each document. With a minimum of 2
  // and one such clause, the remaining ones need to supply just 1.
  const size_t e = minimum_ > rm_should.all ? minimum_ - rm_should.all : 0;
  if (e > should.size()) return CombinedScorer::of(empty());

  enum class ShouldPart { Ignored, Optional, Required };
  ShouldPart part = ShouldPart::Ignored;
  CombinedScorer should_part;
  if (!should.empty()) {
    if (e == 0) {
      part = ShouldPart::Optional;
      should_part = scorer_union<C>(std::move(should), factory_, num_docs);
    } else if (e == 1) {
      part = ShouldPart::Required;
      should_part = scorer_union<C>(std::move(should), factory_, num_docs);
    } else if (e == should.size()) {
      // All remaining clauses are needed, so they join the required ones and part stays Ignored.
      for (auto& s : should) must.push_back(std::move(s));
    } else {
      part = ShouldPart::Required;
      should_part = CombinedScorer::of(min_match_union<C>(std::move(should), e, factory_));
    }
  }

  // Moves the required scorers out, so it is meant to be called once. A null answer means that
  // there was no required clause, which differs from one that matches nothing. If only match-all
  // clauses were removed, an AllScorer stands in for them.
  auto effective_must = [&](size_t removed) -> BoxedScorer {
    if (!must.empty()) return intersect_scorers(std::move(must), num_docs);
    if (removed > 0) return std::make_unique<AllScorer>(max_doc);
    return nullptr;
  };

  CombinedScorer positive;
  switch (part) {
    case ShouldPart::Ignored: {
      const size_t removed = rm_must.all + rm_should.all;
      // Plain term scorers that read frequencies are kept as an intersection of terms, so a pruned
      // search can use block maxima. At least two are needed, as block_wand_intersection insists
      // on that.
      if (removed == 0 && must.size() >= 2 && std::all_of(must.begin(), must.end(), is_term_scorer)) {
        auto terms = unbox_term_scorers(std::move(must));
        if (std::all_of(terms.begin(), terms.end(), reads_freqs)) {
          positive = CombinedScorer::intersection_of_terms(std::move(terms));
          break;
        }
        // The scorers were moved out for the test, so they have to be boxed again for the general
        // path.
        must = box_term_scorers(std::move(terms));
      }
      BoxedScorer m = effective_must(removed);
      positive = CombinedScorer::of(m ? std::move(m) : empty());
      break;
    }
    case ShouldPart::Optional: {
      BoxedScorer m = effective_must(rm_must.all);
      if (m && scoring_enabled_) {
        // The required part alone decides which documents match; the optional part only adds to
        // their score.
        positive = CombinedScorer::of(std::make_unique<RequiredPlusOptional>(
            std::move(m), into_boxed<C>(std::move(should_part), factory_, num_docs)));
      } else if (m) {
        // Without scoring the optional clauses cannot change the result, so they are dropped.
        positive = CombinedScorer::of(std::move(m));
      } else {
        // With no required clause the Should clauses decide the matches themselves, widened to all
        // documents if a match-all clause was among them.
        positive = union_with_all_docs<C>(std::move(should_part), rm_should.all, max_doc, num_docs, factory_,
                                          scoring_enabled_);
      }
      break;
    }
    case ShouldPart::Required: {
      BoxedScorer m = effective_must(rm_must.all);
      if (m) {
        // Both sides must match, so the union is treated as one more member of an intersection.
        std::vector<BoxedScorer> both;
        both.push_back(std::move(m));
        both.push_back(into_boxed<C>(std::move(should_part), factory_, num_docs));
        positive = CombinedScorer::of(intersect_scorers(std::move(both), num_docs));
      } else {
        // Handed on unboxed, so a union of terms keeps its kind and can still be pruned by blocks.
        positive = std::move(should_part);
      }
      break;
    }
  }

  if (must_not.empty()) return positive;
  // An exclusion needs a boxed scorer, so a query with excluded clauses takes the default loop in
  // a pruned search.
  BoxedScorer p = into_boxed<C>(std::move(positive), factory_, num_docs);
  if (must_not.size() == 1) {
    if (is_term_scorer(must_not[0])) {
      // A single excluded term is held by its concrete type instead of behind a scorer pointer.
      auto t = unbox_term_scorers(std::move(must_not));
      return CombinedScorer::of(std::make_unique<Exclusion<TermScorer>>(std::move(p), std::move(t[0])));
    }
    return CombinedScorer::of(std::make_unique<Exclusion<BoxedScorer>>(std::move(p), std::move(must_not[0])));
  }
  return CombinedScorer::of(
      std::make_unique<Exclusion<std::vector<BoxedScorer>>>(std::move(p), std::move(must_not)));
}

// The template is defined in this source file, so the two variants are instantiated here for use
// from other translation units.
template Result<CombinedScorer> BooleanWeight::complex_scorer<Sum>(const indexer::SegmentReader&,
                                                                   Score) const;
template Result<CombinedScorer> BooleanWeight::complex_scorer<Unscored>(const indexer::SegmentReader&,
                                                                        Score) const;

Result<BoxedScorer> BooleanWeight::scorer(const indexer::SegmentReader& reader, Score boost) const {
  const size_t n = must_.size() + should_.size() + must_not_.size();
  if (n == 0) return empty();
  if (n == 1) {
    // A lone MustNot clause has nothing to exclude from, so it matches no document.
    if (!must_not_.empty()) return empty();
    // A single positive clause needs no combining, so its own scorer is returned.
    return (must_.empty() ? should_[0] : must_[0])->scorer(reader, boost);
  }
  if (scoring_enabled_) {
    auto c = complex_scorer<Sum>(reader, boost);
    if (!c) return std::unexpected(std::move(c.error()));
    return into_boxed<Sum>(std::move(*c), factory_, reader.num_docs());
  }
  auto c = complex_scorer<Unscored>(reader, boost);
  if (!c) return std::unexpected(std::move(c.error()));
  return into_boxed<Unscored>(std::move(*c), factory_, reader.num_docs());
}

Result<Explanation> BooleanWeight::explain(const indexer::SegmentReader& reader, DocId doc) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(std::move(s.error()));
  // Moves a fresh scorer to the document; landing anywhere else means that the document is not a
  // match.
  if ((*s)->seek(doc) != doc)
    return std::unexpected(EngineError::invalid_argument(fmt::format("Document #({}) does not match", doc)));
  if (!scoring_enabled_) return Explanation("BooleanQuery with no scoring", 1.0f);
  Explanation e("BooleanClause. sum of ...", (*s)->score());
  for (const auto* list : {&must_, &should_}) {
    for (const auto& w : *list) {
      // A clause that cannot explain the document, such as a Should clause that does not match it,
      // is left out. Excluded clauses are not listed, as they add nothing to the score.
      if (auto d = w->explain(reader, doc)) e.add_detail(std::move(*d));
    }
  }
  return e;
}

Result<void> BooleanWeight::for_each(const indexer::SegmentReader& reader,
                                     const ForEachCallback& callback) const {
  auto c = complex_scorer<Sum>(reader, 1.0f);
  if (!c) return std::unexpected(std::move(c.error()));
  // A union of one term is walked directly on the term scorer, without boxing it first.
  if (c->kind == CombinedScorer::Kind::UnionOfTerms && c->terms.size() == 1) {
    auto& t = c->terms[0];
    for (DocId d = t.doc(); d != TERMINATED; d = t.advance()) callback(d, t.score());
    // A failed read ends the loop just as the end of the list does, so the error has to be asked
    // for afterwards.
    return read_error(t);
  }
  BoxedScorer s = into_boxed<Sum>(std::move(*c), factory_, reader.num_docs());
  default_for_each(*s, callback);
  return read_error(*s);
}

Result<void> BooleanWeight::for_each_no_score(const indexer::SegmentReader& reader,
                                              const ForEachNoScoreCallback& callback) const {
  auto c = complex_scorer<Unscored>(reader, 1.0f);
  if (!c) return std::unexpected(std::move(c.error()));
  BoxedScorer s = into_boxed<Unscored>(std::move(*c), factory_, reader.num_docs());
  default_for_each_no_score(*s, callback);
  return read_error(*s);
}

// The kind kept by complex_scorer picks the procedure. Term unions and intersections move their
// scorers into the block-max versions, which check for read errors themselves.
Result<void> BooleanWeight::for_each_pruning(Score threshold, const indexer::SegmentReader& reader,
                                             const PruningCallback& callback) const {
  auto c = complex_scorer<Sum>(reader, 1.0f);
  if (!c) return std::unexpected(std::move(c.error()));
  switch (c->kind) {
    case CombinedScorer::Kind::UnionOfTerms:
      return block_wand_union(std::move(c->terms), threshold, callback);
    case CombinedScorer::Kind::IntersectionOfTerms:
      return block_wand_intersection(std::move(c->terms), threshold, callback);
    case CombinedScorer::Kind::Boxed:
      break;
  }
  // Only the Boxed kind gets here, so boxed is the member in use.
  default_for_each_pruning(threshold, *c->boxed, callback);
  return read_error(*c->boxed);
}

}  // namespace skarnel::query
