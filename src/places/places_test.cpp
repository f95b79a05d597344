/*
 * Checks the folder listing on real temporary folders and the JSON form of the records on literal
 * texts. The listing tests build a small tree, call list_local_dirs and compare names, times and
 * error text. The record tests feed parsed JSON to read_ort and compare the variant chosen or the
 * whole error message.
 */
#include "places/places.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include "platform/fs/testing.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tolvenar::places {
namespace {

using tolvenar::platform::fs::testing::TempDir;

namespace fs = std::filesystem;
namespace json = skarnel::json;

TEST(ListLocalDirs, OnlyPlainSubfolders) {
  TempDir dir;
  for (const char* d : {"Projekt A", "b.c", ".git", "~tmp", "old"}) fs::create_directories(dir.path / d);
  std::ofstream(dir.path / "file.txt") << "x";
  fs::create_directory_symlink(dir.path / "old", dir.path / "link");
  // Leaves the access time alone and sets the modification time to 100 seconds before 1970, which
  // the listing has to report as 0 instead of a huge unsigned number.
  struct timespec t[2] = {{0, UTIME_OMIT}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path / "old").c_str(), t, 0), 0);
  auto r = list_local_dirs(dir.path.string());
  ASSERT_TRUE(r);
  std::vector<std::string> names;
  for (const auto& e : *r) {
    names.push_back(e.name);
    if (e.name == "old")
      EXPECT_EQ(e.mtime_ms, 0u);
    else
      EXPECT_GT(e.mtime_ms, 0u);
  }
  // The file system gives the names in no fixed order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Projekt A", "b.c", "old"}));
}

TEST(ListLocalDirs, EmptyAndErrors) {
  TempDir dir;
  std::ofstream(dir.path / "only.txt") << "x";
  EXPECT_TRUE(list_local_dirs(dir.path.string())->empty());
  std::string file = (dir.path / "only.txt").string();
  // opendir refuses a plain file with ENOTDIR, and the message must begin with the path as it was
  // passed in.
  EXPECT_EQ(list_local_dirs(file).error(), file + ": " + os_error_text(ENOTDIR));
  EXPECT_EQ(json::to_text(LocalDirEntry{"a", 5}), R"({"name":"a","mtimeMs":5})");
}

TEST(OrtRecord, ReadsBothVariantsAndRefusesBadOnes) {
  auto p = read_ort(*json::parse_strict(R"({"kind":"project","id":"p7","extra":1})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<OrtProject>(*p).id, "p7");
  auto s = read_ort(*json::parse_strict(R"({"scope":"alle","kind":"scope"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<OrtScope>(*s).scope, "alle");
  // The duplicate `id` is reported by read_ort, not by the parser: parse_strict has to keep both
  // entries for this case to work.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"kind":"project"})", "missing field `id`"},
      {R"({"kind":"project","id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"kind":"project","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a"})", "missing field `kind`"},
  };
  for (const auto& [text, error] : bad) {
    auto r = read_ort(*json::parse_strict(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  auto unknown = read_ort(*json::parse_strict(R"({"kind":"window"})"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown variant `window`, expected `project` or `scope`");
}

}  // namespace
}  // namespace tolvenar::places
