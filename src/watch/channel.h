// An unbounded first-in first-out channel between threads: any number of senders, one receiver.
// Sending never blocks; receiving waits, up to a deadline or until its stop token is set.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tolvenar::watch {

template <class T>
class Channel {
 public:
  // False when the channel is closed.
  bool send(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }
  // Waits for the next value; none when the channel closed or `stop` was requested.
  std::optional<T> recv(std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return !queue_.empty() || closed_; });
    return pop(lock);
  }
  // As `recv`, but none also when `deadline` passed first.
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, stop, deadline, [&] { return !queue_.empty() || closed_; });
    return pop(lock);
  }
  std::optional<T> try_recv() {
    std::unique_lock lock(mu_);
    return pop(lock);
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> queue_;  // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};

}  // namespace tolvenar::watch
