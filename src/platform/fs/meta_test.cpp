/*
 * Checks the attribute rule, the time conversion, and the metadata and cloud-bit calls. The first
 * two tests pass plain values. The last runs as one sequence in a real temporary folder, where
 * later steps use what earlier ones made: the link points at the file written first. A failed
 * ASSERT leaves the test at once, and TempDir's destructor still removes the folder.
 */
#include "platform/fs/meta.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include "platform/fs/testing.h"

#include <fstream>

namespace tolvenar::platform::fs {
namespace {

using tolvenar::platform::fs::testing::TempDir;

namespace stdfs = std::filesystem;

TEST(Attributes, RuleTable) {
  // Columns: type, name, mode, cloud bits passed in, attribute word wanted. The 0555 folder shows
  // that missing write bits make a file read-only but not a folder.
  const std::tuple<FileType, const char*, uint32_t, uint32_t, uint32_t> cases[] = {
      {FileType::kFile, "a.txt", 0644, 0, 0},
      {FileType::kFile, "a.txt", 0444, 0, kAttrReadOnly},
      {FileType::kFile, ".env", 0600, 0, kAttrHidden},
      {FileType::kFolder, "d", 0555, 0, kAttrDirectory},
      {FileType::kFolder, ".git", 0755, 0, kAttrDirectory | kAttrHidden},
      {FileType::kSymlink, "l", 0777, 0, kAttrReparsePoint},
      {FileType::kOther, "fifo", 0600, 0, kAttrDevice},
      {FileType::kFile, "c", 0644, kAttrOffline | kAttrRecallOnDataAccess,
       kAttrOffline | kAttrRecallOnDataAccess},
      {FileType::kFile, "c", 0644, kAttrPinned | kAttrHidden | kAttrDirectory,
       kAttrPinned},  // only cloud bits
  };
  for (const auto& [type, name, mode, cloud, want] : cases)
    EXPECT_EQ(attributes_for(type, name, mode, cloud), want) << name << " " << mode;
}

TEST(Attributes, MillisecondsSince1970) {
  // One nanosecond before 1970: the negative second must give 0, not wrap to a huge unsigned
  // number.
  EXPECT_EQ(ms_since_1970({-1, 999'999'999}), 0u);
  EXPECT_EQ(ms_since_1970({0, 0}), 0u);
  // 12 s are 12000 ms and 345678901 ns are 345 whole ms; the rest is cut off, not rounded.
  EXPECT_EQ(ms_since_1970({12, 345'678'901}), 12'345u);
}

TEST(Metadata, StatOfFilesLinksAndCloudBits) {
  TempDir dir;
  auto file = dir.path / "f.bin";
  std::ofstream(file) << std::string(5000, 'x');
  auto m = stat_path(file, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, FileType::kFile);
  EXPECT_EQ(m->size, 5000u);
  EXPECT_GE(m->on_disk, 4096u);
  EXPECT_GT(ms_since_1970(m->modified), 0u);
  EXPECT_EQ(m->attributes, 0u);

  // The read-only bit is passed in to prove that it is masked out before storing.
  ASSERT_EQ(write_cloud_bits(file, kAttrRecallOnOpen | kAttrReadOnly), 0);
  EXPECT_EQ(read_cloud_bits(file), kAttrRecallOnOpen);
  EXPECT_EQ(stat_path(file, false)->attributes, kAttrRecallOnOpen);
  ASSERT_EQ(write_cloud_bits(file, 0), 0);
  EXPECT_EQ(read_cloud_bits(file), 0u);
  ASSERT_EQ(write_cloud_bits(file, 0), 0);  // removing twice is fine

  stdfs::create_symlink(file, dir.path / "link");
  auto link = stat_path(dir.path / "link", false);
  EXPECT_EQ(link->type, FileType::kSymlink);
  EXPECT_EQ(link->reparse_tag & kReparseNameSurrogate, kReparseNameSurrogate);
  EXPECT_EQ(stat_path(dir.path / "link", true)->type, FileType::kFile);
  EXPECT_EQ(stat_path(dir.path / "missing", false).error(), ENOENT);
  // A fifo gives a special file without needing root.
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  auto fifo = stat_path(dir.path / "fifo", false);
  ASSERT_TRUE(fifo);
  EXPECT_EQ(fifo->type, FileType::kOther);
  EXPECT_EQ(fifo->attributes, kAttrDevice);
  EXPECT_TRUE(stat_path(dir.path, false)->is_folder());
  EXPECT_EQ(stat_path(dir.path, false)->size, 0u);
}

}  // namespace
}  // namespace tolvenar::platform::fs
