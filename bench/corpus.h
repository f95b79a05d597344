// Seeded text corpus for the engine benchmarks and the peer comparisons: documents with a title
// and a body of Zipf-distributed German and English words, some with man-page-like sections.
//
// Every word is lower-case-alphanumeric-separable the same way by all tools compared (letters,
// umlauts, digits; separators are blanks and plain punctuation, never '_', '&', '+', '#', an
// apostrophe or a dot between alphanumerics) and shorter than 40 bytes.
//
// The same options give the same documents, byte for byte, on every machine (no std::
// distributions, whose output is implementation-defined).
//
// Thread-compatible: one generator per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench_corpus {

struct Options {
  uint64_t seed = 20261217;
  size_t documents = 20000;
  // Sum of title and body bytes over all documents, about.
  size_t total_bytes = 200'000'000;
};

struct Document {
  std::string title;
  std::string body;
};

// The vocabulary by Zipf rank (rank 0 most frequent): real words first, then generated ones.
const std::vector<std::string>& vocabulary();

class Generator {
 public:
  explicit Generator(Options options);

  // The next document, or none after `options.documents` of them.
  std::optional<Document> next();

  // The word of Zipf rank drawn from the generator's own stream (for seeded queries).
  static size_t zipf_rank(uint64_t& state);

 private:
  void append_sentence(std::string& out, size_t words, bool capital);
  void append_man_section(std::string& out);
  std::string_view word();
  uint64_t uniform(uint64_t n);

  Options options_;
  size_t produced_ = 0;
  uint64_t state_;
  size_t min_body_;
  size_t max_body_;
};

// {"title":"…","body":"…"} without a newline.
std::string to_json_line(const Document& doc);

// The lower-case alphanumeric words of a text, the tokenisation every compared tool is set up for
// (bytes of multi-byte characters count as letters; the corpus has no upper-case non-ASCII).
template <class F>
void for_each_word(std::string_view text, F&& f) {
  size_t start = std::string_view::npos;
  std::string word;
  for (size_t i = 0; i <= text.size(); ++i) {
    unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
    if (alnum) {
      if (start == std::string_view::npos) start = i;
      continue;
    }
    if (start == std::string_view::npos) continue;
    word.assign(text.substr(start, i - start));
    for (char& b : word)
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b | 0x20);
    f(std::string_view(word));
    start = std::string_view::npos;
  }
}

// The seeded query set of the query comparison, `per_kind` queries of each kind, drawn from the
// document frequencies of the body field over the corpus of `options`:
//   rare    one term in 1 to 10 documents
//   common  one term in at least 30 % of the documents
//   and/or  two different terms, each in at least 1 % of the documents
//   prefix  the first three letters (ASCII) of a word in at least 0.1 % of the documents
struct Query {
  std::string kind;
  std::vector<std::string> terms;  // a prefix query has its prefix here
};
std::vector<Query> make_queries(const Options& options, size_t per_kind);

// "kind<TAB>term[<TAB>term]" lines, and back.
std::string to_query_line(const Query& q);
std::optional<Query> from_query_line(std::string_view line);

// A 64-bit step of splitmix64, the one random source of the corpus and the seeded queries.
uint64_t next_random(uint64_t& state);

}  // namespace bench_corpus
