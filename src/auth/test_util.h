// Test support of the sign-in module: a temporary folder and an injectable environment.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/lang.h"

namespace tolvenar::auth::testing {

// The folder lives as long as the object; its destructor deletes it with everything inside.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/tv-auth-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The overload with an error code keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

inline EnvFn env_of(std::map<std::string, std::string> vars) {
  // The map is captured by copy, so it may go out of scope. A variable set to "" is returned as
  // "", an absent one as none.
  return [vars](const char* n) -> std::optional<std::string> {
    auto it = vars.find(n);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  // A file that cannot be opened reads as "".
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tolvenar::auth::testing
