/*
 * Checks the atomic writes on real files in temporary folders: what the target holds afterwards,
 * which attributes survive and that no temporary file stays behind. Leftovers are found by
 * counting folder entries, so most tests give the target a folder with known contents. Two tests
 * set threads against each other, one replacing a shared target under a reader's eyes, one
 * creating a target that a single writer may win. Error texts depend on the language, so tests
 * that compare translated ones set the locale first.
 */
#include "fsops/atomic.h"

#include <gtest/gtest.h>

#include "platform/fs/meta.h"
#include "platform/fs/testing.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tolvenar::fsops {
namespace {

using tolvenar::platform::fs::testing::slurp;
using tolvenar::platform::fs::testing::TempDir;

namespace fs = std::filesystem;

// Names starting with a dot are counted too, so a forgotten temporary file shows up in the number.
size_t entries(const fs::path& folder) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(folder)) ++n, (void)e;
  return n;
}

TEST(WriteAtomic, CreatesFoldersReplacesAndLeavesNoTemp) {
  TempDir dir;
  auto target = dir.path / "a" / "b" / "f.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  // This time the folders and the target exist, so it takes the replacing path.
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(slurp(target), "two");
  size_t files = 0;
  for (auto& e : fs::directory_iterator(target.parent_path())) ++files, (void)e;
  EXPECT_EQ(files, 1u);
}

TEST(WriteAtomic, NewVersionKeepsTheCloudBits) {
  TempDir dir;
  auto target = dir.path / "pinned.txt";
  ASSERT_TRUE(write_atomic(target, "one"));
  ASSERT_EQ(platform::fs::write_cloud_bits(target, platform::fs::kAttrPinned), 0);
  // The rename puts a new file in the old one's place, so the bits survive only if the write
  // copies them over.
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(platform::fs::read_cloud_bits(target), platform::fs::kAttrPinned);
  EXPECT_EQ(slurp(target), "two");
}

TEST(CreateFoldersSynced, CreatesTheMissingTailOnly) {
  TempDir dir;
  ASSERT_TRUE(create_folders_synced(dir.path / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(dir.path / "a" / "b" / "c"));
  ASSERT_TRUE(create_folders_synced(dir.path / "a" / "b"));  // already there
  std::ofstream(dir.path / "file") << "x";
  set_locale("en");
  // The path runs through a regular file, which must give an error and not be taken for a missing
  // folder.
  EXPECT_EQ(create_folders_synced(dir.path / "file" / "sub").error(), os_error_text(ENOTDIR));
}

TEST(WriteAtomic, NoFileName) {
  set_locale("en");
  // The root has no last component at all, while ".." below is one that cannot name a file.
  EXPECT_EQ(write_atomic("/", "x").error(), "Destination has no file name.");
  set_locale("de");
  EXPECT_EQ(write_atomic("/tmp/..", "x").error(), "Ziel ohne Dateinamen.");
}

TEST(WriteAtomic, NewRefusesExisting) {
  TempDir dir;
  auto target = dir.path / "n";
  ASSERT_TRUE(write_atomic_new(target, "first"));
  EXPECT_EQ(write_atomic_new(target, "second").error(), "exists");
  // The refused write must leave the first content untouched.
  EXPECT_EQ(slurp(target), "first");
}

// Eight writers of one target, and a reader beside them: every read sees one whole version.
TEST(WriteAtomic, EightWritersLeaveOneCompleteVersion) {
  TempDir dir;
  auto target = dir.path / "shared.bin";
  // The first letter tells the writer and so the length: 'c' is writer 2 and needs 65536 + 2 * 977
  // = 67490 bytes, all 'c'. A mix of two versions fails on a letter or on the length, and an empty
  // read is refused before `got[0]` is looked at.
  auto complete = [](const std::string& got) {
    if (got.empty()) return false;
    int t = got[0] - 'a';
    return t >= 0 && t < 8 && got == std::string(64 * 1024 + t * 977, got[0]);
  };
  // The reader starts before the writers, so a whole version must already be there. This one
  // equals the body of writer 0.
  ASSERT_TRUE(write_atomic(target, std::string(64 * 1024, 'a')));
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::jthread reader([&] {
      while (!done) {
        EXPECT_TRUE(complete(slurp(target)));
        ++reads;
      }
    });
    {
      // Leaving the block joins the writers, so `done` is not set until the last of them has
      // finished.
      std::vector<std::jthread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
          std::string body(64 * 1024 + t * 977, static_cast<char>('a' + t));
          for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_atomic(target, body));
        });
      }
    }
    // Must come before the join, since the reader loops until it sees this.
    done = true;
    reader.join();
    EXPECT_TRUE(complete(slurp(target)));
  }
  EXPECT_EQ(entries(dir.path), 1u);  // no temporary left behind
}

