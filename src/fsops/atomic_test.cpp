#include "fsops/atomic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tolvenar::fsops {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tv-atomic-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WriteAtomic, CreatesFoldersReplacesAndLeavesNoTemp) {
  TempDir dir;
  auto target = dir.path / "a" / "b" / "f.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(slurp(target), "two");
  size_t files = 0;
  for (auto& e : fs::directory_iterator(target.parent_path())) ++files, (void)e;
  EXPECT_EQ(files, 1u);
}

TEST(WriteAtomic, NoFileName) {
  set_locale("en");
  EXPECT_EQ(write_atomic("/", "x").error(), "Destination has no file name.");
  set_locale("de");
  EXPECT_EQ(write_atomic("/tmp/..", "x").error(), "Ziel ohne Dateinamen.");
}

TEST(WriteAtomic, NewRefusesExisting) {
  TempDir dir;
  auto target = dir.path / "n";
  ASSERT_TRUE(write_atomic_new(target, "first"));
  EXPECT_EQ(write_atomic_new(target, "second").error(), "exists");
  EXPECT_EQ(slurp(target), "first");
}

TEST(WriteAtomic, EightWritersLeaveOneCompleteVersion) {
  TempDir dir;
  auto target = dir.path / "shared.bin";
  for (int round = 0; round < 20; ++round) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        std::string body(64 * 1024 + t * 977, static_cast<char>('a' + t));
        ASSERT_TRUE(write_atomic(target, body));
      });
    }
    threads.clear();
    std::string got = slurp(target);
    ASSERT_FALSE(got.empty());
    int t = got[0] - 'a';
    EXPECT_EQ(got, std::string(64 * 1024 + t * 977, got[0]));
  }
}

}  // namespace
}  // namespace tolvenar::fsops
