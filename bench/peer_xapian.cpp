// Xapian under the shared harness: its term generator without a stemmer or stop words, body words
// unprefixed and title words with the prefix "S", both with positions; the document data holds
// both fields. Queries weigh with BM25 at k1 1.2 and b 0.75, the engine's parameters.
#include <xapian.h>

#include <memory>

#include "bench/peer_harness.h"

namespace {

class XapianPeer final : public peer::Peer {
 public:
  std::string name() const override { return "xapian"; }

  void create(const std::string& dir) override {
    db_ = std::make_unique<Xapian::WritableDatabase>(dir + "/xapian", Xapian::DB_CREATE_OR_OVERWRITE);
    gen_.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);
  }
  void add(const std::string& title, const std::string& body) override {
    Xapian::Document doc;
    gen_.set_document(doc);
    gen_.index_text(title, 1, "S");
    gen_.increase_termpos();
    gen_.index_text(body);
    std::string data = title;
    data += '\n';
    data += body;
    doc.set_data(data);
    db_->add_document(doc);
  }
  void commit() override { db_->commit(); }
  void close() override {
    if (db_) db_->close();
    db_.reset();
  }
  bool merge(const std::string& dir) override {
    // Compaction writes a new single-file database from the existing one.
    Xapian::Database in(dir + "/xapian");
    in.compact(dir + "/xapian.compact", Xapian::DBCOMPACT_MULTIPASS);
    in.close();
    std::filesystem::remove_all(dir + "/xapian");
    std::filesystem::rename(dir + "/xapian.compact", dir + "/xapian");
    return true;
  }
  void open(const std::string& dir) override {
    rdb_ = std::make_unique<Xapian::Database>(dir + "/xapian");
    enquire_ = std::make_unique<Xapian::Enquire>(*rdb_);
    enquire_->set_weighting_scheme(Xapian::BM25Weight(1.2, 0, 1, 0.75, 0.5));
    unscored_ = std::make_unique<Xapian::Enquire>(*rdb_);
    unscored_->set_weighting_scheme(Xapian::BoolWeight());
  }
  size_t query(const bench_corpus::Query& q) override {
    auto& e = q.kind == "prefix_unscored" ? *unscored_ : *enquire_;
    e.set_query(make_query(q));
    return e.get_mset(0, 10).size();
  }
  // With every document checked the estimate is the exact count.
  uint64_t count(const bench_corpus::Query& q) override {
    unscored_->set_query(make_query(q));
    return unscored_->get_mset(0, 0, rdb_->get_doccount()).get_matches_estimated();
  }

 private:
  static Xapian::Query make_query(const bench_corpus::Query& q) {
    Xapian::Query query;
    if (q.kind == "prefix" || q.kind == "prefix_unscored") {
      query = Xapian::Query(Xapian::Query::OP_WILDCARD, q.terms[0]);
    } else if (q.terms.size() == 1) {
      query = Xapian::Query(q.terms[0]);
    } else {
      auto op = q.kind == "or" ? Xapian::Query::OP_OR : Xapian::Query::OP_AND;
      query = Xapian::Query(op, q.terms.begin(), q.terms.end());
    }
    return query;
  }

  std::unique_ptr<Xapian::WritableDatabase> db_;
  std::unique_ptr<Xapian::Database> rdb_;
  std::unique_ptr<Xapian::Enquire> enquire_;
  std::unique_ptr<Xapian::Enquire> unscored_;
  Xapian::TermGenerator gen_;
};

}  // namespace

int main(int argc, char** argv) {
  XapianPeer p;
  try {
    return peer::peer_main(p, argc, argv);
  } catch (const Xapian::Error& e) {
    std::fprintf(stderr, "xapian: %s\n", e.get_description().c_str());
    return 1;
  }
}
