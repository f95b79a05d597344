#include "skarnel/indexer/op_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace skarnel::indexer {
namespace {

using namespace std::chrono_literals;

// A document whose container holds `bytes` of text and a few bytes of its own.
DocumentOp op_of(index::Opstamp stamp, size_t bytes) {
  DocumentOp op;
  op.opstamp = stamp;
  EXPECT_TRUE(op.document.add_field_value(schema::Field{0}, schema::OwnedValue(std::string(bytes, 'a'))));
  return op;
}

std::vector<index::Opstamp> stamps(const std::deque<DocumentOp>& ops) {
  std::vector<index::Opstamp> out;
  for (const auto& op : ops) out.push_back(op.opstamp);
  return out;
}

struct Ends {
  explicit Ends(OpChannel& c) : ch(c) {
    ch.add_sender();
    ch.add_receiver();
  }
  OpChannel& ch;
};

// The sends of `queued` all go in at once; the next one waits until a receive makes room, then
// every document comes out in the order sent.
TEST(OpChannel, AddsWaitOnceTheQueueHoldsItsDocumentsOrItsBytes) {
  struct Case {
    const char* name;
    size_t capacity, queued_bytes, take_bytes;
    std::vector<size_t> queued;  // sizes of the documents that go in without waiting
    size_t next;                 // the size of the one that waits
    size_t first_take;           // documents the first receive takes
  };
  const Case cases[] = {
      {"documents", 3, 1'000'000, 250'000, {10, 10, 10}, 10, 3},
      {"bytes", 100, 1000, 250, {300, 300, 300, 300}, 300, 1},
      {"several small ones per take", 100, 1000, 250, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 100, 3},
      {"one larger than the bound", 100, 1000, 250, {5000}, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpChannel ch(c.capacity, c.queued_bytes, c.take_bytes);
    Ends ends(ch);
    index::Opstamp stamp = 0;
    for (size_t size : c.queued) ASSERT_TRUE(ch.send(op_of(stamp++, size)));
    std::atomic<bool> sent{false};
    std::thread sender([&, next = stamp] {
      EXPECT_TRUE(ch.send(op_of(next, c.next)));
      sent = true;
    });
    // A sender that does not wait has long returned by now.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(sent.load());
    std::deque<DocumentOp> out;
    ASSERT_TRUE(ch.recv(out));
    EXPECT_EQ(out.size(), c.first_take);
    sender.join();
    while (out.size() < c.queued.size() + 1) ASSERT_TRUE(ch.recv(out));
    std::vector<index::Opstamp> want;
    for (index::Opstamp s = 0; s <= stamp; ++s) want.push_back(s);
    EXPECT_EQ(stamps(out), want);
  }
}

TEST(OpChannel, TheLastReceiverGoneReleasesAWaitingSender) {
  OpChannel ch(100, 1000, 250);
  ch.add_sender();
  ch.add_receiver();
  ASSERT_TRUE(ch.send(op_of(0, 2000)));
  std::atomic<int> result{-1};
  std::thread sender([&] { result = ch.send(op_of(1, 10)) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result.load(), -1);
  ch.drop_receiver();
  sender.join();
  EXPECT_EQ(result.load(), 0);
}

}  // namespace
}  // namespace skarnel::indexer
