// How subsystems send events to the page: by event name with a JSON payload text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvenar {

class Emitter {
 public:
  virtual ~Emitter() = default;
  // Sends `payload_json` (compact JSON text) as event `event` to every page. Returns false
  // when it could not be delivered; callers ignore that unless their Part says otherwise.
  virtual bool emit(std::string_view event, std::string payload_json) = 0;
};

// Injectable time source: wall clock in milliseconds since 1970 and a monotonic clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_unix_ms() const;
  virtual std::chrono::steady_clock::time_point steady_now() const;
  static const Clock& system();
};

}  // namespace tolvenar
