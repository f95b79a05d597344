// Test support for the local API: a clock stepped by hand and an emitter that records events and
// lets a test wait for them. For tests only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/server.h"

namespace tolvenar::api::testing {

class ManualClock : public ApiClock {
 public:
  int64_t now_unix_ms() const override { return unix_ms.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms.load()));
  }
  // Polls in small real steps so a test's advance() is seen without a lost wake-up.
  bool wait_for(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                std::chrono::milliseconds timeout, const std::function<bool()>& done) const override {
    const int64_t deadline = steady_ms.load() + timeout.count();
    ++waiting;
    bool ok = true;
    while (!done()) {
      if (steady_ms.load() >= deadline) {
        ok = false;
        break;
      }
      cv.wait_for(lk, std::chrono::milliseconds(1));
    }
    --waiting;
    return ok;
  }
  void advance(std::chrono::milliseconds d) {
    steady_ms += d.count();
    unix_ms += d.count();
  }
  // Advances once some thread waits on this clock (its deadline is then fixed).
  void advance_when_waiting(std::chrono::milliseconds d) {
    for (int i = 0; i < 20'000 && waiting.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    advance(d);
  }
  mutable std::atomic<int> waiting{0};
  std::atomic<int64_t> unix_ms{1'772'694'249'000};  // 2026-03-05T07:04:09Z
  std::atomic<int64_t> steady_ms{1'000'000};
};

// Records every event; `on_event` (set before use) may answer it, as a scripted page does.
class RecordingEmitter : public Emitter {
 public:
  bool emit(std::string_view event, std::string payload) override {
    std::function<void(const std::string&, const std::string&)> hook;
    {
      std::lock_guard lk(mu_);
      events_.emplace_back(std::string(event), payload);
      hook = on_event;
    }
    cv_.notify_all();
    if (hook) hook(std::string(event), payload);
    return true;
  }
  // Waits (real time, bounded) until `n` events named `event` were seen; gives the last payload.
  std::string wait_for(const std::string& event, size_t n = 1) {
    std::unique_lock lk(mu_);
    std::string last;
    cv_.wait_for(lk, std::chrono::seconds(20), [&] {
      size_t seen = 0;
      for (const auto& [e, p] : events_)
        if (e == event) ++seen, last = p;
      return seen >= n;
    });
    return last;
  }
  std::vector<std::string> names() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [e, p] : events_) out.push_back(e);
    return out;
  }
  std::function<void(const std::string&, const std::string&)> on_event;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace tolvenar::api::testing
