// Test fixture of the state store: a fresh data folder, a settable clock, and the process log in
// a folder of its own so tests can look for the lines they expect.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "applog/applog.h"
#include "statefile/statefile.h"

namespace tolvenar::statefile::testing {

namespace fs = std::filesystem;

class ManualClock : public Clock {
 public:
  int64_t now_unix_ms() const override { return ms.load(); }
  void advance_seconds(int64_t s) { ms += s * 1000; }
  std::atomic<int64_t> ms{1'700'000'000'000};
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The process log goes to one folder for the whole test program.
inline const fs::path& log_dir() {
  // Never destroyed, so the clean-up at exit still knows it.
  static const fs::path* dir = [] {
    char tmpl[] = "/tmp/tv-statelog-XXXXXX";
    auto* p = new fs::path(mkdtemp(tmpl));
    applog::applog_init(*p);
    std::atexit([] { fs::remove_all(log_dir()); });
    return p;
  }();
  return *dir;
}

// Log text written since the mark was taken.
class LogMark {
 public:
  LogMark() : start_(slurp(log_dir() / "app.log").size()) {}
  std::string since() const { return slurp(log_dir() / "app.log").substr(start_); }

 private:
  size_t start_;
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    log_dir();
    char tmpl[] = "/tmp/tv-state-XXXXXX";
    dir = mkdtemp(tmpl);
    store = std::make_unique<StateStore>(dir, clock);
  }
  ~StoreTest() override { fs::remove_all(dir); }

  Res<void> save(std::string_view body, std::optional<std::string> seq = std::nullopt) {
    Headers h;
    if (seq) h["x-tolvenar-seq"] = *seq;
    return state_save(*store, RawBody(std::string(body)), h);
  }
  Res<void> append(std::string_view body) { return state_append(*store, RawBody(std::string(body))); }
  std::string file(std::string_view name) const { return slurp(dir / name); }
  bool exists(std::string_view name) const { return fs::exists(dir / name); }

  fs::path dir;
  ManualClock clock;
  std::unique_ptr<StateStore> store;
};

}  // namespace tolvenar::statefile::testing
