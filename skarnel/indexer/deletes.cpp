/*
 * Runs queued deletes over one segment and clears the matching documents in its alive bitset. Both
 * entry points share one loop that takes deletes from a cursor in stamp order and stops at a
 * limit. A fresh segment uses its newest document's stamp as the limit and compares stamps per
 * document; a known segment uses the caller's target and compares none. The cursor keeps its place
 * between calls, so a delete left over by the first is picked up by the second.
 */
#include "skarnel/indexer/deletes.h"

#include <algorithm>

#include "skarnel/common/panic.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/query/query.h"

namespace skarnel::indexer {

void DeleteCallback::operator()(std::span<const uint32_t> docs) {
  for (uint32_t doc : docs) {
    // With stamps 5 and 7 and a delete at 6, document 0 is removed and document 1 is kept; an
    // equal stamp also spares the document.
    if (!doc_opstamps.empty() && doc_opstamps[doc] >= delete_opstamp) continue;
    alive->remove(doc);
    // Set even if the document was already dead, so it reports a match and not a lower count.
    changed = true;
  }
}

namespace {

// Runs the deletes under the cursor up to `limit` over the reader; whether something may have
// changed. The cursor stops on the first delete above the limit.
std::expected<bool, EngineError> apply_to_reader(const SegmentReader& reader, DeleteQueueCursor& cursor,
                                                 std::span<const index::Opstamp> doc_opstamps,
                                                 index::Opstamp limit, BitSet& alive) {
  bool changed = false;
  while (const DeleteOp* op = cursor.get()) {
    if (op->opstamp > limit) break;
    DeleteCallback callback{doc_opstamps, op->opstamp, &alive, false};
    auto r = op->target->for_each_no_score(reader, [&](std::span<const uint32_t> docs) { callback(docs); });
    if (!r) return std::unexpected(r.error());
    changed = changed || callback.changed;
    // Moved only after the weight has run, so on an error the cursor still stands on the failing
    // delete.
    cursor.advance();
  }
  return changed;
}

}  // namespace

std::expected<std::optional<BitSet>, EngineError> apply_deletes(
    const index::Segment& segment, DeleteQueueCursor& cursor, std::span<const index::Opstamp> doc_opstamps) {
  // With nothing queued the segment is not even opened, and empty stamps are accepted.
  if (cursor.get() == nullptr) return std::optional<BitSet>();
  if (doc_opstamps.empty()) panic("Empty DocOpstamp is forbidden");
  // For stamps 5 and 7 the limit is 7: a delete at 9 stays under the cursor for advance_deletes.
  const index::Opstamp limit = *std::max_element(doc_opstamps.begin(), doc_opstamps.end());
  auto reader = SegmentReader::open(segment);
  if (!reader) return std::unexpected(reader.error());
  BitSet alive = BitSet::with_max_value_and_full(reader->max_doc());
  auto changed = apply_to_reader(*reader, cursor, doc_opstamps, limit, alive);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::optional<BitSet>();
  return std::optional<BitSet>(std::move(alive));
}

std::expected<void, EngineError> advance_deletes(const index::Segment& segment_in, SegmentRecord& entry,
                                                 index::Opstamp target) {
  if (entry.meta.delete_opstamp() == target) return {};
  // The record keeps its older delete stamp here, since there is nothing to apply or write.
  if (!entry.alive_bitset && entry.delete_cursor.get() == nullptr) return {};
  index::Segment segment = segment_in;
  auto reader = SegmentReader::open(segment);
  if (!reader) return std::unexpected(reader.error());
  const uint32_t max_doc = reader->max_doc();
  BitSet alive = entry.alive_bitset ? *entry.alive_bitset : BitSet::with_max_value_and_full(max_doc);
  const uint32_t before = entry.meta.num_deleted_docs();
  auto changed = apply_to_reader(*reader, entry.delete_cursor, {}, target, alive);
  if (!changed) return std::unexpected(changed.error());
  // Documents dead in the segment's existing delete file must stay dead: a bitset that started
  // full knows only the deletes run above.
  if (reader->alive_bitset()) alive.intersect_update(*reader->alive_bitset());
  const uint32_t deleted = max_doc - static_cast<uint32_t>(alive.len());
  if (deleted > before) {
    segment = segment.with_delete_meta(deleted, target);
    auto sink = segment.open_write(index::SegmentComponent::delete_file());
    if (!sink) return std::unexpected(EngineError::from_open_write(std::move(sink.error())));
    if (auto w = alive.serialize(**sink); !w) return std::unexpected(EngineError::from_io(w.error()));
    if (auto t = (*sink)->terminate(); !t) return std::unexpected(EngineError::from_io(t.error()));
  }
  entry.meta = segment.meta();
  return {};
}

}  // namespace skarnel::indexer
