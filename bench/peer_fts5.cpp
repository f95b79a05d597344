// SQLite FTS5 under the shared harness: one table with title and body (content stored, full
// position detail), tokenizer unicode61 with diacritics kept, so that its words are the engine's
// lower-case alphanumeric words.
#include <sqlite3.h>

#include <stdexcept>

#include "bench/peer_harness.h"

namespace {

// Drives one SQLite database, fts5.db in the given folder, through a single connection that the
// methods share. Indexing goes create, add, commit and close, with the inserts grouped in explicit
// transactions; merging opens and closes the database by itself. For searching, open prepares
// three statements, and query and count pick one and hand it to run, which builds the MATCH text
// and steps through the rows. Failed inserts, queries and prepares end in an exception carrying
// SQLite's message.
class Fts5 final : public peer::Peer {
 public:
  ~Fts5() override { close(); }
  std::string name() const override { return "fts5"; }

  void create(const std::string& dir) override {
    open_db(dir);
    exec("CREATE VIRTUAL TABLE docs USING fts5(title, body, tokenize = 'unicode61 remove_diacritics 0')");
    // Without an open transaction each INSERT would commit by itself.
    exec("BEGIN");
    insert_ = prepare("INSERT INTO docs(title, body) VALUES (?1, ?2)");
  }
  void add(const std::string& title, const std::string& body) override {
    // SQLITE_STATIC makes no copy: the caller's strings need to live only until the step below,
    // and the next add rebinds both parameters before stepping again.
    sqlite3_bind_text(insert_, 1, title.data(), static_cast<int>(title.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) fail("insert");
    sqlite3_reset(insert_);
  }
  void commit() override {
    exec("COMMIT");
    // A transaction is open again at once, so after the last commit close finds an empty one to
    // end.
    exec("BEGIN");
  }
  void close() override {
    // Statements go first, because sqlite3_close refuses a connection that still has unfinalized
    // ones. Finalizing null does nothing, so repeated calls are fine.
    for (auto* s : {&insert_, &select_, &unranked_, &count_}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db_) {
      // Autocommit is 0 only inside an explicit transaction, which is the state create and commit
      // leave behind.
      if (sqlite3_get_autocommit(db_) == 0) exec("COMMIT");
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  bool merge(const std::string& dir) override {
    open_db(dir);
    // This inserts no row: FTS5 reads a value written to the column named after the table as a
    // command.
    exec("INSERT INTO docs(docs) VALUES ('optimize')");
    close();
    return true;
  }
  void open(const std::string& dir) override {
    open_db(dir);
    // By default rank is the bm25 value, where better matches are smaller, so ascending order puts
    // the best first.
    select_ = prepare("SELECT rowid, bm25(docs) FROM docs WHERE docs MATCH ?1 ORDER BY rank LIMIT 10");
    unranked_ = prepare("SELECT rowid FROM docs WHERE docs MATCH ?1 LIMIT 10");
    count_ = prepare("SELECT count(*) FROM docs WHERE docs MATCH ?1");
  }
  size_t query(const bench_corpus::Query& q) override {
    return static_cast<size_t>(run(q.kind == "prefix_unscored" ? unranked_ : select_, q, false));
  }
  uint64_t count(const bench_corpus::Query& q) override { return run(count_, q, true); }

 private:
  // The rows of the statement for the query, or the single value it selects.
  uint64_t run(sqlite3_stmt* stmt, const bench_corpus::Query& q, bool value) {
    std::string match;
    if (q.kind == "prefix" || q.kind == "prefix_unscored") {
      // The prefix "hau" gives body: "hau" *. The star must stay outside the quotes, or it would
      // be part of the string and not a prefix mark.
      match = "body: \"" + q.terms[0] + "\" *";
    } else {
      const char* op = q.kind == "or" ? " OR " : " AND ";
      // An "or" query of a and b gives body: ("a" OR "b"). The parentheses make the column filter
      // cover both terms, not just the first.
      match = "body: (";
      for (size_t i = 0; i < q.terms.size(); ++i) match += (i ? op : "") + ("\"" + q.terms[i] + "\"");
      match += ")";
    }
    // The binding outlives this call but match does not, so SQLite has to take its own copy.
    sqlite3_bind_text(stmt, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    uint64_t n = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
      n = value ? static_cast<uint64_t>(sqlite3_column_int64(stmt, 0)) : n + 1;
    if (rc != SQLITE_DONE) fail("query " + match);
    // Ends the read and lets the next query bind to the same statement.
    sqlite3_reset(stmt);
    return n;
  }

  void open_db(const std::string& dir) {
    close();
    if (sqlite3_open((dir + "/fts5.db").c_str(), &db_) != SQLITE_OK) fail("open");
  }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string e = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(std::string(sql) + ": " + e);
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql);
    return s;
  }
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + (db_ ? sqlite3_errmsg(db_) : "no database"));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* unranked_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  Fts5 p;
  return peer::peer_main(p, argc, argv);
}
