// Tests only: the PDF and image fixtures, drawn once per test process by testdata/make_fixtures.py.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tolvenar::pdf::testing {

// REQUIRES: `script_dir` holds make_fixtures.py.
inline std::string fixture(const char* script_dir, const char* name) {
  // Removed when the test process ends: every run drew a new folder of a few megabytes.
  struct Drawn {
    std::filesystem::path dir;
    ~Drawn() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const Drawn drawn = [script_dir] {
    auto d = std::filesystem::temp_directory_path() / fmt::format("tolvenar-pdf-fixtures-{}", ::getpid());
    std::string cmd = fmt::format("/usr/bin/python3 {}/make_fixtures.py {}", script_dir, d.string());
    if (std::system(cmd.c_str()) != 0) std::abort();
    return Drawn{d};
  }();
  return (drawn.dir / name).string();
}

}  // namespace tolvenar::pdf::testing
