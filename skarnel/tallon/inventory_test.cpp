#include "skarnel/tallon/inventory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace skarnel::tallon {
namespace {

TEST(Inventory, ListsLiveObjectsOnly) {
  Inventory<int> inv;
  auto a = inv.track(1);
  {
    auto b = inv.track(2);
    EXPECT_EQ(inv.list().size(), 2u);
  }
  auto live = inv.list();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(*live[0], 1);
  EXPECT_EQ(live[0], a);
  EXPECT_EQ(a.debug_string(), "Tracked(1)");
}

TEST(Inventory, ListingWhenAllEndedEmptiesTheItems) {
  Inventory<int> inv;
  inv.track(1);  // ends at once; its dead entry stays until a compaction
  EXPECT_EQ(inv.items_len_for_test(), 1u);
  EXPECT_TRUE(inv.list().empty());
  EXPECT_EQ(inv.items_len_for_test(), 0u);
}

TEST(Inventory, CompactsWhenItemsAreTwiceTheLiveCount) {
  // Ends go through the same lock: with 8 entries, the end that meets 4 live objects (8 >= 2 * 4)
  // compacts to the 3 that stay alive.
  Inventory<int> inv;
  std::vector<TrackedObject<int>> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(inv.track(i));
  for (int i = 0; i < 4; ++i) handles.pop_back();
  EXPECT_EQ(inv.items_len_for_test(), 8u);
  handles.pop_back();
  EXPECT_EQ(inv.items_len_for_test(), 3u);
  EXPECT_EQ(inv.list().size(), 3u);

  // 3 live and 2 dead (5 entries < 2 * 3): left as it is.
  Inventory<int> inv2;
  std::vector<TrackedObject<int>> handles2;
  for (int i = 0; i < 5; ++i) handles2.push_back(inv2.track(i));
  handles2.pop_back();
  handles2.pop_back();
  EXPECT_EQ(inv2.list().size(), 3u);
  EXPECT_EQ(inv2.items_len_for_test(), 5u);
}

TEST(Inventory, ObjectEndsAtTheLastHandle) {
  Inventory<int> inv;
  auto a = inv.track(7);
  {
    auto copy = a;
    EXPECT_EQ(a.use_count(), 2);
  }
  EXPECT_EQ(inv.live_count(), 1u);
  a = inv.track(8);  // releases the first
  EXPECT_EQ(inv.live_count(), 1u);
}

TEST(Inventory, WaitUntilEmpty) {
  Inventory<int> inv;
  inv.wait_until_empty();  // nothing alive: returns at once
  auto a = std::make_unique<TrackedObject<int>>(inv.track(1));
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    inv.wait_until_empty();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  a.reset();
  waiter.join();
  EXPECT_TRUE(done);
}

// A value whose destructor uses the inventory: it deadlocks if ever destroyed under the lock.
struct UsesInventoryOnDrop {
  Inventory<UsesInventoryOnDrop>* inv;
  std::atomic<int>* drops;
  ~UsesInventoryOnDrop() {
    if (inv) {
      inv->list();
      ++*drops;
    }
  }
  UsesInventoryOnDrop(Inventory<UsesInventoryOnDrop>* i, std::atomic<int>* d) : inv(i), drops(d) {}
  UsesInventoryOnDrop(UsesInventoryOnDrop&& o) noexcept
      : inv(std::exchange(o.inv, nullptr)), drops(o.drops) {}
};

// Runs `body` on a detached thread; false when it did not finish in time (a deadlock).
template <class F>
bool finishes(F body) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  std::thread([done, body] {
    body();
    done->set_value();
  }).detach();
  return fut.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

TEST(Inventory, ValueIsDroppedAfterTheEndReleasesTheLock) {
  ASSERT_TRUE(finishes([] {
    Inventory<UsesInventoryOnDrop> inv;
    std::atomic<int> drops{0};
    inv.track(UsesInventoryOnDrop(&inv, &drops));  // the destructor lists the inventory
    EXPECT_EQ(drops.load(), 1);
    EXPECT_EQ(inv.live_count(), 0u);
  })) << "deadlock";
}

TEST(Inventory, ListingRacingWithEndsNeverDropsAValueUnderTheLock) {
  // Run on a detached thread so that a deadlock fails the test instead of hanging it.
  std::promise<int> result;
  auto run = result.get_future();
  std::thread([&result] {
    Inventory<UsesInventoryOnDrop> inv;
    std::atomic<int> drops{0};
    std::atomic<bool> stop{false};
    // Listing races with the holders' releases: a listed handle is often the last one.
    std::thread lister([&] {
      while (!stop) inv.list();
    });
    std::vector<std::thread> holders;
    for (int t = 0; t < 4; ++t) {
      holders.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) inv.track(UsesInventoryOnDrop(&inv, &drops));
      });
    }
    for (auto& h : holders) h.join();
    stop = true;
    lister.join();
    inv.wait_until_empty();
    result.set_value(drops.load());
  }).detach();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
  EXPECT_EQ(run.get(), 8000);
}

}  // namespace
}  // namespace skarnel::tallon
