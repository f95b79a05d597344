// query: the cursor and scorer interfaces every query runs through, the explanation tree, the
// trivial scorers and BM25 term weights.
//
// Owns `DocSet` (a forward-only cursor over ascending doc ids ending at `TERMINATED`), `Scorer`,
// `SeekProbe`, `Explanation`, `EmptyScorer`, `AllScorer` (this header) and `Bm25Weight`
// (bm25.h). May use skarnel/common and skarnel/fieldnorm.
//
// Doc sets and scorers belong to one thread at a time; `Bm25Weight` is immutable and its cache is
// shared by every copy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "skarnel/common/bitset.h"
#include "skarnel/common/io_error.h"

namespace skarnel::query {

using DocId = uint32_t;
using Score = float;
inline constexpr DocId TERMINATED = 0x7FFF'FFFF;
inline constexpr size_t kCollectBlockBufferLen = 64;
inline constexpr uint32_t kBitsetWindow = 1024;

// One bit per document of a segment (bit d mod 8 of byte d / 8), set for live documents: raw
// bytes or a segment's stored delete set. REQUIRES: the bytes or the set outlive the view.
struct AliveBitSet {
  std::span<const uint8_t> bytes;
  const ReadOnlyBitSet* set = nullptr;
  static AliveBitSet of(const ReadOnlyBitSet& set) { return {{}, &set}; }
  // REQUIRES: doc / 8 < bytes.size() for the bytes form.
  bool is_alive(DocId doc) const { return set ? set->contains(doc) : (bytes[doc / 8] >> (doc % 8)) & 1; }
};

struct SeekProbe {
  bool found = false;
  DocId lower_bound = TERMINATED;  // when not found
  static SeekProbe make_found() { return {true, 0}; }
  static SeekProbe not_found(DocId d) { return {false, d}; }
  friend bool operator==(const SeekProbe&, const SeekProbe&) = default;
};

class DocSet {
 public:
  virtual ~DocSet() = default;
  virtual DocId advance() = 0;
  // REQUIRES: doc() <= target <= TERMINATED. Never moves back.
  virtual DocId seek(DocId target);
  virtual SeekProbe seek_probe(DocId target);
  virtual size_t fill_buffer(std::span<DocId, kCollectBlockBufferLen> buffer);
  virtual DocId doc() const = 0;
  virtual uint32_t size_hint() const = 0;
  virtual uint64_t cost() const { return size_hint(); }
  virtual DocId fill_bitset_block(DocId start, std::span<uint64_t, 16> words);
  virtual uint32_t count(const AliveBitSet& alive);
  virtual uint32_t count_including_deleted();
  // The first read error under this doc set (damaged postings end it early at TERMINATED). The
  // loops that drive a doc set report it instead of a shortened result.
  virtual std::optional<IoError> error() const { return std::nullopt; }
};

// The first error of several doc sets, in order.
template <class Range>
std::optional<IoError> first_error(const Range& sets) {
  for (const auto& s : sets) {
    if (auto e = s->error()) return e;
  }
  return std::nullopt;
}

class Scorer : public DocSet {
 public:
  // REQUIRES: doc() != TERMINATED.
  virtual Score score() = 0;
};

class EmptyScorer final : public Scorer {
 public:
  EmptyScorer() = default;
  // What is left of scorers that failed before they met: nothing, and their error.
  explicit EmptyScorer(std::optional<IoError> error) : error_(std::move(error)) {}
  DocId advance() override { return TERMINATED; }
  DocId seek(DocId) override { return TERMINATED; }
  SeekProbe seek_probe(DocId) override { return SeekProbe::not_found(TERMINATED); }
  size_t fill_buffer(std::span<DocId, kCollectBlockBufferLen>) override { return 0; }
  DocId doc() const override { return TERMINATED; }
  uint32_t size_hint() const override { return 0; }
  uint64_t cost() const override { return 0; }
  DocId fill_bitset_block(DocId, std::span<uint64_t, 16>) override { return TERMINATED; }
  uint32_t count(const AliveBitSet&) override { return 0; }
  uint32_t count_including_deleted() override { return 0; }
  Score score() override { return 0.0f; }
  std::optional<IoError> error() const override { return error_; }

 private:
  std::optional<IoError> error_;
};

// Every doc id below max_doc, deleted ones included; scores 1.0.
class AllScorer final : public Scorer {
 public:
  explicit AllScorer(uint32_t max_doc) : doc_(max_doc == 0 ? TERMINATED : 0), max_doc_(max_doc) {}
  DocId advance() override;
  DocId seek(DocId target) override;
  size_t fill_buffer(std::span<DocId, kCollectBlockBufferLen> buffer) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return max_doc_; }
  uint64_t cost() const override { return max_doc_; }
  DocId fill_bitset_block(DocId start, std::span<uint64_t, 16> words) override;
  uint32_t count(const AliveBitSet& alive) override;
  uint32_t count_including_deleted() override;
  Score score() override { return 1.0f; }

 private:
  DocId doc_;
  uint32_t max_doc_;
};

// The default collection loops of a weight, run over the scorer it made for one segment (the
// weight interface itself binds them to segment readers).
// scorer_at: Found when the scorer stands on target, LowerBound with its doc when past it, else
// its seek_probe.
SeekProbe default_scorer_at(Scorer& scorer, DocId target);
// count: the alive docs with a bitset, else every doc.
uint32_t default_count(Scorer& scorer, const AliveBitSet* alive);
void default_for_each(Scorer& scorer, const std::function<void(DocId, Score)>& callback);
// Runs of at most 64 docs; called once more with an empty run when the docs end on a multiple of 64.
void default_for_each_no_score(Scorer& scorer, const std::function<void(std::span<const DocId>)>& callback);
// Calls back only for scores strictly above the threshold; the callback returns the new one.
void default_for_each_pruning(Score threshold, Scorer& scorer,
                              const std::function<Score(DocId, Score)>& callback);

// How a score came about. In memory only.
struct Explanation {
  Score value = 0.0f;
  std::string description;
  std::optional<std::vector<Explanation>> details;
  std::optional<std::vector<std::string>> context;

  Explanation() = default;
  Explanation(std::string desc, Score v) : value(v), description(std::move(desc)) {}
  void add_detail(Explanation e) {
    if (!details) details.emplace();
    details->push_back(std::move(e));
  }
  void add_const(std::string name, Score v) { add_detail(Explanation(std::move(name), v)); }
  void add_context(std::string text) {
    if (!context) context.emplace();
    context->push_back(std::move(text));
  }
};

}  // namespace skarnel::query
