// A fixed set of named threads running queued jobs in submission order, those submitted ahead
// first (one thread: strictly one job after another). A job that throws goes to the pool's failure handler, or stops the program
// when the pool has none. Stopping drains the queue and joins the threads; jobs submitted after
// that are dropped unrun, which breaks any promise they carry instead of leaving it waiting.
//
// Thread-safety: `submit` and `stop` may be called from any thread; `stop` from a pool thread
// itself only detaches the threads it cannot join.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skarnel::indexer {

class JobPool {
 public:
  using Job = std::function<void()>;
  using FailureHandler = std::function<void(std::exception_ptr)>;

  // Threads named `name_prefix` (one thread) or `name_prefix` followed by 0, 1, … (several).
  // False when a thread cannot be started; the threads started so far are stopped.
  bool start(std::string name_prefix, size_t num_threads, bool number_names, FailureHandler on_failure);
  ~JobPool() { stop(); }

  // False when the pool is stopped; the job is then destroyed unrun. A job submitted `ahead` runs
  // before every queued job that was not, after those that were.
  bool submit(Job job, bool ahead = false);
  void stop();

 private:
  void run(std::string name);

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> queue_;  // guarded by mu_
  size_t ahead_ = 0;       // jobs submitted ahead at the queue's front; guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  FailureHandler on_failure_;
  std::vector<std::thread> threads_;
};

// Sets the calling thread's name, cut to the 15 characters Linux keeps.
void set_thread_name(const std::string& name);

}  // namespace skarnel::indexer
