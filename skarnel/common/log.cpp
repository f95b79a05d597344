/*
 * Passes records to one sink shared by the process. The level sits in an atomic, so an unwanted
 * record is dropped without taking the lock.
 */
#include "skarnel/common/log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace skarnel {

namespace {

struct Logger {
  std::mutex mu;
  std::shared_ptr<const LogSink> sink;  // guarded by mu
  std::atomic<int> max_level{-1};       // -1: no sink
};

Logger& logger() {
  static Logger* l = new Logger();  // never destroyed: detached threads may log at exit
  return *l;
}

}  // namespace

void set_log_sink(LogSink sink, LogLevel max_level) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  if (sink) {
    l.sink = std::make_shared<const LogSink>(std::move(sink));
    l.max_level = static_cast<int>(max_level);
  } else {
    l.sink.reset();
    // Below Error, which is 0, so every level fails the test.
    l.max_level = -1;
  }
}

bool log_enabled(LogLevel level) { return static_cast<int>(level) <= logger().max_level.load(); }

void log(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  Logger& l = logger();
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard lock(l.mu);
    sink = l.sink;
  }
  // Called outside the lock, so a sink may itself log or replace the sink without deadlock. The
  // copied pointer keeps it alive; it is null if the sink was removed after the level test.
  if (sink) (*sink)(level, target, message);
}

}  // namespace skarnel
