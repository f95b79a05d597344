// The content index on a generated corpus: the first indexing pass (without throttling and text
// recognition) in files per second, then one search per query word with its latency. Prints
// "index <files> <seconds>" and one "search <word> <microseconds> <hits>" line per word, which
// bench/fulltext.sh sets beside the peer's figures.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fsops/roots.h"
#include "fulltext/fulltext.h"
#include "index/file_index.h"
#include "pdf/pdf.h"
#include "reader/reader.h"

namespace fs = std::filesystem;
using namespace tolvenar;

int main(int argc, char** argv) {
  // PDF files are read by a reader child: this executable in that mode.
  if (argc > 1 && std::string(argv[1]) == "--tolvenar-reader") return reader::reader_main();
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_fulltext <corpus> <words file> <work folder> <PDF engine folder>\n");
    return 2;
  }
  pdf::set_library_path(fs::path(argv[4]));
  fs::path corpus = fs::canonical(argv[1]);
  auto files = index::FileIndex::create(std::nullopt);
  auto list = std::make_shared<fsops::RootList>();
  list->places.push_back({corpus.string(), corpus.string(), {"r"}});
  list->locations["r"] = {corpus.string(), "", corpus.string()};
  files->sync_roots(list);
  files->wait_scans();

  fulltext::FulltextOptions options;
  options.ocr_missing = [] { return std::optional<std::string>("off"); };
  auto ft = fulltext::Fulltext::create(fs::path(argv[3]) / "fulltext", options);
  auto start = std::chrono::steady_clock::now();
  auto done = ft->index_pass(*files, /*throttle=*/false, /*run_ocr=*/false);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "bench_fulltext: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("index %llu %.3f\n", static_cast<unsigned long long>(ft->status().documents), seconds);

  std::ifstream in(argv[2]);
  std::string word;
  while (std::getline(in, word)) {
    if (word.empty()) continue;
    auto t0 = std::chrono::steady_clock::now();
    auto r = ft->search(word, {}, 50, *files);
    auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "bench_fulltext: %s\n", r.error().c_str());
      return 1;
    }
    std::printf("search %s %lld %llu\n", word.c_str(), static_cast<long long>(us),
                static_cast<unsigned long long>(r->total));
  }
  return 0;
}
