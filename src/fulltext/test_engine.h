// Tests: an engine in memory with the content index's semantics (terms are the analyzer's
// stems, a pattern matches terms that begin with the word's text, deletes by key apply to
// documents added before them, searches see the last reloaded commit).
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "fulltext/engine.h"
#include "tokenize/tokenize.h"

namespace tolvenar::fulltext {

// State shared by the writer, the readers and the test, guarded by mu. An operation waits in
// queue, reaches committed with commit and visible with reload. A document's number is its
// position, so a delete empties the slot instead of erasing it and later numbers stay valid.
struct MemoryIndex {
  std::mutex mu;
  std::vector<std::optional<PieceDoc>> committed;  // by doc number; none: deleted
  std::vector<std::optional<PieceDoc>> visible;
  std::vector<std::variant<PieceDoc, std::string>> queue;  // adds and key deletes since commit
  int commits = 0;
  // While set, commit fails with this text and keeps the queue, so a later commit can still apply
  // it.
  std::optional<std::string> fail_commit;
};

class MemorySearcher final : public EngineSearcher {
 public:
  // Holds its own copy of the documents, so a later reload does not change its answers.
  explicit MemorySearcher(std::vector<std::optional<PieceDoc>> docs) : docs_(std::move(docs)) {}
  // A document matches when each clause hits at least one token; its score is the sum of hits, so
  // clauses with 2 and 1 hits give 3.
  Res<std::vector<ScoredAddr>> search(std::span<const WordClause> words, size_t limit) override {
    std::vector<ScoredAddr> out;
    for (uint32_t d = 0; d < docs_.size(); ++d) {
      if (!docs_[d]) continue;
      auto tokens = tokenize::words(docs_[d]->body);
      float score = 0;
      bool all = true;
      for (const auto& w : words) {
        int hits = 0;
        for (const auto& t : tokens) {
          if (t.stem.size() > tokenize::kMaxStemBytes) continue;
          if (t.stem == w.stem || (w.pattern && t.stem.starts_with(w.text))) ++hits;
        }
        if (hits == 0) all = false;
        score += static_cast<float>(hits);
      }
      if (all) out.push_back({score, {0, d}});
    }
    // Stable, so equal scores stay in document order; the limit is applied afterwards to keep the
    // best.
    std::stable_sort(out.begin(), out.end(),
                     [](const ScoredAddr& a, const ScoredAddr& b) { return a.score > b.score; });
    if (out.size() > limit) out.resize(limit);
    return out;
  }
  Res<std::vector<DocAddr>> by_key(const std::string& key, size_t limit) override {
    std::vector<DocAddr> out;
    for (uint32_t d = 0; d < docs_.size() && out.size() < limit; ++d)
      if (docs_[d] && docs_[d]->key == key) out.push_back({0, d});
    return out;
  }
  // The address must come from this searcher's own results, which never name an emptied slot.
  Res<PieceDoc> doc(DocAddr a) override { return *docs_.at(a.doc); }

 private:
  std::vector<std::optional<PieceDoc>> docs_;
};

class MemoryReader final : public EngineReader {
 public:
  explicit MemoryReader(std::shared_ptr<MemoryIndex> ix) : ix_(std::move(ix)) {}
  Res<void> reload() override {
    std::lock_guard lock(ix_->mu);
    ix_->visible = ix_->committed;
    return {};
  }
  std::shared_ptr<EngineSearcher> searcher() override {
    std::lock_guard lock(ix_->mu);
    return std::make_shared<MemorySearcher>(ix_->visible);
  }

 private:
  std::shared_ptr<MemoryIndex> ix_;
};

class MemoryWriter final : public EngineWriter {
 public:
  explicit MemoryWriter(std::shared_ptr<MemoryIndex> ix) : ix_(std::move(ix)) {}
  Res<void> add(PieceDoc d) override {
    std::lock_guard lock(ix_->mu);
    ix_->queue.emplace_back(d);
    return {};
  }
  void delete_key(const std::string& key) override {
    std::lock_guard lock(ix_->mu);
    ix_->queue.emplace_back(key);
  }
  Res<void> commit() override {
    std::lock_guard lock(ix_->mu);
    if (ix_->fail_commit) return fail(*ix_->fail_commit);
    // Applied in order of arrival: add, delete and add again with the same key leaves only the
    // last document.
    for (auto& op : ix_->queue) {
      if (auto* d = std::get_if<PieceDoc>(&op)) {
        ix_->committed.push_back(std::move(*d));
      } else {
        for (auto& c : ix_->committed)
          if (c && c->key == std::get<std::string>(op)) c.reset();
      }
    }
    ix_->queue.clear();
    ++ix_->commits;
    return {};
  }
  void wait_merging_threads() override {}

 private:
  std::shared_ptr<MemoryIndex> ix_;
};

// The folder is ignored and each open shares the same MemoryIndex, so documents outlive a
// reopening.
inline EngineOpener memory_engine(std::shared_ptr<MemoryIndex> ix) {
  return [ix](const std::filesystem::path&) -> Res<Engine> {
    return Engine{std::make_unique<MemoryWriter>(ix), std::make_shared<MemoryReader>(ix)};
  };
}

}  // namespace tolvenar::fulltext
