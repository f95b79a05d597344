// The asynchronous runtime of the command layer: a fixed pool of worker threads that run command
// tasks, and a separate blocking pool that grows on demand for long blocking steps (sign-in,
// shell verbs, key-value file work), so such steps never starve the workers. Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::lib {

class Runtime {
 public:
  explicit Runtime(size_t workers = 0);
  ~Runtime();  // stops taking work, finishes what was queued, joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task detached. An exception escaping `task` is reported as a panic; the runtime goes on.
  void spawn(std::string name, std::function<void()> task);
  // `spawn` on the blocking pool: for a task that is disk or network work from start to end, so a
  // hung network folder holds a blocking thread and never a worker.
  void spawn_blocking(std::string name, std::function<void()> task);

  // Runs `step` on the blocking pool and waits for it. An exception inside it comes back as the
  // runtime's description of the failure ("task {name} panicked with message \"{what}\"").
  template <class F>
  auto run_blocking(std::string name, F step) -> decltype(step());

  static Runtime& global();

 private:
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;  // guarded by mu
    bool stopping = false;                   // guarded by mu
    size_t idle = 0;                         // guarded by mu
    std::vector<std::jthread> threads;       // guarded by mu
  };
  static void worker_loop(Queue& q);
  void post_blocking(std::function<void()> job);

  Queue workers_;
  Queue blocking_;
};

// The failure text of a blocking step that threw.
std::string blocking_failure_text(const std::string& name, const std::string& what);

template <class F>
auto Runtime::run_blocking(std::string name, F step) -> decltype(step()) {
  using R = decltype(step());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_blocking([promise, step = std::move(step)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        step();
        promise->set_value();
      } else {
        promise->set_value(step());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (const std::exception& e) {
    throw std::runtime_error(blocking_failure_text(name, e.what()));
  } catch (...) {
    throw std::runtime_error(blocking_failure_text(name, "unknown exception"));
  }
}

}  // namespace tolvenar::lib
