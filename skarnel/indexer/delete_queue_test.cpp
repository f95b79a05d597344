#include "skarnel/indexer/delete_queue.h"

#include <gtest/gtest.h>

#include "skarnel/indexer/deletes.h"

namespace skarnel::indexer {
namespace {

DeleteOp op(index::Opstamp s) { return DeleteOp{s, nullptr}; }

std::vector<index::Opstamp> drain(DeleteQueueCursor& c) {
  std::vector<index::Opstamp> out;
  while (const DeleteOp* o = c.get()) {
    out.push_back(o->opstamp);
    c.advance();
  }
  return out;
}

TEST(DeleteQueue, CursorOnEmptyQueueSeesLaterPushes) {
  DeleteQueue q;
  DeleteQueueCursor c = q.cursor();
  EXPECT_EQ(c.get(), nullptr);
  EXPECT_FALSE(c.advance());
  q.push(op(3));
  ASSERT_NE(c.get(), nullptr);
  EXPECT_EQ(c.get()->opstamp, 3u);
}

TEST(DeleteQueue, CursorSeesPendingButNotCutOperations) {
  DeleteQueue q;
  DeleteQueueCursor first = q.cursor();
  q.push(op(1));
  q.push(op(2));
  DeleteQueueCursor late = q.cursor();  // nothing cut yet: sees both
  EXPECT_EQ(drain(late), (std::vector<index::Opstamp>{1, 2}));
  // Now cut into a block: a new cursor starts past them.
  DeleteQueueCursor after_cut = q.cursor();
  EXPECT_EQ(after_cut.get(), nullptr);
  EXPECT_EQ(drain(first), (std::vector<index::Opstamp>{1, 2}));
}

TEST(DeleteQueue, CursorsAdvanceIndependentlyAndShareBlocks) {
  DeleteQueue q;
  DeleteQueueCursor a = q.cursor();
  DeleteQueueCursor b = q.cursor();
  q.push(op(10));
  q.push(op(11));
  const DeleteOp* seen_by_a = a.get();  // cuts the block
  q.push(op(12));
  const DeleteOp* seen_by_b = b.get();  // follows the block a cut
  EXPECT_EQ(seen_by_a, seen_by_b);
  EXPECT_EQ(drain(b), (std::vector<index::Opstamp>{10, 11, 12}));
  EXPECT_EQ(drain(a), (std::vector<index::Opstamp>{10, 11, 12}));
  DeleteQueueCursor copy = a;
  q.push(op(13));
  EXPECT_EQ(drain(copy), std::vector<index::Opstamp>{13});
  EXPECT_EQ(drain(a), std::vector<index::Opstamp>{13});
}

TEST(DeleteQueue, SkipToStopsOnFirstStampAtOrAboveTarget) {
  DeleteQueue q;
  DeleteQueueCursor c = q.cursor();
  for (index::Opstamp s : {2, 4, 6}) q.push(op(s));
  c.skip_to(4);
  ASSERT_NE(c.get(), nullptr);
  EXPECT_EQ(c.get()->opstamp, 4u);
  c.skip_to(5);
  EXPECT_EQ(c.get()->opstamp, 6u);
  c.skip_to(100);
  EXPECT_EQ(c.get(), nullptr);
}

TEST(DeleteQueue, LongChainIsFreedWithoutRecursion) {
  DeleteQueue q;
  auto oldest = std::make_unique<DeleteQueueCursor>(q.cursor());
  DeleteQueueCursor reader = q.cursor();
  // One block per operation: each is cut as soon as it is pushed.
  for (index::Opstamp s = 0; s < 300'000; ++s) {
    q.push(op(s));
    ASSERT_NE(reader.get(), nullptr);
    reader.advance();
  }
  oldest.reset();  // releases the whole chain behind `reader`
  q.push(op(1));
  EXPECT_EQ(drain(reader), std::vector<index::Opstamp>{1});
}

TEST(DeleteCallback, ClearsOnlyDocumentsOlderThanTheDelete) {
  struct Case {
    std::vector<index::Opstamp> doc_opstamps;
    std::vector<uint32_t> matches;
    uint64_t alive_after;
    bool changed;
  };
  for (const auto& c : std::vector<Case>{
           {{5, 10, 12}, {0, 1, 2}, 2, true},  // delete 10: only doc 0 is older
           {{11, 12, 13}, {0, 1, 2}, 3, false},
           {{}, {0, 2}, 1, true},  // no stamps: every match is older
           {{}, {}, 3, false},
       }) {
    BitSet alive = BitSet::with_max_value_and_full(3);
    DeleteCallback cb{c.doc_opstamps, 10, &alive, false};
    cb(c.matches);
    EXPECT_EQ(alive.len(), c.alive_after);
    EXPECT_EQ(cb.changed, c.changed);
  }
  // Clearing a cleared document keeps the count and still reports a change.
  BitSet alive = BitSet::with_max_value_and_full(3);
  alive.remove(1);
  DeleteCallback cb{{}, 10, &alive, false};
  const uint32_t one[] = {1};
  cb(one);
  EXPECT_EQ(alive.len(), 2u);
  EXPECT_TRUE(cb.changed);
}

}  // namespace
}  // namespace skarnel::indexer
