// The content index's only contact with the search engine: opening the index folder with the
// content schema, one writer, one manually reloaded reader and the two searches the content index
// runs. Private to the fulltext module.
// Thread-safety: the writer is used by one thread at a time (under the content index's state
// lock); the reader and its searchers may be used from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"

namespace tolvenar::fulltext {

// One piece of a file's text, in the order of the index's fields.
struct PieceDoc {
  std::string key, root, rel, name;
  uint64_t page = 0;
  uint64_t unit = 0;
  uint64_t ocr = 0;
  std::string body;
};

struct DocAddr {
  uint32_t segment = 0;
  uint32_t doc = 0;
  friend bool operator==(const DocAddr&, const DocAddr&) = default;
};

struct ScoredAddr {
  float score = 0;
  DocAddr addr;
};

// One query word: its stem as a term, and, for words of two or more characters, the regular
// expression over the indexed terms (already escaped).
struct WordClause {
  std::string stem;
  std::optional<std::string> pattern;
  std::string text;  // the folded word the pattern was made from
};

class EngineSearcher {
 public:
  virtual ~EngineSearcher() = default;
  // The documents whose body matches every word, best score first, at most `limit`.
  virtual Res<std::vector<ScoredAddr>> search(std::span<const WordClause> words, size_t limit) = 0;
  // The documents whose key is `key`, at most `limit`, best (equal) score first.
  virtual Res<std::vector<DocAddr>> by_key(const std::string& key, size_t limit) = 0;
  virtual Res<PieceDoc> doc(DocAddr addr) = 0;
};

class EngineReader {
 public:
  virtual ~EngineReader() = default;
  // The next searcher sees the last commit.
  virtual Res<void> reload() = 0;
  virtual std::shared_ptr<EngineSearcher> searcher() = 0;
};

class EngineWriter {
 public:
  virtual ~EngineWriter() = default;
  virtual Res<void> add(PieceDoc doc) = 0;  // by value: a page text can be 64 MiB
  // Deletes, at the next commit, the documents with this key added before this call.
  virtual void delete_key(const std::string& key) = 0;
  virtual Res<void> commit() = 0;
  // Lets the writer's threads finish; its error is of no use to the caller.
  virtual void wait_merging_threads() = 0;
};

struct Engine {
  std::unique_ptr<EngineWriter> writer;
  std::shared_ptr<EngineReader> reader;
};

// Opens or creates the index in `folder` (which exists); the error is the engine's text.
using EngineOpener = std::function<Res<Engine>(const std::filesystem::path& folder)>;
Res<Engine> open_engine(const std::filesystem::path& folder);

}  // namespace tolvenar::fulltext
