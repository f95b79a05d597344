// The load probe: whether background content work should pause now (battery, full screen,
// other programs keeping the processors busy) and how many recognition workers may run (two
// after two minutes without user input). Answers are cached for two seconds. Every system
// source is injectable. Uses the content records (PauseReason). Thread-safe: LoadState's lock
// makes probes mutually exclusive.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "fulltext/records.h"

namespace tolvenar::load {

using fulltext::PauseReason;

// Processor time summed over all processors, in 100-nanosecond units.
struct CpuSample {
  uint64_t busy = 0;   // the system's non-idle time
  uint64_t total = 0;  // busy plus idle
  uint64_t own = 0;    // this process
};

// /proc/stat (busy = user+nice+system+irq+softirq+steal, total = busy+idle+iowait) and
// getrusage of this process; none when either cannot be read.
std::optional<CpuSample> cpu_times();
std::optional<CpuSample> cpu_times_from(std::string_view proc_stat, uint64_t own_100ns,
                                        long ticks_per_second);

// Milliseconds since the last user input (X screen saver extension); none without a display.
std::optional<uint64_t> idle_ms();
// On battery: a "Mains" supply that is offline, or no "Mains" and a "Battery" that is
// "Discharging". Not on battery when nothing can be read.
bool on_battery(const std::filesystem::path& power_supply = "/sys/class/power_supply");

struct Sources {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<std::optional<CpuSample>()> cpu = cpu_times;
  std::function<std::optional<uint64_t>()> idle = idle_ms;
  std::function<bool()> battery = [] { return on_battery(); };
  // This platform has no source for a full-screen or presentation state: the rule gives nothing.
  std::function<std::optional<bool>()> fullscreen = [] { return std::optional<bool>(); };
};

struct LoadState {
  std::mutex mu;
  // guarded by mu
  std::optional<std::chrono::steady_clock::time_point> last;
  unsigned workers = 1;
  std::optional<PauseReason> reason;
  CpuSample sample;  // zeros when the last sample failed
};

struct Answer {
  unsigned workers = 1;
  std::optional<PauseReason> reason;
};

// Background content work pauses while other programs take more than this share of the processors.
inline constexpr float kBusyPercent = 60.0f;

Answer probe(LoadState& state, const Sources& sources = {}, float busy_percent = kBusyPercent);

}  // namespace tolvenar::load
