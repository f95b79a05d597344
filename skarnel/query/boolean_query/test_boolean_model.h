// Test helper: random boolean query trees over a few words, and a brute-force model of what they
// match and how they score, shared by the engine's tests and the command-line end-to-end test.
//
// The model: a document matches a boolean node when it matches every Must clause (or, without
// Must clauses, at least one Should clause) and no MustNot clause; it scores the sum of the
// scores of the Must and Should clauses it matches. A word scores its BM25, given by the caller.
#pragma once

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace skarnel::query::testing {

enum class ModelOccur { Should, Must, MustNot };

struct ModelTree {
  std::string word;  // a leaf when there are no clauses
  std::vector<std::pair<ModelOccur, ModelTree>> clauses;
  bool is_leaf() const { return clauses.empty(); }
};

inline ModelTree random_tree(std::mt19937& rng, const std::vector<std::string>& words, int depth) {
  ModelTree t;
  const size_t n = 1 + rng() % 4;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t roll = rng() % 10;
    const ModelOccur occur = roll < 4   ? ModelOccur::Must
                             : roll < 8 ? ModelOccur::Should
                                        : ModelOccur::MustNot;
    ModelTree child;
    if (depth > 1 && rng() % 3 == 0) {
      child = random_tree(rng, words, depth - 1);
    } else {
      child.word = words[rng() % words.size()];
    }
    t.clauses.emplace_back(occur, std::move(child));
  }
  return t;
}

using DocWords = std::set<std::string>;

inline bool model_matches(const ModelTree& t, const DocWords& doc) {
  if (t.is_leaf()) return doc.contains(t.word);
  bool any_must = false, all_must = true, any_should = false, has_should = false;
  for (const auto& [occur, c] : t.clauses) {
    const bool m = model_matches(c, doc);
    switch (occur) {
      case ModelOccur::MustNot:
        if (m) return false;
        break;
      case ModelOccur::Must:
        any_must = true;
        all_must = all_must && m;
        break;
      case ModelOccur::Should:
        has_should = true;
        any_should = any_should || m;
        break;
    }
  }
  return any_must ? all_must : has_should && any_should;
}

// REQUIRES: model_matches(t, doc).
inline double model_score(const ModelTree& t, const DocWords& doc,
                          const std::function<double(const std::string&)>& word_score) {
  if (t.is_leaf()) return word_score(t.word);
  double sum = 0.0;
  for (const auto& [occur, c] : t.clauses) {
    if (occur != ModelOccur::MustNot && model_matches(c, doc)) sum += model_score(c, doc, word_score);
  }
  return sum;
}

// The command line's query form, term queries on `field`.
inline std::string model_json(const ModelTree& t, const std::string& field) {
  if (t.is_leaf()) return R"({"term":{"field":")" + field + R"(","text":")" + t.word + R"("}})";
  std::string out = R"({"bool":[)";
  for (size_t i = 0; i < t.clauses.size(); ++i) {
    const auto& [occur, c] = t.clauses[i];
    const char* name = occur == ModelOccur::Must     ? "must"
                       : occur == ModelOccur::Should ? "should"
                                                     : "must_not";
    out +=
        (i ? "," : "") + std::string(R"({"occur":")") + name + R"(","query":)" + model_json(c, field) + "}";
  }
  return out + "]}";
}

// Words of `num_docs` documents with long runs of consecutive documents (so that whole postings
// blocks pack to zero bytes): "a" in every document, "b" in two long runs, "c" in every third,
// "d" and "e" scattered (sometimes twice), "f" rare.
inline std::vector<std::vector<std::string>> dense_run_docs(std::mt19937& rng, uint32_t num_docs) {
  std::vector<std::vector<std::string>> docs(num_docs);
  for (uint32_t i = 0; i < num_docs; ++i) {
    auto& d = docs[i];
    d.push_back("a");
    if ((i >= num_docs / 15 && i < num_docs * 3 / 10) || (i >= num_docs / 2 && i < num_docs * 7 / 8))
      d.push_back("b");
    if (i % 3 == 0) d.push_back("c");
    if (rng() % 10 < 3) d.insert(d.end(), 1 + rng() % 2, "d");
    if (i < num_docs / 7 || rng() % 20 == 0) d.insert(d.end(), 1 + rng() % 2, "e");
    if (rng() % 100 == 0) d.push_back("f");
  }
  return docs;
}

inline const std::vector<std::string>& dense_run_words() {
  static const std::vector<std::string> w = {"a", "b", "c", "d", "e", "f"};
  return w;
}

}  // namespace skarnel::query::testing
