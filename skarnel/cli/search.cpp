/*
 * Opens an existing index, parses the query against its schema and prints either the number of
 * matches or one JSON line per hit. Each failure writes one message to `err` and returns at once:
 * a query that does not parse gives `kExitUsage`, an engine error `kExitEngine`.
 */
#include "skarnel/cli/search.h"

#include <ostream>

#include "skarnel/cli/cli.h"
#include "skarnel/cli/query_json.h"
#include "skarnel/cli/values.h"

namespace skarnel::cli {

int run_search(const SearchArgs& a, std::ostream& out, std::ostream& err) {
  auto idx = open_existing(a.dir);
  if (!idx) {
    err << "skarnel-cli: " << idx.error().display() << "\n";
    return kExitEngine;
  }
  auto q = parse_query(a.query, idx->schema());
  if (!q) {
    err << "skarnel-cli: " << q.error() << "\n";
    return kExitUsage;
  }
  auto reader = reader::reader_builder(*idx).reload_mode(reader::ReloadMode::Manual).build();
  if (!reader) {
    err << "skarnel-cli: " << reader.error().display() << "\n";
    return kExitEngine;
  }
  core::Searcher searcher = reader->searcher();
  if (a.count) {
    auto n = searcher.search(**q, collector::Count());
    if (!n) {
      err << "skarnel-cli: " << n.error().display() << "\n";
      return kExitEngine;
    }
    out << *n << "\n";
    return kExitOk;
  }
  auto hits = searcher.search(**q, collector::TopDocs::with_limit(a.top));
  if (!hits) {
    err << "skarnel-cli: " << hits.error().display() << "\n";
    return kExitEngine;
  }
  std::string line;
  // Lines go out as the hits are loaded, so an error on a later document leaves the earlier lines
  // printed. The document is fetched before its line is begun, hence no partial line appears.
  for (const auto& hit : *hits) {
    auto doc = searcher.doc(hit.address);
    if (!doc) {
      err << "skarnel-cli: " << doc.error().display() << "\n";
      return kExitEngine;
    }
    line.clear();
    json::Writer w(line);
    w.begin_object().key("score").value_f32(hit.score);
    w.field("segment", hit.address.segment_ord).field("doc", hit.address.doc_id).key("stored");
    write_stored_document(w, *doc, idx->schema());
    w.end_object();
    out << line << "\n";
  }
  return kExitOk;
}

}  // namespace skarnel::cli
