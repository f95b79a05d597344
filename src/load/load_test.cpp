/*
 * Drives probe through fake sources and a clock moved by hand, then checks the readers behind the
 * real sources with fixed text and temporary files. Most probe cases take a first probe as the
 * baseline, move the clock past the two-second cache and judge the second answer. One check reads
 * the real /proc/stat, so it needs Linux.
 */
#include "load/load.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

namespace tolvenar::load {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

struct Fake {
  steady_clock::time_point t{};
  CpuSample cpu;
  std::optional<uint64_t> idle;
  bool battery = false;
  std::optional<bool> fullscreen;
  int cpu_calls = 0;

  // The lambdas hold this, so the Fake must outlive the Sources and stay in place. A changed field
  // is seen at the next probe that isn't answered from the cache.
  Sources sources() {
    Sources s;
    s.now = [this] { return t; };
    s.cpu = [this] {
      ++cpu_calls;
      return std::optional<CpuSample>(cpu);
    };
    s.idle = [this] { return idle; };
    s.battery = [this] { return battery; };
    s.fullscreen = [this] { return fullscreen; };
    return s;
  }
};

TEST(LoadProbe, CachedForTwoSeconds) {
  Fake f;
  LoadState st;
  auto s = f.sources();
  probe(st, s);
  f.battery = true;
  // At 1999 ms the battery change is still hidden by the cache; one more millisecond reaches the
  // limit and refreshes.
  f.t += milliseconds(1999);
  EXPECT_FALSE(probe(st, s).reason);
  EXPECT_EQ(f.cpu_calls, 1);
  f.t += milliseconds(1);
  EXPECT_EQ(probe(st, s).reason, PauseReason::kBattery);
  EXPECT_EQ(f.cpu_calls, 2);
}

TEST(LoadProbe, ForeignProcessorLoad) {
  struct Case {
    uint64_t busy, own;  // deltas over a total delta of 1000
    bool first_probe;
    std::optional<PauseReason> want;
    float percent = kBusyPercent;
  } cases[] = {{600, 0, false, std::nullopt},
               {610, 0, false, PauseReason::kBusy},
               {900, 900, false, std::nullopt},  // our own load is subtracted
               {900, 200, false, PauseReason::kBusy},
               {100, 500, false, std::nullopt},  // a negative difference counts as 0
               {1000, 0, true, std::nullopt},    // the first probe has nothing to compare with
               {610, 0, false, std::nullopt, 65.0f},
               {1000, 0, false, std::nullopt, 100.0f}};
  for (const auto& c : cases) {
    Fake f;
    LoadState st;
    auto s = f.sources();
    // The total goes from 10000 to 11000, so a busy delta of 600 is exactly 60 percent, which is
    // not above the limit, while 610 gives 61.
    f.cpu = {5000, 10000, 300};
    if (!c.first_probe) {
      probe(st, s);
      f.t += seconds(2);
    }
    f.cpu = {5000 + c.busy, 11000, 300 + c.own};
    EXPECT_EQ(probe(st, s, c.percent).reason, c.want) << c.busy << " " << c.own << " " << c.percent;
  }
}

// The first three cases take away the strongest reason one by one. Workers don't depend on the
// reason: the first case pauses and still allows two.
TEST(LoadProbe, ReasonsAndWorkers) {
  struct Case {
    bool battery;
    std::optional<bool> fullscreen;
    bool busy;
    std::optional<uint64_t> idle;
    unsigned workers;
    std::optional<PauseReason> want;
  } cases[] = {{true, true, true, 200'000, 2, PauseReason::kBattery},
               {false, true, true, std::nullopt, 1, PauseReason::kFullscreen},
               {false, std::nullopt, true, 119'999, 1, PauseReason::kBusy},
               {false, false, false, 119'000, 1, std::nullopt},
               {false, false, false, 120'000, 2, std::nullopt}};
  for (const auto& c : cases) {
    Fake f;
    LoadState st;
    auto s = f.sources();
    f.cpu = {0, 1000, 0};
    probe(st, s);
    f.t += seconds(3);
    // 900 of 1000 new units is 90 percent, above the default limit.
    f.cpu = {c.busy ? 900u : 0u, 2000, 0};
    f.battery = c.battery;
    f.fullscreen = c.fullscreen;
    f.idle = c.idle;
    auto a = probe(st, s);
    EXPECT_EQ(a.workers, c.workers);
    EXPECT_EQ(a.reason, c.want);
  }
}

TEST(LoadProbe, ProcessorTimesFromTheKernel) {
  // Busy is 10+1+2+3+4+5 = 25 ticks; idle 100 and iowait 7 bring the total to 132. The ninth and
  // tenth numbers and the second line are ignored.
  auto s = cpu_times_from("cpu  10 1 2 100 7 3 4 5 0 0\ncpu0 1 2 3", 42, 100);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->busy, 25u * 100'000);
  EXPECT_EQ(s->total, 132u * 100'000);
  EXPECT_EQ(s->own, 42u);
  EXPECT_FALSE(cpu_times_from("intr 1 2", 0, 100));
  EXPECT_FALSE(cpu_times_from("cpu  1 2", 0, 100));
  EXPECT_TRUE(cpu_times());
}

TEST(LoadProbe, BatteryFromThePowerSupplies) {
  // The process id keeps test runs at the same time apart.
  fs::path root = fs::temp_directory_path() / fmt::format("tolvenar-power-{}", ::getpid());
  // Opening the stream truncates the file, so a second call for "AC" replaces its online value.
  auto supply = [&](const char* name, const char* type, const char* key, const char* value) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "type") << type << "\n";
    std::ofstream(root / name / key) << value << "\n";
  };
  EXPECT_FALSE(on_battery(root));  // nothing to read
  supply("BAT0", "Battery", "status", "Discharging");
  EXPECT_TRUE(on_battery(root));
  // The battery still says "Discharging" here; the mains supply outranks it.
  supply("AC", "Mains", "online", "1");
  EXPECT_FALSE(on_battery(root));
  supply("AC", "Mains", "online", "0");
  EXPECT_TRUE(on_battery(root));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tolvenar::load
