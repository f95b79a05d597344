/*
 * Turns changes of a polled file into callback runs. `FileWatcher::watch` registers a callback
 * with the router and, on the first call, starts a detached polling thread; that thread compares
 * `meta_file_checksum` with the last value it announced and calls `broadcast`. The router copies
 * its live callbacks under the lock and runs them on a second detached thread, whose promise the
 * poller waits for. The threads share ownership of what they use, so neither depends on the
 * watcher object staying alive.
 */
#include "skarnel/directory/watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "skarnel/common/log.h"
#include "skarnel/common/panic.h"
#include "skarnel/common/signal_stack.h"
#include "skarnel/common/utf8.h"

namespace skarnel::directory {

namespace {

constexpr std::string_view kWatcherTarget = "skarnel::directory::mmap_directory::file_watcher";
constexpr std::string_view kRouterTarget = "skarnel::directory::watch_event_router";
// Yielded by `wait` when the callback thread ends, or fails to start, without setting the promise.
constexpr const char* kCallbackFailure = "One of the callback panicked.";

// Linux keeps 15 characters of a thread name.
void name_this_thread(std::string_view name) {
  // A longer name would be refused and not cut by the system. "watch-callbacks" is exactly 15
  // characters; "thread-skarnel-meta-file-watcher" becomes "thread-skarnel-".
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace

WatchSubscription WatchEventRouter::subscribe(WatchCallback callback) {
  auto shared = std::make_shared<const WatchCallback>(std::move(callback));
  {
    std::unique_lock lock(mu_);
    // The list keeps only a weak reference, so the returned subscription is the lasting owner of
    // the callback.
    callbacks_.push_back(shared);
  }
  return WatchSubscription(std::move(shared));
}

FutureResult<std::monostate> WatchEventRouter::broadcast() {
  // Strong references: a callback collected here stays alive through this broadcast even if its
  // subscription is dropped meanwhile.
  std::vector<std::shared_ptr<const WatchCallback>> calls;
  {
    std::unique_lock lock(mu_);
    size_t i = 0;
    while (i < callbacks_.size()) {
      if (auto cb = callbacks_[i].lock()) {
        calls.push_back(std::move(cb));
        ++i;
      } else {
        // The last entry fills the hole and `i` stays put, so the moved entry is examined too: in
        // [A, dead, C], C lands in slot 1 and is looked at next.
        callbacks_[i] = std::move(callbacks_.back());
        callbacks_.pop_back();
      }
    }
  }
  using Answer = std::expected<std::monostate, EngineError>;
  if (calls.empty()) return FutureResult<std::monostate>::ready(Answer(std::monostate{}), kCallbackFailure);
  auto promise = std::make_shared<std::promise<Answer>>();
  // The future is taken before the thread starts. If the start fails, both references to the
  // promise go away and `wait` reports the failure text instead of blocking.
  FutureResult<std::monostate> result(promise->get_future(), kCallbackFailure);
  try {
    std::thread([promise, calls = std::move(calls)]() mutable {
      install_signal_stack();
      name_this_thread("watch-callbacks");
      try {
        for (const auto& cb : calls) (*cb)();
      } catch (...) {
        // The promise goes unanswered: waiting yields the failure text.
        return;
      }
      promise->set_value(Answer(std::monostate{}));
    }).detach();
  } catch (const std::system_error& e) {
    log(LogLevel::Error, kRouterTarget,
        fmt::format("Failed to spawn thread to call watch callbacks. Cause: {}",
                    IoError::from_errno(e.code().value()).debug_string()));
  }
  return result;
}

IoResult<uint32_t> meta_file_checksum(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    IoError e = IoError::from_errno(errno);
    log(LogLevel::Warn, kWatcherTarget,
        fmt::format("Failed to open meta file {}: {}", utf8::debug_quote(path), e.debug_string()));
    return std::unexpected(std::move(e));
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  std::string line;
  // Feeds one complete line to the CRC. Checking UTF-8 per line, not per read, keeps a character
  // split across two buffers from being rejected. An empty line adds zero bytes and leaves the CRC
  // unchanged.
  auto end_line = [&](bool had_newline) -> bool {
    if (had_newline && !line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8::is_valid(line)) return false;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(line.data()), static_cast<uInt>(line.size()));
    line.clear();
    return true;
  };
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // `errno` is saved before `close`, which may overwrite it.
      IoError e = IoError::from_errno(errno);
      ::close(fd);
      return std::unexpected(std::move(e));
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!end_line(true)) {
          ::close(fd);
          return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
        }
      } else {
        line.push_back(buf[i]);
      }
    }
  }
  ::close(fd);
  // Handles a last line without a newline; a trailing '\r' there is kept as content. For an empty
  // file nothing is fed and the result is 0.
  if (!line.empty() && !end_line(false))
    return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
  return static_cast<uint32_t>(crc);
}

FileWatcher::FileWatcher(std::string path, std::chrono::milliseconds poll_interval)
    : path_(std::make_shared<const std::string>(std::move(path))),
      router_(std::make_shared<WatchEventRouter>()),
      state_(std::make_shared<std::atomic<uint32_t>>(kNotStarted)),
      poll_interval_(poll_interval) {}

WatchSubscription FileWatcher::watch(WatchCallback callback) {
  // Subscribing comes before the thread start, so the first poll already finds this callback.
  WatchSubscription sub = router_->subscribe(std::move(callback));
  uint32_t expected = kNotStarted;
  // Only the change from `kNotStarted` starts a thread. Later calls find `kRunning` or `kStopped`
  // and merely subscribe, so a stopped watcher does not start again.
  if (state_->compare_exchange_strong(expected, kRunning)) {
    try {
      std::thread([path = path_, router = router_, state = state_, interval = poll_interval_] {
        install_signal_stack();
        name_this_thread("thread-skarnel-meta-file-watcher");
        std::optional<uint32_t> last;
        while (state->load() == kRunning) {
          // A failed read leaves `last` alone, so a file that vanishes and returns with the same
          // content causes no broadcast.
          if (auto sum = meta_file_checksum(*path); sum && (!last || *last != *sum)) {
            log(LogLevel::Debug, kWatcherTarget,
                fmt::format("Meta file {} was modified", utf8::debug_quote(*path)));
            (void)router->broadcast().wait();
            // Set after the wait whatever its outcome: broadcasts from this thread do not overlap,
            // and content whose callback threw is not announced again.
            last = *sum;
          }
          std::this_thread::sleep_for(interval);
        }
      }).detach();
    } catch (const std::system_error&) {
      panic("Failed to spawn meta file watcher thread");
    }
  }
  return sub;
}

void FileWatcher::stop() { state_->store(kStopped); }

}  // namespace skarnel::directory
