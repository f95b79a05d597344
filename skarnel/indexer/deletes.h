// Turning queued deletes into alive bitsets: `apply_deletes` for a freshly written segment (only
// documents older than each delete are hit, in memory) and `advance_deletes` for a segment the
// updater knows (every matching document is hit; a new delete file is written when the number of
// deleted documents grew). The delete file's body is the alive bitset's stored form
// (`BitSet::serialize`) followed by the footer.
//
// Thread-compatible: a cursor and a record are used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "skarnel/common/bitset.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/index/index.h"
#include "skarnel/indexer/delete_queue.h"
#include "skarnel/indexer/segment_updater.h"

namespace skarnel::indexer {

// What a delete weight reports for one segment: runs of matching documents. Clears them in the
// alive bitset, sparing documents added at or after the delete when stamps are known.
struct DeleteCallback {
  std::span<const index::Opstamp> doc_opstamps;  // empty: every document is older than the delete
  index::Opstamp delete_opstamp = 0;
  BitSet* alive = nullptr;
  bool changed = false;

  void operator()(std::span<const uint32_t> docs);
};

// The in-memory alive bitset of a new segment after the deletes under `cursor` that are not newer
// than its newest document; none when nothing may have changed. Moves the cursor past them.
// REQUIRES: `doc_opstamps` is not empty (one stamp per document, in final order).
std::expected<std::optional<BitSet>, EngineError> apply_deletes(const index::Segment& segment,
                                                                DeleteQueueCursor& cursor,
                                                                std::span<const index::Opstamp> doc_opstamps);

// Brings the entry's deletes up to `target`, updating the entry in place.
std::expected<void, EngineError> advance_deletes(const index::Segment& segment, SegmentRecord& entry,
                                                 index::Opstamp target);

}  // namespace skarnel::indexer
