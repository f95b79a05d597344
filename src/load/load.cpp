/*
 * Turns raw system readings into one decision: processor counters, the X server's idle clock and
 * the power supply files each become a small value, and probe combines them while holding the
 * state's lock. Processor load is a difference between samples, so probe keeps the last one in
 * LoadState, and the first probe cannot report busy. A source that yields nothing gives no reason
 * to pause and no second worker.
 */
#include "load/load.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvenar::load {

namespace fs = std::filesystem;

namespace {

std::string read_small(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// libXss and libX11 are opened on demand: a process without a display never loads them.
struct XApi {
  void* (*open_display)(const char*) = nullptr;
  int (*close_display)(void*) = nullptr;
  unsigned long (*default_root)(void*) = nullptr;
  void* (*alloc_info)() = nullptr;
  int (*query_info)(void*, unsigned long, void*) = nullptr;
  int (*x_free)(void*) = nullptr;
  bool ok = false;
};

// The static is initialised once, even with several threads calling. A failed load is kept as
// well, so later calls don't retry. The handles are never closed because the function pointers
// stay in use.
const XApi& x_api() {
  static const XApi api = [] {
    XApi a;
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* xss = ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !xss) return a;
    a.open_display = reinterpret_cast<decltype(a.open_display)>(::dlsym(x11, "XOpenDisplay"));
    a.close_display = reinterpret_cast<decltype(a.close_display)>(::dlsym(x11, "XCloseDisplay"));
    a.default_root = reinterpret_cast<decltype(a.default_root)>(::dlsym(x11, "XDefaultRootWindow"));
    a.x_free = reinterpret_cast<decltype(a.x_free)>(::dlsym(x11, "XFree"));
    a.alloc_info = reinterpret_cast<decltype(a.alloc_info)>(::dlsym(xss, "XScreenSaverAllocInfo"));
    a.query_info = reinterpret_cast<decltype(a.query_info)>(::dlsym(xss, "XScreenSaverQueryInfo"));
    // One missing symbol disables the whole set, so callers test ok alone.
    a.ok = a.open_display && a.close_display && a.default_root && a.x_free && a.alloc_info && a.query_info;
    return a;
  }();
  return api;
}

// The start of XScreenSaverInfo: window, state, kind, til_or_since, idle (milliseconds).
struct SaverInfo {
  // The library allocates and fills this memory, so field order and types must match its own
  // struct.
  unsigned long window;
  int state;
  int kind;
  unsigned long til_or_since;
  unsigned long idle;
  unsigned long event_mask;
};

}  // namespace

std::optional<CpuSample> cpu_times_from(std::string_view proc_stat, uint64_t own_100ns,
                                        long ticks_per_second) {
  // The blank after "cpu" keeps out per-processor lines such as "cpu0". The tick rate is a divisor
  // below, and sysconf reports failure as -1.
  if (proc_stat.substr(0, 4) != "cpu " || ticks_per_second <= 0) return std::nullopt;
  // Without a newline, find gives npos, and the count stays large enough to take the whole rest.
  std::istringstream in{std::string(proc_stat.substr(4, proc_stat.find('\n') - 4))};
  uint64_t v[8] = {};  // user nice system idle iowait irq softirq steal
  for (auto& x : v)
    if (!(in >> x)) return std::nullopt;
  // At 100 ticks per second, one tick is 100,000 units.
  uint64_t to_100ns = 10'000'000 / static_cast<uint64_t>(ticks_per_second);
  uint64_t busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
  return CpuSample{busy * to_100ns, (busy + v[3] + v[4]) * to_100ns, own_100ns};
}

std::optional<CpuSample> cpu_times() {
  std::ifstream in("/proc/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  rusage ru{};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return std::nullopt;
  auto us = [](const timeval& t) { return static_cast<uint64_t>(t.tv_sec) * 1'000'000 + t.tv_usec; };
  // Microseconds times ten give 100-nanosecond units.
  return cpu_times_from(line, (us(ru.ru_utime) + us(ru.ru_stime)) * 10, ::sysconf(_SC_CLK_TCK));
}

std::optional<uint64_t> idle_ms() {
  const XApi& x = x_api();
  if (!x.ok) return std::nullopt;
  void* d = x.open_display(nullptr);
  if (!d) return std::nullopt;
  std::optional<uint64_t> out;
  auto* info = static_cast<SaverInfo*>(x.alloc_info());
  // A zero return means the query failed; out then stays empty, while info and the display are
  // still released below.
  if (info && x.query_info(d, x.default_root(d), info)) out = info->idle;
  if (info) x.x_free(info);
  x.close_display(d);
  return out;
}

bool on_battery(const fs::path& power_supply) {
  std::error_code ec;
  bool mains_seen = false, mains_online = false, discharging = false;
  // With the error code, a directory that cannot be opened gives an empty loop, and the result is
  // false.
  for (const auto& e : fs::directory_iterator(power_supply, ec)) {
    std::string type = read_small(e.path() / "type");
    if (type == "Mains") {
      mains_seen = true;
      mains_online = mains_online || read_small(e.path() / "online") == "1";
    } else if (type == "Battery") {
      discharging = discharging || read_small(e.path() / "status") == "Discharging";
    }
  }
  return mains_seen ? !mains_online : discharging;
}

Answer probe(LoadState& state, const Sources& sources, float busy_percent) {
  // Held while the sources run, so a source must not call probe on the same state.
  std::lock_guard lock(state.mu);
  auto now = sources.now();
  if (state.last && now - *state.last < std::chrono::seconds(2)) return {state.workers, state.reason};
  auto sample = sources.cpu();
  bool busy = false;
  // A total that has not grown would make the division and the unsigned subtraction below
  // meaningless.
  if (state.last && sample && sample->total > state.sample.total) {
    auto minus = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
    // Differences stop at 0 instead of wrapping. With busy up 900, own up 200 and total up 1000,
    // others is 700, or 70 percent.
    uint64_t others = minus(minus(sample->busy, state.sample.busy), minus(sample->own, state.sample.own));
    float percent =
        static_cast<float>(others) * 100.0f / static_cast<float>(sample->total - state.sample.total);
    busy = percent > busy_percent;
  }
  auto idle = sources.idle();
  unsigned workers = idle && *idle >= 120'000 ? 2 : 1;
  bool battery = sources.battery();
  bool fullscreen = sources.fullscreen().value_or(false);
  std::optional<PauseReason> reason;
  // The order is the priority: only the first reason that holds is reported.
  if (battery)
    reason = PauseReason::kBattery;
  else if (fullscreen)
    reason = PauseReason::kFullscreen;
  else if (busy)
    reason = PauseReason::kBusy;
  state.last = now;
  state.workers = workers;
  state.reason = reason;
  state.sample = sample.value_or(CpuSample{});
  return {workers, reason};
}

}  // namespace tolvenar::load
