// query/regex_query: `RegexQuery` matches the documents holding, in one indexed field, a term that
// a regular expression describes completely. The pattern is compiled once into the term
// dictionary's automaton; `AutomatonWeight` walks the dictionary with it per segment, gathers the
// accepted terms' documents into a bit set and scores every match with the boost.
//
// May use skarnel/query, skarnel/query/bitset, skarnel/fst and skarnel/indexer. The compiled
// automaton is immutable and shared by the query, its copies and its weights across threads.
#pragma once

#include <memory>
#include <string_view>

#include "skarnel/fst/regex.h"
#include "skarnel/query/query.h"

namespace skarnel::query {

class RegexQuery final : public Query {
 public:
  // InvalidArgument "RegexQueryError: " + the compiler's message when the pattern is refused.
  static std::expected<RegexQuery, EngineError> from_pattern(std::string_view pattern, schema::Field field);

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<RegexQuery>(*this); }
  std::string debug_string() const override;
  std::expected<std::unique_ptr<Weight>, EngineError> weight(const EnableScoring& scoring) const override;

 private:
  RegexQuery(std::shared_ptr<const fst::Regex> regex, schema::Field field)
      : regex_(std::move(regex)), field_(field) {}
  std::shared_ptr<const fst::Regex> regex_;
  schema::Field field_;
};

class AutomatonWeight final : public Weight {
 public:
  AutomatonWeight(std::shared_ptr<const fst::Automaton> automaton, schema::Field field)
      : automaton_(std::move(automaton)), field_(field) {}
  std::expected<BoxedScorer, EngineError> scorer(const indexer::SegmentReader& reader,
                                                 Score boost) const override;
  std::expected<Explanation, EngineError> explain(const indexer::SegmentReader& reader,
                                                  DocId doc) const override;

 private:
  std::shared_ptr<const fst::Automaton> automaton_;
  schema::Field field_;
};

}  // namespace skarnel::query
