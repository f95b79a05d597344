// Tests only: the PDF and image fixtures, drawn once per test process by testdata/make_fixtures.py.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolvenar::pdf::testing {

// REQUIRES: `script_dir` holds make_fixtures.py.
inline std::string fixture(const char* script_dir, const char* name) {
  static const std::filesystem::path dir = [script_dir] {
    auto d = std::filesystem::temp_directory_path() / fmt::format("tolvenar-pdf-fixtures-{}", ::getpid());
    std::string cmd = fmt::format("/usr/bin/python3 {}/make_fixtures.py {}", script_dir, d.string());
    if (std::system(cmd.c_str()) != 0) std::abort();
    return d;
  }();
  return (dir / name).string();
}

}  // namespace tolvenar::pdf::testing
