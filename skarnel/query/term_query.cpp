/*
 * Finds the documents holding one exact term and scores them with BM25 when scoring is on. The
 * query gathers collection statistics once and stores them in a TermWeight, which then opens one
 * of three scorers per segment: empty, all documents, or the term's postings. The other weight
 * operations go through that choice, except that counting without deletes reads the dictionary
 * alone. Postings can fail while being read, so the loops and the count check for a read error
 * after they finish and before they report success.
 */
#include "skarnel/query/term_query.h"

#include <string>
#include <vector>

#include "skarnel/common/utf8.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/query/block_wand.h"
#include "skarnel/query/range_query/range_query.h"

namespace skarnel::query {
namespace {

EngineError does_not_match(DocId doc) {
  return EngineError::invalid_argument("Document #(" + std::to_string(doc) + ") does not match");
}

// Gives the shared base interface of whichever scorer is held. The reference points into the
// variant, so the variant must outlive it.
Scorer& as_scorer(TermScorerVariant& v) {
  return std::visit([](auto& s) -> Scorer& { return s; }, v);
}

}  // namespace

// A term that has no debug text prints as "TermQuery()".
std::string TermQuery::debug_string() const { return "TermQuery(" + term_.debug_string().value_or("") + ")"; }

std::expected<TermWeight, EngineError> TermQuery::specialized_weight(const EnableScoring& scoring) const {
  const auto& entry = scoring.schema().get_field_entry(term_.field());
  if (!entry.is_indexed()) {
    return std::unexpected(
        EngineError::schema_error("Field " + utf8::debug_quote(entry.name()) + " is not indexed."));
  }
  if (!scoring.is_scoring_enabled()) {
    // The weight has to carry a similarity even when no scores are wanted, so it gets a neutral
    // one and no statistics are read. The caller's record option is replaced by Basic as well.
    auto similarity = Bm25Weight::create(Explanation("<no score>", 1.0f), 1.0f, 1.0f);
    return TermWeight(term_, schema::IndexRecordOption::Basic, std::move(similarity), false);
  }
  const auto& stats = scoring.statistics();
  auto tokens = stats.total_num_tokens(term_.field());
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  auto docs = stats.total_num_docs();
  if (!docs) return std::unexpected(std::move(docs.error()));
  auto freq = stats.doc_freq(term_);
  if (!freq) return std::unexpected(std::move(freq.error()));
  // Average field length in tokens: 1200 tokens over 400 documents give 3.0. It comes from the
  // scoring statistics and not from a segment, so one weight scores its segments on the same
  // scale.
  const Score avg = static_cast<float>(*tokens) / static_cast<float>(*docs);
  return TermWeight(term_, option_, Bm25Weight::for_one_term(*freq, *docs, avg), true);
}

std::expected<std::unique_ptr<Weight>, EngineError> TermQuery::weight(const EnableScoring& scoring) const {
  const auto& entry = scoring.schema().get_field_entry(term_.field());
  // A field with no inverted index can still be matched through its fast-field column, but that
  // gives no scores.
  if (!entry.is_indexed() && entry.is_fast() && !scoring.is_scoring_enabled()) {
    const schema::Type t = term_.typ();  // stops on an unknown type code
    // Facet and custom terms are not sent to the range query and end in the same schema error.
    if (t != schema::Type::Facet && t != schema::Type::Custom) {
      const std::vector<uint8_t> bytes(term_.bytes().begin(), term_.bytes().end());
      return RangeQuery(term_.field(), TermBound::included(bytes), TermBound::included(bytes))
          .weight(scoring);
    }
  }
  auto w = specialized_weight(scoring);
  if (!w) return std::unexpected(std::move(w.error()));
  return std::make_unique<TermWeight>(std::move(*w));
}

// Picks the cheapest scorer that gives the right answer for this segment. The dictionary lookup
// comes first, since an absent term or one found in each document needs no postings.
std::expected<TermScorerVariant, EngineError> TermWeight::specialized_scorer(
    const indexer::SegmentReader& reader, Score boost) const {
  auto inv = reader.inverted_index(term_.field());
  if (!inv) return std::unexpected(std::move(inv.error()));
  auto info = (*inv)->terms().get(term_.value_bytes());
  if (!info) return std::unexpected(EngineError::from_io(std::move(info.error())));
  // A term missing from one segment is normal, as another segment may hold it, so this is an empty
  // scorer and not an error.
  if (!*info) return TermScorerVariant(std::in_place_type<EmptyScorer>);
  // In a segment of 500 documents a doc_freq of 500 means that each one holds the term. The
  // shortcut is barred when scoring, because AllScorer knows nothing of the term's BM25 score.
  if (!scoring_ && (*info)->doc_freq == reader.max_doc()) {
    return TermScorerVariant(std::in_place_type<AllScorer>, reader.max_doc());
  }
  auto postings = (*inv)->read_postings_from_terminfo(**info, option_);
  if (!postings) return std::unexpected(EngineError::from_io(std::move(postings.error())));
  // Without scoring, or for a field that records no lengths, every doc has length 1.
  auto norms = fieldnorm::FieldNormReader::uniform(reader.max_doc(), 1);
  const auto& entry = reader.segment().schema().get_field_entry(term_.field());
  if (scoring_ && entry.has_fieldnorms()) {
    auto r = reader.get_fieldnorms_reader(term_.field());
    if (r) {
      norms = std::move(*r);
    } else if (r.error().kind != EngineError::Kind::SchemaError) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return TermScorerVariant(std::in_place_type<postings::TermScorer>, std::move(*postings), std::move(norms),
                           similarity_.boost_by(boost));
}

std::expected<BoxedScorer, EngineError> TermWeight::scorer(const indexer::SegmentReader& reader,
                                                           Score boost) const {
  auto v = specialized_scorer(reader, boost);
  if (!v) return std::unexpected(std::move(v.error()));
  // Moves the held scorer to the heap under its concrete type. The decay is needed because
  // decltype(s) is a reference here.
  return std::visit(
      [](auto& s) -> BoxedScorer { return std::make_unique<std::decay_t<decltype(s)>>(std::move(s)); }, *v);
}

std::expected<Explanation, EngineError> TermWeight::explain(const indexer::SegmentReader& reader,
                                                            DocId doc) const {
  auto v = specialized_scorer(reader, 1.0f);
  if (!v) return std::unexpected(std::move(v.error()));
  if (std::holds_alternative<EmptyScorer>(*v)) return std::unexpected(does_not_match(doc));
  // No postings were opened in this case, so a range check on the id replaces the seek.
  if (std::holds_alternative<AllScorer>(*v)) {
    if (doc < reader.max_doc()) return Explanation("AllQuery", 1.0f);
    return std::unexpected(does_not_match(doc));
  }
  auto& s = std::get<postings::TermScorer>(*v);
  // The bounds test must come first: an exhausted scorer stands at TERMINATED, so seeking to that
  // value could return it and pass for a match.
  if (doc >= TERMINATED || s.seek(doc) != doc) return std::unexpected(does_not_match(doc));
  Explanation e = s.explain();
  e.add_context("Term=" + term_.debug_string().value_or(""));
  return e;
}

std::expected<uint32_t, EngineError> TermWeight::count(const indexer::SegmentReader& reader) const {
  // With deletes, doc_freq is of no use, as it still includes deleted documents, so the scorer's
  // matches are counted against the alive set.
  if (const auto& alive = reader.alive_bitset()) {
    auto v = specialized_scorer(reader, 1.0f);
    if (!v) return std::unexpected(std::move(v.error()));
    const uint32_t n = as_scorer(*v).count(AliveBitSet::of(*alive));
    // Damaged postings end the count early and leave n too small, so the error has to be looked at
    // before n is returned.
    if (auto e = read_error(as_scorer(*v)); !e) return std::unexpected(std::move(e.error()));
    return n;
  }
  // Without deletes the dictionary knows the answer; no postings are opened.
  auto inv = reader.inverted_index(term_.field());
  if (!inv) return std::unexpected(std::move(inv.error()));
  auto info = (*inv)->terms().get(term_.value_bytes());
  if (!info) return std::unexpected(EngineError::from_io(std::move(info.error())));
  return *info ? (*info)->doc_freq : 0u;
}

std::expected<void, EngineError> TermWeight::for_each(const indexer::SegmentReader& reader,
                                                      const ForEachCallback& callback) const {
  return run_loop(reader, [&](Scorer& s) { default_for_each(s, callback); });
}

std::expected<void, EngineError> TermWeight::for_each_no_score(const indexer::SegmentReader& reader,
                                                               const ForEachNoScoreCallback& callback) const {
  return run_loop(reader, [&](Scorer& s) { default_for_each_no_score(s, callback); });
}

// Shared frame of both for_each forms, always with a boost of 1. The callback may already have
// received documents when an error is returned, so a caller must not treat partial results as
// complete.
std::expected<void, EngineError> TermWeight::run_loop(const indexer::SegmentReader& reader,
                                                      const std::function<void(Scorer&)>& loop) const {
  auto v = specialized_scorer(reader, 1.0f);
  if (!v) return std::unexpected(std::move(v.error()));
  if (std::holds_alternative<EmptyScorer>(*v)) return {};
  loop(as_scorer(*v));
  return read_error(as_scorer(*v));
}

std::expected<void, EngineError> TermWeight::for_each_pruning(Score threshold,
                                                              const indexer::SegmentReader& reader,
                                                              const PruningCallback& callback) const {
  auto v = specialized_scorer(reader, 1.0f);
  if (!v) return std::unexpected(std::move(v.error()));
  if (std::holds_alternative<EmptyScorer>(*v)) return {};
  // AllScorer is made only when scoring is off. Pruning skips documents by comparing scores with a
  // threshold, so the call is refused instead of returning unscored matches.
  if (std::holds_alternative<AllScorer>(*v)) {
    return std::unexpected(
        EngineError::invalid_argument("for each pruning should only be called if scoring is enabled"));
  }
  auto& s = std::get<postings::TermScorer>(*v);
  block_wand_single_scorer(s, threshold, callback);
  return read_error(s);
}

}  // namespace skarnel::query
