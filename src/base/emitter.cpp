/*
 * Reads the real wall and steady clocks for Clock and hands out one shared instance, constructed
 * on the first call of system().
 */
#include "base/emitter.h"

namespace tolvenar {

int64_t Clock::now_unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::steady_clock::time_point Clock::steady_now() const { return std::chrono::steady_clock::now(); }

const Clock& Clock::system() {
  static const Clock clock;
  return clock;
}

}  // namespace tolvenar
