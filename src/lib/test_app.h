// Test support: a headless app after setup on a fresh temporary folder (data folder "data",
// home "home"), driven through the real dispatcher. For tests only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "applog/applog.h"
#include "lib/invoke.h"
#include "lib/setup.h"

namespace tolvenar::lib::testing {

// The log folder is set once per process; give each test program one of its own before any
// setup() would make a test's (later deleted) data folder the log's home.
inline void use_test_log_folder() {
  static const bool done = [] {
    char tmpl[] = "/tmp/tv-testlog-XXXXXX";
    static const std::filesystem::path dir = mkdtemp(tmpl);
    applog::applog_init(dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)done;
}

class HeadlessAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_test_log_folder();
    char tmpl[] = "/tmp/tv-app-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::map<std::string, std::string> vars = {{"TOLVENAR_DATA_DIR", (dir_ / "data").string()},
                                               {"HOME", (dir_ / "home").string()},
                                               {"TOLVENAR_AUTH_MEMORY_ONLY", "1"}};
    add_env(vars);
    SetupOptions options;
    options.env = [vars](const char* n) -> std::optional<std::string> {
      auto it = vars.find(n);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    before_setup();
    ASSERT_TRUE(setup(app_, options));
    set_locale("en");
  }
  // Further environment of the app (sign-in test server, …).
  virtual void add_env(std::map<std::string, std::string>&) {}
  // Runs after the folder exists and before setup, e.g. to install an emitter.
  virtual void before_setup() {}
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string call(const std::string& line) { return invoke_line(app_, line); }

  std::filesystem::path dir_;
  App app_;
};

}  // namespace tolvenar::lib::testing
