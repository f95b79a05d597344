/*
 * Checks both ways of applying deletes on small in-memory indexes: to a new segment with
 * per-document stamps, and to a segment record brought up to a target stamp. Each test takes its
 * cursor before pushing deletes, so the pushed ones lie ahead of it. The results are read from the
 * bitset or the record, from the cursor's final place and from the delete files present in the
 * directory.
 */
#include "skarnel/indexer/deletes.h"

#include <gtest/gtest.h>

#include "skarnel/indexer/segment_reader.h"
#include "skarnel/indexer/writer_test_util.h"

namespace skarnel::indexer {
namespace {

using namespace skarnel::indexer::testing;

// Document i has the key "d" followed by i and the stamp i, so a delete of "d3" hits document 3.
std::vector<std::pair<std::string, index::Opstamp>> ten_docs() {
  std::vector<std::pair<std::string, index::Opstamp>> docs;
  for (int i = 0; i < 10; ++i) docs.emplace_back("d" + std::to_string(i), i);
  return docs;
}

TEST(ApplyDeletes, SparesTheDocumentAddedAfterTheDelete) {
  index::Index index = ram_index();
  std::vector<index::Opstamp> stamps;
  auto segment = write_segment(index, {{"k", 5}, {"k", 7}}, &stamps);
  DeleteQueue queue;
  DeleteQueueCursor cursor = queue.cursor();
  // Stamp 6 falls between the two documents' stamps, though both match the term.
  queue.push(delete_of(index, "k", 6));
  auto alive = apply_deletes(segment, cursor, stamps);
  ASSERT_TRUE(alive) << alive.error().display();
  ASSERT_TRUE(alive->has_value());
  EXPECT_FALSE((*alive)->contains(0));
  EXPECT_TRUE((*alive)->contains(1));
  EXPECT_EQ((*alive)->len(), 1u);
  EXPECT_EQ(cursor.get(), nullptr);  // past the delete
}

TEST(ApplyDeletes, LeavesDeletesNewerThanEveryDocumentForLater) {
  index::Index index = ram_index();
  std::vector<index::Opstamp> stamps;
  auto segment = write_segment(index, {{"k", 5}}, &stamps);
  DeleteQueue queue;
  DeleteQueueCursor cursor = queue.cursor();
  // Stamp 9 is above the limit of 5, the only document's stamp, so the loop stops before running
  // the delete.
  queue.push(delete_of(index, "k", 9));
  auto alive = apply_deletes(segment, cursor, stamps);
  ASSERT_TRUE(alive);
  EXPECT_FALSE(alive->has_value());
  ASSERT_NE(cursor.get(), nullptr);
  EXPECT_EQ(cursor.get()->opstamp, 9u);
}

TEST(ApplyDeletes, DeleteMatchingNothingChangesNothing) {
  index::Index index = ram_index();
  std::vector<index::Opstamp> stamps;
  auto segment = write_segment(index, {{"a", 1}, {"b", 2}}, &stamps);
  DeleteQueue queue;
  DeleteQueueCursor fresh = queue.cursor();
  // The record gets a cursor of its own on the same queue, so apply_deletes moving `fresh` does
  // not use up the delete for it.
  SegmentRecord entry{segment.meta(), std::nullopt, queue.cursor()};
  queue.push(delete_of(index, "zzz", 3));
  // The newest document has stamp 2, so the delete at 3 is above the limit here; advance_deletes
  // below, with target 4, does run it.
  auto alive = apply_deletes(segment, fresh, stamps);
  ASSERT_TRUE(alive);
  EXPECT_FALSE(alive->has_value());
  ASSERT_TRUE(advance_deletes(segment, entry, 4));
  EXPECT_TRUE(entry.meta == segment.meta());  // the same record: no new file
  EXPECT_FALSE(*index.directory().exists(segment.id().uuid_string() + ".4.del"));
  // The cursor passes a delete that matched nothing, so it is not run again for this record.
  EXPECT_EQ(entry.delete_cursor.get(), nullptr);
}

TEST(AdvanceDeletes, UpToDateSegmentIsNotOpened) {
  index::Index index = ram_index();
  DeleteQueue queue;
  // No files at all: opening it would fail.
  index::SegmentMeta ghost =
      index.inventory().new_segment_meta(index::SegmentId::generate_random(), 5).with_delete_meta(1, 8);
  SegmentRecord entry{ghost, std::nullopt, queue.cursor()};
  // The queued delete keeps the second call from returning early for lack of work. Its null weight
  // is never run, because opening the segment fails first.
  queue.push(DeleteOp{7, nullptr});
  // The target equals the record's delete stamp, 8, so the call returns before it opens anything.
  EXPECT_TRUE(advance_deletes(index::Segment(index, ghost), entry, 8));
  auto other = advance_deletes(index::Segment(index, ghost), entry, 9);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, EngineError::Kind::OpenReadError);
}

TEST(AdvanceDeletes, WritesADeleteFileOnlyWhenMoreDocumentsAreDeleted) {
  index::Index index = ram_index();
  auto segment = write_segment(index, ten_docs());
  DeleteQueue queue;
  SegmentRecord entry{segment.meta(), std::nullopt, queue.cursor()};
  queue.push(delete_of(index, "d3", 20));
  queue.push(delete_of(index, "d7", 21));
  // Two of ten documents die, 2 is more than the 0 before, and a file named after the target stamp
  // is written.
  ASSERT_TRUE(advance_deletes(segment, entry, 30));
  EXPECT_EQ(entry.meta.deletes(), (index::DeleteMeta{2, 30}));
  const std::string file = segment.id().uuid_string() + ".30.del";
  EXPECT_TRUE(*index.directory().exists(file));
  auto reader = SegmentReader::open(index::Segment(index, entry.meta));
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_EQ(reader->num_docs(), 8u);
  EXPECT_FALSE(reader->alive_bitset()->contains(3));
  EXPECT_FALSE(reader->alive_bitset()->contains(7));

  // The record has no in-memory bitset, so this round starts full, removes document 0 and is
  // intersected with the file's bitset, where 3 and 7 are dead: three deleted in all.
  queue.push(delete_of(index, "d0", 31));
  ASSERT_TRUE(advance_deletes(index::Segment(index, entry.meta), entry, 40));
  EXPECT_EQ(entry.meta.deletes(), (index::DeleteMeta{3, 40}));
  // Hitting an already deleted document again deletes nothing new: no file, same record.
  queue.push(delete_of(index, "d3", 41));
  const index::SegmentMeta before = entry.meta;
  // The count stays at 3, which is not above the 3 before, so the write is skipped.
  ASSERT_TRUE(advance_deletes(index::Segment(index, entry.meta), entry, 50));
  EXPECT_TRUE(entry.meta == before);
  EXPECT_FALSE(*index.directory().exists(segment.id().uuid_string() + ".50.del"));
}

TEST(AdvanceDeletes, InMemoryDeletesOfAFreshSegmentReachTheFile) {
  index::Index index = ram_index();
  auto segment = write_segment(index, {{"a", 1}, {"b", 2}, {"c", 3}});
  DeleteQueue queue;
  BitSet alive = BitSet::with_max_value_and_full(3);
  alive.remove(1);
  SegmentRecord entry{segment.meta(), alive, queue.cursor()};
  // No delete is queued; the record's bitset alone gets the call past its early return. One of
  // three documents is dead against 0 before, so a file is written at stamp 9.
  ASSERT_TRUE(advance_deletes(segment, entry, 9));
  EXPECT_EQ(entry.meta.deletes(), (index::DeleteMeta{1, 9}));
  auto reader = SegmentReader::open(index::Segment(index, entry.meta));
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->alive_bitset()->contains(1));
  EXPECT_EQ(reader->num_docs(), 2u);
}

}  // namespace
}  // namespace skarnel::indexer
