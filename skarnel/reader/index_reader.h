// reader: the `IndexReader`, which hands out the current `Searcher` of an index and builds a new
// one on `reload` or, under `ReloadMode::OnCommit`, whenever "meta.json" changes; the searcher
// generations and the optional `Warmer`s that prepare per-generation state.
// May use skarnel/core, skarnel/index, skarnel/indexer, skarnel/directory, skarnel/tallon and
// skarnel/common.
//
// Thread-safety: `searcher` never blocks and may be called from any thread; reloads may run
// concurrently (the meta lock serialises opening the segments) and the current searcher only ever
// moves to a commit at least as new as the one it shows. Warmers and their garbage collection run
// under one lock, never at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/core/searcher.h"
#include "skarnel/index/index.h"

namespace skarnel::reader {

enum class ReloadMode { Manual, OnCommit };

// Per-generation state of the application's own; the reader holds warmers weakly.
class Warmer {
 public:
  virtual ~Warmer() = default;
  virtual std::expected<void, EngineError> warm(const core::Searcher& searcher) = 0;
  virtual void garbage_collect(std::span<const core::TrackedGeneration> live_generations) = 0;
};

class IndexReader;

class IndexReaderBuilder {
 public:
  explicit IndexReaderBuilder(index::Index index) : index_(std::move(index)) {}

  IndexReaderBuilder& reload_mode(ReloadMode mode) {
    mode_ = mode;
    return *this;
  }
  IndexReaderBuilder& warmers(std::vector<std::weak_ptr<Warmer>> warmers) {
    warmers_ = std::move(warmers);
    return *this;
  }
  IndexReaderBuilder& num_warming_threads(size_t n) {
    warming_threads_ = n;
    return *this;
  }
  IndexReaderBuilder& doc_store_cache_num_blocks(size_t n) {
    store_cache_blocks_ = n;
    return *this;
  }

  // Builds the first searcher (generation 0); under OnCommit subscribes to the meta-file watch.
  // Takes the warmers out of the builder.
  std::expected<IndexReader, EngineError> build();

 private:
  index::Index index_;
  ReloadMode mode_ = ReloadMode::OnCommit;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  size_t warming_threads_ = 1;
  size_t store_cache_blocks_ = 100;
};

// The index's reader builder with the defaults (the index module cannot name the reader).
inline IndexReaderBuilder reader_builder(const index::Index& index) { return IndexReaderBuilder(index); }

struct ReaderInner;

class IndexReader {
 public:
  // The current searcher (a new reference). Never fails, takes no lock.
  core::Searcher searcher() const;
  // Builds a searcher from the current "meta.json" and makes it current unless a searcher of a
  // newer commit got there first. On failure the previous searcher stays current.
  std::expected<void, EngineError> reload() const;

  // One pass of the warmer collection the "skarnel-warm-gc" thread runs every second.
  void collect_warmers_for_test() const;

 private:
  friend class IndexReaderBuilder;
  IndexReader(std::shared_ptr<ReaderInner> inner, directory::WatchSubscription subscription)
      : inner_(std::move(inner)), subscription_(std::move(subscription)) {}
  std::shared_ptr<ReaderInner> inner_;
  directory::WatchSubscription subscription_;
};

}  // namespace skarnel::reader
