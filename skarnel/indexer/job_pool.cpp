/*
 * Feeds a shared queue to a fixed set of threads. One mutex guards the queue, the count of ahead
 * jobs and the stop flag; submit wakes one thread, stop wakes them all, and each thread loops in
 * run until the pool is stopping and the queue is empty.
 */
#include "skarnel/indexer/job_pool.h"

#include <pthread.h>

#include <system_error>

#include "skarnel/common/panic.h"
#include "skarnel/common/signal_stack.h"

namespace skarnel::indexer {

// Linux refuses a longer name outright instead of shortening it, hence the cut.
void set_thread_name(const std::string& name) {
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

bool JobPool::start(std::string name_prefix, size_t num_threads, bool number_names,
                    FailureHandler on_failure) {
  // Set before the first thread starts, because run reads it without the lock.
  on_failure_ = std::move(on_failure);
  try {
    for (size_t i = 0; i < num_threads; ++i) {
      std::string name = number_names ? name_prefix + std::to_string(i) : name_prefix;
      threads_.emplace_back([this, name = std::move(name)] { run(name); });
    }
  } catch (const std::system_error&) {
    stop();
    return false;
  }
  return true;
}

bool JobPool::submit(Job job, bool ahead) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      if (ahead) {
        // With one ahead job a and a normal job n queued, a new ahead job goes in at index 1,
        // giving a, new, n.
        queue_.insert(queue_.begin() + static_cast<ptrdiff_t>(ahead_++), std::move(job));
      } else {
        queue_.push_back(std::move(job));
      }
      ready_.notify_one();
      return true;
    }
  }
  return false;  // `job` goes here, outside the lock
}

void JobPool::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    ready_.notify_all();
  }
  const auto self = std::this_thread::get_id();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    // A thread that joined itself would never return.
    if (t.get_id() == self) {
      t.detach();
    } else {
      t.join();
    }
  }
  threads_.clear();
}

void JobPool::run(std::string name) {
  install_signal_stack();
  set_thread_name(name);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
      // Ahead jobs sit at the front, so while any remain the popped one was ahead.
      if (ahead_ > 0) --ahead_;
    }
    try {
      job();
    } catch (...) {
      if (!on_failure_) panic("unexpected failure in a job of " + name);
      on_failure_(std::current_exception());
    }
    job = nullptr;  // what the job holds goes before the next wait
  }
}

}  // namespace skarnel::indexer
