/*
 * Runs `Executor::map` on the calling thread and on small pools and checks what a caller can rely
 * on either way. Covered are argument order when jobs finish out of order, the empty input, and
 * the two ways a run ends without values: an error returned by the function and a job that throws.
 */
#include "skarnel/core/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace skarnel::core {
namespace {

Executor pool(size_t n) {
  auto e = Executor::multi_thread(n, "search-test-");
  EXPECT_TRUE(e.has_value());
  return std::move(*e);
}

TEST(Executor, EmptyInputGivesEmptyOutputInBothVariants) {
  for (const Executor& e : {Executor::single_thread(), pool(2)}) {
    auto r = e.map<int>([](int x) -> std::expected<int, EngineError> { return x; }, std::vector<int>{});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
  }
}

TEST(Executor, PoolKeepsArgumentOrderWhenLaterArgumentsFinishFirst) {
  const Executor e = pool(3);
  // The first argument waits until the last one has finished.
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by `mu`. The predicate at the wait also covers argument 2 running before argument 0:
  // the flag is already true, so the missed notification does no harm. Three threads matter, since
  // a lone worker would block on argument 0 and never reach 2.
  bool last_done = false;
  auto r = e.map<std::string>(
      [&](int x) -> std::expected<std::string, EngineError> {
        std::unique_lock lock(mu);
        if (x == 0) cv.wait(lock, [&] { return last_done; });
        if (x == 2) {
          last_done = true;
          cv.notify_all();
        }
        return std::to_string(x * 10);
      },
      std::vector<int>{0, 1, 2});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::string>{"0", "10", "20"}));
}

TEST(Executor, SingleThreadStopsAtTheFirstError) {
  std::vector<int> called;
  auto r = Executor::single_thread().map<int>(
      [&](int x) -> std::expected<int, EngineError> {
        called.push_back(x);
        if (x == 1) return std::unexpected(EngineError::invalid_argument("one"));
        return x;
      },
      std::vector<int>{0, 1, 2, 3});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "An invalid argument was passed: 'one'");
  // No lock is needed around `called`, because without a pool the function runs on this thread.
  // Arguments 2 and 3 are never passed.
  EXPECT_EQ(called, (std::vector<int>{0, 1}));
}

TEST(Executor, PoolReportsErrorsAndJobsWithoutResult) {
  const Executor e = pool(2);
  auto err = e.map<int>(
      [](int x) -> std::expected<int, EngineError> {
        if (x == 3) return std::unexpected(EngineError::internal_error("three"));
        return x;
      },
      std::vector<int>{1, 2, 3});
  // Only argument 3 fails, so the outcome is the same in whatever order the jobs arrive.
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind, EngineError::Kind::InternalError);
  EXPECT_NE(err.error().display().find("three"), std::string::npos);

  auto lost = e.map<int>(
      [](int x) -> std::expected<int, EngineError> {
        if (x == 2) throw std::runtime_error("job died");
        return x;
      },
      std::vector<int>{1, 2, 3});
  // The throwing job adds no arrival, so two of three slots are filled and `map` reports the fixed
  // message.
  ASSERT_FALSE(lost.has_value());
  EXPECT_NE(lost.error().display().find("One of the mapped execution failed."), std::string::npos);
}

}  // namespace
}  // namespace skarnel::core
