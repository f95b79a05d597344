/*
 * Turns a regular expression into a set of matching documents, one segment at a time. from_pattern
 * compiles the pattern once, and weight hands the shared automaton to an AutomatonWeight without
 * using the scoring settings. The scorer streams the dictionary terms the automaton accepts,
 * merges their documents into a bit set and gives each the same score.
 */
#include "skarnel/query/regex_query/regex_query.h"

#include <fmt/format.h>

#include "skarnel/indexer/segment_reader.h"
#include "skarnel/query/bitset/bitset.h"
#include "skarnel/query/bitset/term_docs.h"

namespace skarnel::query {

std::expected<RegexQuery, EngineError> RegexQuery::from_pattern(std::string_view pattern,
                                                                schema::Field field) {
  auto regex = fst::Regex::with_size_limit(fst::kRegexQuerySizeLimit, pattern);
  if (!regex)
    return std::unexpected(EngineError::invalid_argument(fst::regex_query_error_text(regex.error())));
  return RegexQuery(std::move(*regex), field);
}

std::string RegexQuery::debug_string() const {
  return fmt::format("RegexQuery {{ regex: Regex({:?}), field: {} }}", regex_->pattern(),
                     schema::debug_string(field_));
}

std::expected<std::unique_ptr<Weight>, EngineError> RegexQuery::weight(const EnableScoring&) const {
  return std::make_unique<AutomatonWeight>(regex_, field_);
}

std::expected<BoxedScorer, EngineError> AutomatonWeight::scorer(const indexer::SegmentReader& reader,
                                                                Score boost) const {
  // A failure to open the index is passed on as it is, while a failure while gathering documents
  // is wrapped as an I/O error.
  auto inverted = reader.inverted_index(field_);
  if (!inverted) return std::unexpected(std::move(inverted.error()));
  const auto& dict = (*inverted)->terms();
  auto bits =
      term_docs_bitset(**inverted, dict.streamer(dict.search(automaton_).into_stream()), reader.max_doc());
  if (!bits) return std::unexpected(EngineError::from_io(std::move(bits.error())));
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet::from_bitset(std::move(*bits)), boost);
}

std::expected<Explanation, EngineError> AutomatonWeight::explain(const indexer::SegmentReader& reader,
                                                                 DocId doc) const {
  // Builds the bit set for the whole segment just to test one document, so a call costs as much as
  // a full search of the segment.
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(std::move(s.error()));
  // A seek that lands anywhere but on doc means doc is not in the bit set.
  if ((*s)->seek(doc) != doc)
    return std::unexpected(EngineError::invalid_argument("Document does not exist"));
  return Explanation("AutomatonScorer", 1.0f);
}

}  // namespace skarnel::query
