#include "skarnel/core/executor.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "skarnel/common/log.h"

namespace skarnel::core {

// Worker threads taking jobs from one queue; joined when the last executor holding it goes.
class ThreadPool {
 public:
  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ~ThreadPool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Throws std::system_error when a thread cannot start (the started ones are joined by the
  // destructor).
  void start(size_t n, const std::string& prefix) {
    for (size_t i = 0; i < n; ++i) {
      std::string name = prefix + std::to_string(i);
      threads_.emplace_back([this, name] {
        // Linux keeps 15 characters of a thread name.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        run();
      });
    }
  }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
  std::vector<std::thread> threads_;
};

std::expected<Executor, EngineError> Executor::multi_thread(size_t num_threads, std::string prefix) {
  auto pool = std::make_shared<ThreadPool>();
  try {
    pool->start(num_threads, prefix);
  } catch (const std::system_error& e) {
    return std::unexpected(EngineError::system_error(e.what()));
  }
  return Executor(std::move(pool));
}

void Executor::run_scope(std::vector<std::function<void()>> jobs) const {
  std::mutex mu;
  std::condition_variable done;
  size_t pending = jobs.size();
  for (auto& job : jobs) {
    pool_->submit([&, job = std::move(job)] {
      // A job that throws delivers no result; the caller reports the missing one.
      try {
        job();
      } catch (...) {
      }
      std::lock_guard lock(mu);
      if (--pending == 0) done.notify_all();
    });
  }
  std::unique_lock lock(mu);
  done.wait(lock, [&] { return pending == 0; });
}

}  // namespace skarnel::core