TEST(WriteAtomic, RefusedRenameLeavesTargetAndNoTemporary) {
  TempDir dir;
  auto ro = dir.path / "ro.txt";
  ASSERT_TRUE(write_atomic(ro, "keep"));
  fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read);
  set_locale("en");
  // A rename needs write permission on the folder, not on the file, so the system alone would let
  // this through; the refusal comes from the mode check made before a temporary file exists.
  EXPECT_EQ(write_atomic(ro, "new").error(), os_error_text(EACCES));
  EXPECT_EQ(slurp(ro), "keep");
  fs::create_directory(dir.path / "folder");
  // Here the temporary file is written and the rename onto a folder fails, so the count of two
  // below proves the cleanup.
  EXPECT_FALSE(write_atomic(dir.path / "folder", "x"));
  EXPECT_EQ(entries(dir.path), 2u);
}

TEST(WriteAtomic, GateSeesTheBytesOnDiskAndItsRefusalKeepsTheTarget) {
  TempDir dir;
  auto target = dir.path / "t.txt";
  ASSERT_TRUE(write_atomic(target, "old"));
  std::string seen;
  auto r = write_atomic_gated(target, "new", [&]() -> Res<void> {
    // Apart from the target, the folder holds just the temporary file, so this reads what is about
    // to be renamed.
    for (const auto& e : fs::directory_iterator(dir.path))
      if (e.path() != target) seen = slurp(e.path());
    return fail("no");
  });
  // The gate's own error comes back unchanged.
  EXPECT_EQ(r.error(), "no");
  EXPECT_EQ(seen, "new");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entries(dir.path), 1u);
  // A gate that agrees lets the same write go through.
  ASSERT_TRUE(write_atomic_gated(target, "new", [] { return Res<void>{}; }));
  EXPECT_EQ(slurp(target), "new");
}

TEST(WriteAtomic, KeepsModeAndHandlesLongNames) {
  TempDir dir;
  auto target = dir.path / "m.sh";
  ASSERT_TRUE(write_atomic(target, "1"));
  // Mode 0700 differs from what a new file gets, so it can be there afterwards only if it was
  // carried over.
  fs::permissions(target, fs::perms::owner_all);
  ASSERT_TRUE(write_atomic(target, "2"));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
  // A dot, a dot, 16 digits and the 14-character suffix add 32 bytes, which would make 287. The
  // temporary name has to be cut to fit into 255, while the target keeps its full name.
  auto long_name = dir.path / std::string(255, 'n');
  ASSERT_TRUE(write_atomic(long_name, "long"));
  EXPECT_EQ(slurp(long_name), "long");
}

TEST(WriteAtomic, ConcurrentCreatesLetExactlyOneWin) {
  TempDir dir;
  for (int round = 0; round < 10; ++round) {
    auto target = dir.path / fmt::format("new{}", round);
    std::atomic<int> won{0}, lost{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        // Each writer has a letter of its own, so a file mixed from two of them would be noticed.
        auto r = write_atomic_new(target, std::string(1000, static_cast<char>('a' + t)));
        if (r) {
          ++won;
        } else {
          EXPECT_EQ(r.error(), "exists");
          ++lost;
        }
      });
    }
    // Destroying the threads joins them, so the counters and the file are final from here on.
    threads.clear();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(lost.load(), 7);
    std::string got = slurp(target);
    EXPECT_EQ(got, std::string(1000, got[0]));
  }
  // One target for each of the ten rounds; the seven losers of a round have removed their
  // temporary files.
  EXPECT_EQ(entries(dir.path), 10u);
}

TEST(WriteAtomic, SweepsStaleTemporariesOfACrashedWrite) {
  TempDir dir;
  auto target = dir.path / "s.json";
  auto stale = dir.path / ".s.json.00000000deadbeef.tolvenar-part";
  auto fresh = dir.path / ".s.json.00000000cafef00d.tolvenar-part";
  auto other = dir.path / ".t.json.00000000deadbeef.tolvenar-part";
  // These must exist before the first write of the target, as the sweep runs once per target and
  // process.
  for (const auto& p : {stale, fresh, other}) std::ofstream(p) << "half";
  // Two hours is well past the limit of ten minutes; `fresh` keeps its present time.
  auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(stale, old);
  // Made just as old as `stale`, so that only its name can save it.
  std::filesystem::last_write_time(other, old);
  ASSERT_TRUE(write_atomic(target, "whole"));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));  // may be another process's write under way
  EXPECT_TRUE(std::filesystem::exists(other));  // another target's
}

}  // namespace
}  // namespace tolvenar::fsops
