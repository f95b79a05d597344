// The writer's stamps: one counter shared by the writer, its operation channel, its delete queue
// and its segment updater. Thread-safe.
#pragma once

#include <atomic>

#include "skarnel/index/segment_meta.h"

namespace skarnel::indexer {

// Hands out consecutive stamps: each call returns the current value and adds one.
class OpstampCounter {
 public:
  explicit OpstampCounter(index::Opstamp first) : next_(first) {}
  index::Opstamp stamp() { return next_.fetch_add(1); }
  index::Opstamp peek() const { return next_.load(); }

 private:
  std::atomic<index::Opstamp> next_;
};

}  // namespace skarnel::indexer
