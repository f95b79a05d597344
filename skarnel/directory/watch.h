// Watching "meta.json" for commits: `WatchEventRouter` holds callbacks weakly (a subscription lasts
// while its `WatchSubscription` is kept) and `FileWatcher` polls a checksum of the file on its own
// thread and broadcasts when it changes.
//
// Thread-safety: all operations may be called from any thread. The router's lock is held only while
// its list is changed or copied, never while callbacks run, so a callback may subscribe or drop
// subscriptions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/common/io_error.h"

namespace skarnel::directory {

// The answer of a background job over a one-shot channel. Waiting yields the job's result, or
// `SystemError` with the fixed failure text when the job ended without answering.
template <class T>
class FutureResult {
 public:
  FutureResult(std::future<std::expected<T, EngineError>> future, std::string failure_text)
      : future_(std::move(future)), failure_text_(std::move(failure_text)) {}

  // A result that is already there.
  static FutureResult ready(std::expected<T, EngineError> value, std::string failure_text) {
    std::promise<std::expected<T, EngineError>> p;
    p.set_value(std::move(value));
    return FutureResult(p.get_future(), std::move(failure_text));
  }

  // Blocks until the job answers or its sending end is gone. Call once.
  std::expected<T, EngineError> wait() {
    try {
      return future_.get();
    } catch (const std::future_error&) {
      return std::unexpected(EngineError::system_error(failure_text_));
    }
  }

 private:
  std::future<std::expected<T, EngineError>> future_;
  std::string failure_text_;
};

using WatchCallback = std::function<void()>;

// The subscriber's handle; dropping it ends the subscription.
class WatchSubscription {
 public:
  WatchSubscription() = default;
  explicit WatchSubscription(std::shared_ptr<const WatchCallback> callback)
      : callback_(std::move(callback)) {}

 private:
  std::shared_ptr<const WatchCallback> callback_;
};

class WatchEventRouter {
 public:
  WatchSubscription subscribe(WatchCallback callback);
  // Calls every live callback once, in order, on a new "watch-callbacks" thread; with no live
  // callback answers at once. Dead entries are removed on the way. If a callback throws, the rest
  // are skipped and waiting yields SystemError "One of the callback panicked.".
  FutureResult<std::monostate> broadcast();

 private:
  std::shared_mutex mu_;
  std::vector<std::weak_ptr<const WatchCallback>> callbacks_;  // guarded by mu_
};

// CRC-32 of the file's lines without their line ends (LF or CRLF), so changing only line ends or
// empty lines does not change it. Lines that are not UTF-8 fail with an invalid-data error.
IoResult<uint32_t> meta_file_checksum(const std::string& path);

// Polls a file every `poll_interval` (500 ms in the engine) and broadcasts when its checksum changes;
// the first successful checksum counts as a change. The thread starts at the first `watch`, is never
// joined and holds only the path, the router and the state, so it outlives the watcher and ends at
// its next check after `stop`.
class FileWatcher {
 public:
  static constexpr std::chrono::milliseconds kDefaultPollInterval{500};

  explicit FileWatcher(std::string path, std::chrono::milliseconds poll_interval = kDefaultPollInterval);
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  WatchSubscription watch(WatchCallback callback);
  // Ends the polling thread at its next check.
  void stop();

  enum State : uint32_t { kNotStarted = 0, kRunning = 1, kStopped = 2 };

 private:
  std::shared_ptr<const std::string> path_;
  std::shared_ptr<WatchEventRouter> router_;
  std::shared_ptr<std::atomic<uint32_t>> state_;
  std::chrono::milliseconds poll_interval_;
};

}  // namespace skarnel::directory
