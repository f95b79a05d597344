// `Executor`: runs one function over a list of arguments, on the calling thread or on a pool of
// named threads, and returns the results in argument order.
//
// Thread-safety: an executor may be shared; `map` may be called from several threads at once. With
// a pool the function runs on several threads at once and must only read shared state.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skarnel/common/engine_error.h"

namespace skarnel::core {

class ThreadPool;

class Executor {
 public:
  static Executor single_thread() { return Executor(nullptr); }
  // Threads named prefix + index (from 0). SystemError with the reason when they cannot start.
  static std::expected<Executor, EngineError> multi_thread(size_t num_threads, std::string prefix);

  bool is_single_thread() const { return pool_ == nullptr; }

  // Single thread: in order, stopping at the first error. Pool: one job per argument; the first
  // error to arrive wins; InternalError "One of the mapped execution failed." when a job ended
  // without a result (it threw).
  template <class T, class Arg, class F>
  std::expected<std::vector<T>, EngineError> map(F&& f, std::vector<Arg> args) const;

 private:
  explicit Executor(std::shared_ptr<ThreadPool> pool) : pool_(std::move(pool)) {}
  // Runs every job on the pool and returns when all have ended.
  void run_scope(std::vector<std::function<void()>> jobs) const;

  std::shared_ptr<ThreadPool> pool_;
};

inline constexpr const char* kMappedExecutionFailed = "One of the mapped execution failed.";

template <class T, class Arg, class F>
std::expected<std::vector<T>, EngineError> Executor::map(F&& f, std::vector<Arg> args) const {
  std::vector<T> out;
  if (!pool_) {
    out.reserve(args.size());
    for (auto& a : args) {
      std::expected<T, EngineError> r = f(std::move(a));
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  const size_t n = args.size();
  // The result channel: (position, result) in arrival order.
  std::mutex mu;
  std::vector<std::pair<size_t, std::expected<T, EngineError>>> arrivals;
  std::vector<std::function<void()>> jobs;
  jobs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    jobs.push_back([&, i] {
      std::expected<T, EngineError> r = f(std::move(args[i]));
      std::lock_guard lock(mu);
      arrivals.emplace_back(i, std::move(r));
    });
  }
  run_scope(std::move(jobs));
  std::vector<std::optional<T>> slots(n);
  size_t filled = 0;
  for (auto& [pos, r] : arrivals) {
    if (!r) return std::unexpected(std::move(r.error()));
    slots[pos].emplace(std::move(*r));
    ++filled;
  }
  if (filled < n) return std::unexpected(EngineError::internal_error(kMappedExecutionFailed));
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace skarnel::core
