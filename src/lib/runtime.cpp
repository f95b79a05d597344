/*
 * Both pools run the same loop over a queue of their own: a post adds a job under the queue's lock
 * and wakes one thread, which runs it with the lock released. They differ in growth, since workers
 * are all started by the constructor and blocking threads by the posts that need them.
 */
#include "lib/runtime.h"

#include <fmt/format.h>

#include "base/text.h"
#include "skarnel/common/signal_stack.h"

namespace tolvenar::lib {

namespace {
constexpr size_t kMaxBlockingThreads = 512;
}

std::string blocking_failure_text(const std::string& name, const std::string& what) {
  return fmt::format("task {} panicked with message \"{}\"", name, what);
}

Runtime::Runtime(size_t workers) {
  // hardware_concurrency may return 0 when the count is unknown; the minimum of two covers that.
  if (workers == 0) workers = std::max<size_t>(2, std::thread::hardware_concurrency());
  std::lock_guard lock(workers_.mu);
  for (size_t i = 0; i < workers; ++i) workers_.threads.emplace_back([this] { worker_loop(workers_); });
}

Runtime::~Runtime() {
  // Workers go first: one that waits in run_blocking still needs the blocking pool to finish its
  // step.
  for (Queue* q : {&workers_, &blocking_}) {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(q->mu);
      q->stopping = true;
      // Joined outside the lock, because an ending thread must take it to leave its wait.
      threads.swap(q->threads);
    }
    q->cv.notify_all();
    threads.clear();  // joins
  }
}

void Runtime::worker_loop(Queue& q) {
  skarnel::install_signal_stack();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(q.mu);
      ++q.idle;
      q.cv.wait(lock, [&] { return q.stopping || !q.jobs.empty(); });
      --q.idle;
      // Empty here means stopping, so jobs already queued are still run before the thread ends.
      if (q.jobs.empty()) return;
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    job();
  }
}

namespace {

std::function<void()> guarded(std::string name, std::function<void()> task) {
  return [name = std::move(name), task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      report_panic(fmt::format("{}: {}", name, e.what()));
    } catch (...) {
      report_panic(fmt::format("{}: unknown exception", name));
    }
  };
}

}  // namespace

void Runtime::spawn(std::string name, std::function<void()> task) {
  {
    std::lock_guard lock(workers_.mu);
    workers_.jobs.push_back(guarded(std::move(name), std::move(task)));
  }
  workers_.cv.notify_one();
}

void Runtime::spawn_blocking(std::string name, std::function<void()> task) {
  post_blocking(guarded(std::move(name), std::move(task)));
}

void Runtime::post_blocking(std::function<void()> job) {
  {
    std::lock_guard lock(blocking_.mu);
    blocking_.jobs.push_back(std::move(job));
    // Idle also counts a woken thread that has not yet taken its job. With one such thread and two
    // queued jobs, 1 < 2 starts another; at the limit the job waits in the queue.
    if (blocking_.idle < blocking_.jobs.size() && blocking_.threads.size() < kMaxBlockingThreads) {
      blocking_.threads.emplace_back([this] { worker_loop(blocking_); });
    }
  }
  blocking_.cv.notify_one();
}

Runtime& Runtime::global() {
  // Never destroyed: a task still blocked at process exit must not hold up the exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace tolvenar::lib
