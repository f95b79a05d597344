// Lucene++ under the shared harness: an analyzer of lower-cased alphanumeric runs (no stemming, no
// stop words) over title and body, both stored and indexed with positions. Lucene++ scores with
// its classic TF-IDF similarity; it has no BM25.

// LuceneHeaders.h must come first: the other Lucene++ headers do not stand alone.
#include <lucene++/LuceneHeaders.h>
// (kept apart so that include sorting leaves the order)
#include <lucene++/CharTokenizer.h>
#include <lucene++/ConstantScoreQuery.h>
#include <lucene++/MiscUtils.h>
#include <lucene++/PrefixFilter.h>
#include <lucene++/UnicodeUtils.h>

#include "bench/peer_harness.h"

namespace {

using namespace Lucene;

// Indexes and searches with Lucene++ in the "lucene" subfolder of the given folder. AlnumAnalyzer
// gives each field an AlnumTokenizer, which cuts the text into alphanumeric runs and lower-cases
// them. LucenePeer holds a writer from create to close, while merge uses a local writer of its
// own. After open, query and count both translate the harness query with make_query and run it on
// the one searcher.
class AlnumTokenizer : public CharTokenizer {
 public:
  explicit AlnumTokenizer(const ReaderPtr& input) : CharTokenizer(input) {}
  bool isTokenChar(wchar_t c) override { return UnicodeUtil::isAlnum(c); }
  wchar_t normalize(wchar_t c) override { return UnicodeUtil::toLower(c); }
};

class AlnumAnalyzer : public Analyzer {
 public:
  // The field name is ignored, so title and body are split alike.
  TokenStreamPtr tokenStream(const String&, const ReaderPtr& reader) override {
    return newLucene<AlnumTokenizer>(reader);
  }
};

class LucenePeer final : public peer::Peer {
 public:
  std::string name() const override { return "lucene++"; }

  void create(const std::string& dir) override {
    // The true flag creates a new index, replacing one already there. The unlimited field length
    // keeps long bodies from being cut off after a fixed number of terms.
    writer_ = newLucene<IndexWriter>(FSDirectory::open(StringUtils::toUnicode(dir + "/lucene")),
                                     newLucene<AlnumAnalyzer>(), true, IndexWriter::MaxFieldLengthUNLIMITED);
  }
  void add(const std::string& title, const std::string& body) override {
    DocumentPtr doc = newLucene<Document>();
    doc->add(
        newLucene<Field>(L"title", StringUtils::toUnicode(title), Field::STORE_YES, Field::INDEX_ANALYZED));
    doc->add(
        newLucene<Field>(L"body", StringUtils::toUnicode(body), Field::STORE_YES, Field::INDEX_ANALYZED));
    writer_->addDocument(doc);
  }
  void commit() override { writer_->commit(); }
  void close() override {
    // The writer is null in merge and query runs, and after an earlier close.
    if (writer_) writer_->close();
    writer_.reset();
  }
  bool merge(const std::string& dir) override {
    // Here the flag is false: with true the index to be merged would be wiped.
    IndexWriterPtr w =
        newLucene<IndexWriter>(FSDirectory::open(StringUtils::toUnicode(dir + "/lucene")),
                               newLucene<AlnumAnalyzer>(), false, IndexWriter::MaxFieldLengthUNLIMITED);
    w->optimize();
    w->close();
    return true;
  }
  void open(const std::string& dir) override {
    // The true flag opens the index read-only; the searcher keeps seeing the state of this moment.
    searcher_ = newLucene<IndexSearcher>(FSDirectory::open(StringUtils::toUnicode(dir + "/lucene")), true);
  }
  size_t query(const bench_corpus::Query& q) override {
    return static_cast<size_t>(searcher_->search(make_query(q), 10)->scoreDocs.size());
  }
  uint64_t count(const bench_corpus::Query& q) override {
    // One collected hit is enough, since totalHits counts all matches whatever the limit;
    // scoreDocs in query stops at 10.
    return static_cast<uint64_t>(searcher_->search(make_query(q), 1)->totalHits);
  }

 private:
  static QueryPtr make_query(const bench_corpus::Query& q) {
    QueryPtr query;
    // Terms built here bypass the analyzer, so they must already be lower-case to match what the
    // tokenizer stored.
    auto term = [](const std::string& t) { return newLucene<Term>(L"body", StringUtils::toUnicode(t)); };
    if (q.kind == "prefix") {
      query = newLucene<PrefixQuery>(term(q.terms[0]));
    } else if (q.kind == "prefix_unscored") {
      // The filter only selects documents, and each match gets the same constant score.
      query = newLucene<ConstantScoreQuery>(newLucene<PrefixFilter>(term(q.terms[0])));
    } else if (q.terms.size() == 1) {
      query = newLucene<TermQuery>(term(q.terms[0]));
    } else {
      BooleanQueryPtr b = newLucene<BooleanQuery>();
      // With SHOULD on both clauses a document needs at least one of the terms; with MUST it needs
      // both.
      for (const auto& t : q.terms)
        b->add(newLucene<TermQuery>(term(t)), q.kind == "or" ? BooleanClause::SHOULD : BooleanClause::MUST);
      query = b;
    }
    return query;
  }

  IndexWriterPtr writer_;
  IndexSearcherPtr searcher_;
};

}  // namespace

int main(int argc, char** argv) {
  LucenePeer p;
  try {
    return peer::peer_main(p, argc, argv);
  } catch (const LuceneException& e) {
    // The error text is a wide string, so it is converted for the narrow format.
    std::fprintf(stderr, "lucene++: %s\n", StringUtils::toUTF8(e.getError()).c_str());
    return 1;
  }
}
