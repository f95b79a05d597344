// Top-k pruning on fields whose postings blocks carry no usable block maximum, against every hit
// scored.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "skarnel/collector/top_docs.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/indexer/index_writer.h"
#include "skarnel/query/boolean_query/boolean_query.h"
#include "skarnel/query/term_query.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::query {
namespace {

using collector::ScoredAddress;
using collector::TopDocs;
using schema::IndexRecordOption;

// Fields whose skip entries carry no block maximum: "nn" records frequencies without field norms,
// "bas" records documents only (with norms). Every doc holds "w" (so blocks are full), a third
// "v"; the best docs come late.
class NoBlockMaxima : public ::testing::Test {
 protected:
  void SetUp() override {
    schema::SchemaBuilder b;
    schema::TextOptions nn, bas;
    // The false turns field norms off, so length plays no part in this field's scores.
    nn.indexing = schema::TextFieldIndexing{IndexRecordOption::WithFreqs, false, "default"};
    bas.indexing = schema::TextFieldIndexing{IndexRecordOption::Basic, true, "default"};
    nn_ = b.add_field(schema::FieldEntry::new_text("nn", nn));
    bas_ = b.add_field(schema::FieldEntry::new_text("bas", bas));
    index::IndexBuilder ib;
    ib.schema(std::move(b).build());
    auto index = ib.open_or_create(std::make_unique<directory::RamDirectory>());
    ASSERT_TRUE(index.has_value()) << index.error().display();
    index_.emplace(std::move(*index));
    auto w = indexer::IndexWriter::create(*index_, 1, 15'000'000);
    ASSERT_TRUE(w.has_value()) << w.error().display();
    // A fixed seed makes the corpus the same on each run.
    std::mt19937 rng(3);
    for (uint32_t i = 0; i < 1200; ++i) {
      std::string nn_text, bas_text = "w";
      // Document 1000 holds "w" nine times where the others hold it one to three times. It sits
      // behind many full blocks, so a bound set too low would skip it and lose the best hit.
      const uint32_t tf = i == 1000 ? 9 : 1 + rng() % 3;
      for (uint32_t k = 0; k < tf; ++k) nn_text += "w ";
      // The loop above leaves a trailing space, so these become separate words, giving "v" a
      // frequency of two in each document that has it.
      if (i % 3 == 0) nn_text += "v v";
      // Document 900 gets no filler, and its "bas" text is just "w v". The others have at least
      // three filler words, so this shortest text should rank first in a field where length
      // decides.
      const uint32_t filler = i == 900 ? 0 : 3 + rng() % 30;
      for (uint32_t k = 0; k < filler; ++k) bas_text += " x";
      if (i % 3 == 0) bas_text += " v";
      schema::DefaultDocument doc;
      ASSERT_TRUE(doc.add_field_value(nn_, schema::OwnedValue(nn_text)).has_value());
      ASSERT_TRUE(doc.add_field_value(bas_, schema::OwnedValue(bas_text)).has_value());
      ASSERT_TRUE(w->add_document(std::move(doc)).has_value());
    }
    // The commit has to come before the reader is built, since the reader is set to manual reload.
    ASSERT_TRUE(w->commit().has_value());
    ASSERT_TRUE(std::move(*w).wait_merging_threads().has_value());
    auto r = reader::reader_builder(*index_).reload_mode(reader::ReloadMode::Manual).build();
    ASSERT_TRUE(r.has_value());
    searcher_.emplace(r->searcher());
  }

  // The pruned top k against every hit scored.
  void expect_top_k_exhaustive(const Query& q, const std::string& what) {
    // One weight provides the reference hits by scoring each match in each segment; the pruned
    // search then starts again from the query.
    auto w = q.weight(EnableScoring::enabled_from_searcher(*searcher_));
    ASSERT_TRUE(w.has_value());
    std::vector<ScoredAddress> all;
    for (uint32_t s = 0; s < searcher_->segment_readers().size(); ++s) {
      ASSERT_TRUE((*w)->for_each(searcher_->segment_reader(s),
                                 [&](DocId d, Score score) {
                                   all.push_back({score, {s, d}});
                                 })
                      .has_value());
    }
    // Uses the collector's own ranking, so tied scores line up with the search result.
    std::sort(all.begin(), all.end(), collector::ranks_before);
    // Makes sure the query matched enough to prune. The rarer word "v" is in 400 of the 1200
    // documents, so even the conjunction passes.
    ASSERT_GT(all.size(), 300u) << what;
    for (size_t k : {1u, 10u}) {
      auto top = searcher_->search(q, TopDocs::with_limit(k));
      ASSERT_TRUE(top.has_value());
      ASSERT_EQ(top->size(), k);
      for (size_t i = 0; i < k; ++i) {
        EXPECT_EQ((*top)[i].address, all[i].address) << what << " k=" << k << " #" << i;
        // No tolerance here: the pruned and the exhaustive path must arrive at identical scores.
        EXPECT_EQ((*top)[i].score, all[i].score) << what << " k=" << k << " #" << i;
      }
    }
  }

  // Asks for frequencies even on "bas", which does not record them, so that mismatch is part of
  // what is tested.
  std::unique_ptr<Query> term(schema::Field f, const char* text) const {
    return std::make_unique<TermQuery>(schema::Term::from_field_text(f, text), IndexRecordOption::WithFreqs);
  }

  // Optional because both are only filled in by SetUp, once the index has been created.
  std::optional<index::Index> index_;
  std::optional<core::Searcher> searcher_;
  schema::Field nn_, bas_;
};

// Covers three shapes on both fields: a single term, a disjunction matching all 1200 documents,
// and a conjunction matching the 400 with "v".
TEST_F(NoBlockMaxima, TopKEqualsExhaustiveScoring) {
  for (auto f : {nn_, bas_}) {
    const std::string name = f == nn_ ? "nn" : "bas";
    expect_top_k_exhaustive(*term(f, "w"), name + ":w");
    std::vector<BooleanQuery::Clause> any, all;
    any.emplace_back(Occur::Should, term(f, "w"));
    any.emplace_back(Occur::Should, term(f, "v"));
    all.emplace_back(Occur::Must, term(f, "w"));
    all.emplace_back(Occur::Must, term(f, "v"));
    expect_top_k_exhaustive(BooleanQuery(std::move(any)), name + ": w OR v");
    expect_top_k_exhaustive(BooleanQuery(std::move(all)), name + ": w AND v");
  }
}

// Tests the bound directly rather than through a ranking. A document scoring above its block's
// bound could be skipped wrongly even if no top-k result happened to show it.
TEST_F(NoBlockMaxima, BlockBoundIsNeverBelowABlockScore) {
  for (auto [f, text] : {std::pair{nn_, "w"}, {nn_, "v"}, {bas_, "w"}, {bas_, "v"}}) {
    auto weight = TermQuery(schema::Term::from_field_text(f, text), IndexRecordOption::WithFreqs)
                      .specialized_weight(EnableScoring::enabled_from_searcher(*searcher_))
                      .value();
    auto v = weight.specialized_scorer(searcher_->segment_reader(0), 1.0f).value();
    // std::get throws if the variant holds another scorer type, so the test cannot pass on the
    // wrong one.
    auto& s = std::get<postings::TermScorer>(v);
    // Walks the whole list, so the bound is checked again in each block the scorer enters.
    for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) ASSERT_GE(s.block_max_score(), s.score()) << d;
  }
}

}  // namespace
}  // namespace skarnel::query
