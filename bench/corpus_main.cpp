// Writes the benchmark corpus as one JSON document per line on standard output.
//   corpus-gen [--documents N] [--bytes B] [--seed S] [--queries PER_KIND]
// With --queries it writes the seeded query set of that corpus instead, one query per line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/corpus.h"

int main(int argc, char** argv) {
  bench_corpus::Options o;
  size_t queries = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: corpus-gen [--documents N] [--bytes B] [--seed S] [--queries PER_KIND]\n");
      return 2;
    }
    char* end = nullptr;
    unsigned long long v = std::strtoull(argv[++i], &end, 10);
    if (*end != '\0') {
      std::fprintf(stderr, "corpus-gen: not a number: %s\n", argv[i]);
      return 2;
    }
    if (a == "--documents") {
      o.documents = v;
    } else if (a == "--bytes") {
      o.total_bytes = v;
    } else if (a == "--seed") {
      o.seed = v;
    } else if (a == "--queries") {
      queries = v;
    } else {
      std::fprintf(stderr, "corpus-gen: unknown option %s\n", argv[i - 1]);
      return 2;
    }
  }
  std::string line;
  if (queries > 0) {
    for (const auto& q : bench_corpus::make_queries(o, queries)) {
      line = bench_corpus::to_query_line(q) + "\n";
      if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  bench_corpus::Generator g(o);
  while (auto d = g.next()) {
    line = bench_corpus::to_json_line(*d);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
