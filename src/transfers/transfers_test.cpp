/*
 * Runs the copy, move, remove, record and stamp routines against real files in temporary folders
 * and checks what is left on disk, the error texts and the byte counter. The counter, the locale,
 * the switch for named temporaries and the open record belong to the whole process, so tests
 * compare counter differences, set the locale before they compare a message, and turn the switch
 * and the record off again when done. Moves between file systems are tried only where /dev/shm is
 * a second one. The longest test forks children and kills them in mid-copy, then plays the next
 * start in the parent.
 */
#include "transfers/transfers.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "platform/fs/testing.h"

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "platform/fs/meta.h"

namespace tolvenar::transfers {
namespace {

using tolvenar::platform::fs::testing::put;
using tolvenar::platform::fs::testing::slurp;
using tolvenar::platform::fs::testing::TempDir;

namespace fs = std::filesystem;
namespace pfs = platform::fs;

// The counter is compared as a difference because earlier tests in the same process have already
// raised it.
TEST(CopyTree, SmallFileCountsItsSizeOnceAndKeepsModeAndTime) {
  TempDir dir;
  put(dir.path / "a.txt", std::string(1000, 'x'));
  // A read-only source shows that the mode is applied last: the target is created as 0600, filled,
  // and only then given the source's bits.
  fs::permissions(dir.path / "a.txt", fs::perms::owner_read);
  // UTIME_OMIT leaves the access time alone; the modification time becomes 1,000,000,000 s, which
  // the stamp must report as 1,000,000,000,000 ms.
  struct timespec old[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path / "a.txt").c_str(), old, 0), 0);
  uint64_t before = files_copy_progress();
  // "sub" does not exist yet, so this also covers the creation of missing parent folders.
  ASSERT_TRUE(copy_tree(dir.path / "a.txt", dir.path / "sub" / "b.txt"));
  EXPECT_EQ(files_copy_progress() - before, 1000u);
  EXPECT_EQ(slurp(dir.path / "sub" / "b.txt"), std::string(1000, 'x'));
  EXPECT_EQ(fs::status(dir.path / "sub" / "b.txt").permissions() & fs::perms::all, fs::perms::owner_read);
  EXPECT_EQ(file_stamp(dir.path / "sub" / "b.txt")->mtime_ms, 1'000'000'000'000u);
}

// The bits lie in an extended attribute, which copying the contents does not carry over, so the
// copy has to write them itself.
TEST(CopyTree, CopyKeepsTheCloudBits) {
  TempDir dir;
  put(dir.path / "a.txt", "x");
  ASSERT_EQ(pfs::write_cloud_bits(dir.path / "a.txt", pfs::kAttrPinned), 0);
  ASSERT_TRUE(copy_tree(dir.path / "a.txt", dir.path / "b.txt"));
  EXPECT_EQ(pfs::read_cloud_bits(dir.path / "b.txt"), pfs::kAttrPinned);
}

// A large file passes through the one 4 MiB buffer; the counter moves chunk by chunk.
TEST(CopyTree, LargeFileProgressGrowsInChunkSteps) {
  TempDir dir;
  // 40 MiB is 41,943,040 bytes, above kLargeFile (33,554,432), so the copy takes the buffered path
  // and counts ten steps of 4 MiB.
  const uint64_t size = 40ull << 20;
  {
    std::string block(1 << 20, '\0');
    std::ofstream out(dir.path / "big.bin", std::ios::binary);
    for (uint64_t i = 0; i < size >> 20; ++i) {
      // Each MiB starts with its own index, 0 to 39, so a chunk that is lost, repeated or out of
      // place shows up in the final comparison.
      block[0] = static_cast<char>(i);
      out << block;
    }
  }
  const uint64_t start = files_copy_progress();
  // `polling` holds the copy back until the poller runs; otherwise the copy could end before the
  // first sample was taken.
  std::atomic<bool> done{false}, polling{false};
  std::set<uint64_t> seen;
  std::jthread poller([&] {
    polling = true;
    while (!done) seen.insert(files_copy_progress() - start);
    // One more sample after `done` puts the final value in the set even if the loop ended just
    // before the last step.
    seen.insert(files_copy_progress() - start);
  });
  while (!polling) std::this_thread::yield();
  ASSERT_TRUE(copy_tree(dir.path / "big.bin", dir.path / "copy.bin"));
  done = true;
  // `seen` has no lock, so it may be read only after the poller has been joined.
  poller.join();
  EXPECT_EQ(*seen.rbegin(), size);
  // A value between two multiples of 4 MiB would mean that the counter moved by something other
  // than whole chunks.
  for (uint64_t v : seen) EXPECT_EQ(v % kChunk, 0u) << v;
  EXPECT_GE(seen.size(), 3u);  // 0, at least one step between, and the end
  EXPECT_EQ(fs::file_size(dir.path / "copy.bin"), size);
  EXPECT_EQ(slurp(dir.path / "copy.bin"), slurp(dir.path / "big.bin"));
}

TEST(CopyTree, FoldersLinksAndRefusals) {
  TempDir dir;
  put(dir.path / "src" / "a" / "f.txt", "f");
  fs::create_directories(dir.path / "src" / "empty");
  fs::create_directories(dir.path / "outside");
  put(dir.path / "outside" / "secret", "s");
  // One link leads out of the tree and the next one back to its root; following the second would
  // make the walk descend without end.
  fs::create_directory_symlink(dir.path / "outside", dir.path / "src" / "out");
  fs::create_directory_symlink(dir.path / "src", dir.path / "src" / "a" / "loop");
  ASSERT_TRUE(copy_tree(dir.path / "src", dir.path / "dst" / "deep"));
  auto dst = dir.path / "dst" / "deep";
  EXPECT_EQ(slurp(dst / "a" / "f.txt"), "f");
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  EXPECT_TRUE(fs::is_symlink(dst / "out"));
  EXPECT_EQ(fs::read_symlink(dst / "out"), dir.path / "outside");
  EXPECT_TRUE(fs::is_symlink(dst / "a" / "loop"));

  set_locale("en");
  // The existing target is refused before anything else is looked at, so nothing is merged into
  // "outside".
  auto onto = copy_tree(dir.path / "src", dir.path / "outside");
  EXPECT_EQ(onto.error().text, (dir.path / "outside").string() + " already exists.");
  EXPECT_EQ(onto.error().code, EEXIST);
  set_locale("de");
  // An empty folder counts as an existing target too. The text is made in the locale set at the
  // time of the failure.
  EXPECT_EQ(copy_tree(dir.path / "src" / "a" / "f.txt", dir.path / "src" / "empty").error().text,
            (dir.path / "src" / "empty").string() + " existiert bereits.");
  set_locale("en");
  auto inside = copy_tree(dir.path / "src", dir.path / "src" / "a" / "copy");
  ASSERT_FALSE(inside);
  EXPECT_NE(inside.error().text.find("lies inside the copied folder"), std::string::npos);
  // The refusal comes before any parent folder is made, so the source is left as it was.
  EXPECT_FALSE(fs::exists(dir.path / "src" / "a" / "copy"));
  // Through a link the target is still seen to lie inside.
  EXPECT_FALSE(copy_tree(dir.path / "src", dir.path / "src" / "a" / "loop" / "x"));

  // The source is opened with O_NONBLOCK, so a FIFO without a writer does not hang the copy; its
  // type is then refused before a target is created.
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(copy_tree(dir.path / "fifo", dir.path / "fifo2").error().text,
            (dir.path / "fifo").string() + " is not a regular file.");
  EXPECT_FALSE(fs::exists(dir.path / "fifo2"));
}

TEST(MovePath, NeverReplacesButRenamesOntoItself) {
  TempDir dir;
  put(dir.path / "a.txt", "a");
  put(dir.path / "b.txt", "b");
  set_locale("en");
  auto r = move_path(dir.path / "a.txt", dir.path / "b.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, (dir.path / "b.txt").string() + " already exists.");
  EXPECT_EQ(slurp(dir.path / "b.txt"), "b");
  // The "." gives the same file a second spelling. Device and inode match, so the move becomes a
  // plain rename onto itself instead of an "already exists" failure.
  EXPECT_TRUE(move_path(dir.path / "a.txt", dir.path / "." / "a.txt"));  // the source itself
  EXPECT_EQ(slurp(dir.path / "a.txt"), "a");
  ASSERT_TRUE(move_path(dir.path / "a.txt", dir.path / "new" / "c.txt"));
  EXPECT_FALSE(fs::exists(dir.path / "a.txt"));
  EXPECT_EQ(slurp(dir.path / "new" / "c.txt"), "a");
  // The errno of the failed rename is passed through as the error's code.
  EXPECT_EQ(move_path(dir.path / "missing", dir.path / "x").error().code, ENOENT);
}

TEST(MovePath, AcrossFileSystemsCopiesThenRemoves) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  TempDir here;
  TempDir there("/dev/shm");
  struct stat a, b;
  ASSERT_EQ(::stat(here.path.c_str(), &a), 0);
  ASSERT_EQ(::stat(there.path.c_str(), &b), 0);
  // The rename fails with EXDEV, and so falls back to copy and remove, only if the two folders lie
  // on different devices.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "same file system";
  put(here.path / "tree" / "x" / "f.txt", "moved");
  // The link's text is copied unchanged, so this relative link leads to the moved f.txt beside it.
  fs::create_symlink("f.txt", here.path / "tree" / "x" / "l");
  ASSERT_TRUE(move_path(here.path / "tree", there.path / "tree"));
  EXPECT_FALSE(fs::exists(here.path / "tree"));
  EXPECT_EQ(slurp(there.path / "tree" / "x" / "f.txt"), "moved");
  EXPECT_TRUE(fs::is_symlink(there.path / "tree" / "x" / "l"));
}

TEST(RemovePath, RemovesLinksNotWhatTheyPointTo) {
  TempDir dir;
  put(dir.path / "keep" / "k.txt", "k");
  fs::create_directory_symlink(dir.path / "keep", dir.path / "link");
  ASSERT_TRUE(remove_path(dir.path / "link"));
  EXPECT_TRUE(fs::exists(dir.path / "keep" / "k.txt"));
  put(dir.path / "tree" / "a" / "b.txt", "b");
  // A link deep inside a removed tree must be unlinked as an entry; descending through it would
  // empty "keep".
  fs::create_directory_symlink(dir.path / "keep", dir.path / "tree" / "a" / "inner");
  ASSERT_TRUE(remove_path(dir.path / "tree"));
  EXPECT_FALSE(fs::exists(dir.path / "tree"));
  EXPECT_TRUE(fs::exists(dir.path / "keep" / "k.txt"));
  ASSERT_TRUE(remove_path(dir.path / "keep" / "k.txt"));
  EXPECT_EQ(remove_path(dir.path / "keep" / "k.txt").error().text, os_error_text(ENOENT));
}

// Returns full paths rather than a count, so that a failed comparison prints what was left behind.
// The iterator does not enter linked folders.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().ends_with(kPartSuffix)) out.push_back(e.path().string());
  return out;
}

// Every route that writes a target, killed at moments spread over its work, in both ways of
// naming the temporary: the target's name holds all of it or nothing, and the next start
// removes what was left under a temporary name.
TEST(CopyTree, AKilledCopyLeavesNothingUnderTheTargetsName) {
  TempDir here;
  // Holds a folder only if /dev/shm is on another device than `here`; the move route is skipped
  // when it is empty.
  std::optional<TempDir> there;
  struct stat a, b;
  if (fs::is_directory("/dev/shm") && ::stat("/dev/shm", &b) == 0 && ::stat(here.path.c_str(), &a) == 0 &&
      a.st_dev != b.st_dev)
    there.emplace("/dev/shm");
  // 32 MiB plus one 4 MiB chunk, 37,748,736 bytes, takes the buffered path in nine steps;
  // small.bin, at 4 MiB, goes through the kernel's copy.
  const std::string big(kLargeFile + kChunk, 'b');
  put(here.path / "src" / "small.bin", std::string(4 << 20, 's'));
  put(here.path / "src" / "large.bin", big);
  // Sixteen files over d0, d1 and d2, each filled with its own letter, so contents that end up
  // under a wrong name are noticed.
  for (int i = 0; i < 16; ++i)
    put(here.path / "src" / "tree" / fmt::format("d{}", i % 3) / fmt::format("{}.bin", i),
        std::string(1 << 20, static_cast<char>('a' + i)));
  enum class Route { kFile, kLargeFile, kFolder, kMoveAcross };
  const fs::path record = here.path / "unfinished";
  // How many children died by the signal, and how many targets were found in place; both are
  // checked at the end.
  int kills = 0, whole = 0;
  for (bool named : {false, true}) {
    for (Route route : {Route::kFile, Route::kLargeFile, Route::kFolder, Route::kMoveAcross}) {
      if (route == Route::kMoveAcross && !there) continue;
      for (int delay_us : {0, 300, 1000, 3000, 10000, 30000}) {
        // Each run gets its own folder, as a target left by an earlier run would make the copy
        // refuse. The parent creates it, so it can be searched even if the child dies before doing
        // anything.
        const fs::path into = (route == Route::kMoveAcross ? there->path : here.path) / "dst" /
                              fmt::format("{}-{}-{}", named, static_cast<int>(route), delay_us);
        fs::create_directories(into);
        const fs::path from = route == Route::kFile        ? here.path / "src" / "small.bin"
                              : route == Route::kLargeFile ? here.path / "src" / "large.bin"
                                                           : here.path / "src" / "tree";
        const fs::path moving = here.path / "moving";
        // A move uses up its source, so each run moves a fresh copy; `from` stays whole for the
        // comparison.
        if (route == Route::kMoveAcross) ASSERT_TRUE(copy_tree(from, moving));
        const fs::path to = into / "target";
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it runs no destructors for its copies of the parent's
        // objects and does not go on with the tests. The switch it sets changes only its own
        // memory.
        if (pid == 0) {
          use_unfinished_record(record);
          use_named_temporaries(named);
          bool ok = route == Route::kMoveAcross ? move_path(moving, to).has_value()
                                                : copy_tree(from, to).has_value();
          ::_exit(ok ? 0 : 1);
        }
        // The child stays a zombie until waitpid, so the signal cannot reach another process even
        // if the child has already finished.
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // False when the child finished before the signal came; such a run still goes through the
        // checks below.
        if (WIFSIGNALED(status)) ++kills;
        const std::string what =
            fmt::format("named {} route {} after {} us", named, static_cast<int>(route), delay_us);
        if (fs::exists(to)) {
          ++whole;
          if (fs::is_directory(to)) {
            // Compared with `from`, not `moving`, which a move killed during its last step may
            // have partly removed.
            for (const auto& e : fs::recursive_directory_iterator(from))
              if (e.is_regular_file())
                EXPECT_EQ(slurp(to / fs::relative(e.path(), from)), slurp(e.path())) << what;
          } else {
            EXPECT_EQ(slurp(to), slurp(from)) << what;
          }
        }
        if (route == Route::kMoveAcross) {
          // The source is removed only after the copy has its name, so at every moment at least
          // one of the two exists.
          EXPECT_TRUE(fs::exists(moving) || fs::exists(to)) << what;
          if (fs::exists(moving) && fs::exists(to)) fs::remove_all(moving);  // killed while removing
          // `moving` has to be gone before the next run, because copy_tree refuses an existing
          // target.
          fs::remove_all(moving);
        }
        use_unfinished_record(record);  // the next start
        EXPECT_EQ(temporaries_in(into), std::vector<std::string>{}) << what;
        EXPECT_EQ(fs::file_size(record), 0u) << what;
      }
    }
  }
  // An empty path cannot be opened, so the old record is closed and later copies in this process
  // note nothing.
  use_unfinished_record({});
  // If no child was killed, or no target was ever found, the delays missed the work and the checks
  // above would have shown little.
  EXPECT_GT(kills, 0);
  EXPECT_GT(whole, 0);
}

// A copy that fails keeps what it copied under the target's name, and no temporary.
TEST(CopyTree, FailuresLeaveNoTemporary) {
  TempDir dir;
  use_named_temporaries(true);
  put(dir.path / "src" / "a.txt", "a");
  put(dir.path / "src" / "b.txt", "b");
  fs::create_directory_symlink(dir.path / "src", dir.path / "link");
  // The FIFO makes the folder copy fail part-way. Whether a.txt or b.txt is copied before it
  // depends on the order of the directory, so neither is checked.
  ASSERT_EQ(::mkfifo((dir.path / "src" / "c.fifo").c_str(), 0600), 0);
  set_locale("en");
  auto r = copy_tree(dir.path / "src", dir.path / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, (dir.path / "src" / "c.fifo").string() + " is not a regular file.");
  EXPECT_TRUE(fs::is_directory(dir.path / "dst"));
  EXPECT_FALSE(fs::exists(dir.path / "dst" / "c.fifo"));
  fs::remove(dir.path / "src" / "c.fifo");
  // A folder and a file as existing targets give the same code.
  for (const auto& onto : {dir.path / "dst", dir.path / "src" / "a.txt"})
    EXPECT_EQ(copy_tree(dir.path / "src" / "b.txt", onto).error().code, EEXIST);
  ASSERT_TRUE(copy_tree(dir.path / "src", dir.path / "dst2"));
  ASSERT_TRUE(copy_tree(dir.path / "src" / "a.txt", dir.path / "one.txt"));
  EXPECT_EQ(slurp(dir.path / "one.txt"), "a");
  // Back to the default, so two.txt is first tried without a name, where one.txt went through a
  // named temporary.
  use_named_temporaries(false);
  ASSERT_TRUE(copy_tree(dir.path / "src" / "a.txt", dir.path / "two.txt"));
  EXPECT_EQ(temporaries_in(dir.path), std::vector<std::string>{});
}

TEST(UnfinishedRecord, RemovesOnlyTemporariesItNames) {
  TempDir dir;
  const std::string temp = temp_name_for("x.txt");
  EXPECT_TRUE(is_temp_name(temp));
  EXPECT_TRUE(is_temp_name("Plan.pdf.tolvenar-part"));
  // No suffix, nothing before the suffix, and a suffix that is not at the end.
  for (std::string_view other : {"x.txt", ".tolvenar-part", "x.tolvenar-part.txt"})
    EXPECT_FALSE(is_temp_name(other)) << other;
  put(dir.path / "a" / temp, "t");
  // The record escapes the line feed as %0A; written raw, it would split this path into two lines
  // and the file would not be found.
  put(dir.path / "a\nb" / temp, "t");  // a line feed in a folder's name
  put(dir.path / "keep.txt", "k");
  fs::create_directories(dir.path / "tree" / temp / "inner");
  fs::create_directory_symlink(dir.path / "tree", dir.path / temp);
  const fs::path record = dir.path / "unfinished";
  use_unfinished_record(record);
  // keep.txt is noted on purpose: noting does not check names, so the clean-up has to.
  for (const auto& p : {dir.path / "a" / temp, dir.path / "a\nb" / temp, dir.path / "keep.txt",
                        dir.path / "tree" / temp, dir.path / temp})
    note_unfinished(p.string());
  // Closes the record without emptying it, so the noted lines are still there for the next start.
  use_unfinished_record({});
  {
    std::ofstream out(record, std::ios::app);
    out << (dir.path / "keep.txt").string() << "\n" << (dir.path / "half").string();  // a line cut short
  }
  use_unfinished_record(record);
  EXPECT_FALSE(fs::exists(dir.path / "a" / temp));
  EXPECT_FALSE(fs::exists(dir.path / "a\nb" / temp));
  EXPECT_FALSE(fs::exists(dir.path / "tree" / temp));
  EXPECT_FALSE(fs::is_symlink(dir.path / temp));  // the link itself, not what it leads to
  // Had the clean-up followed the link, it would have emptied this folder.
  EXPECT_TRUE(fs::exists(dir.path / "tree"));
  EXPECT_EQ(slurp(dir.path / "keep.txt"), "k");
  EXPECT_EQ(fs::file_size(record), 0u);
  use_unfinished_record({});
}

TEST(FileStampOf, FoldersAndOldTimes) {
  TempDir dir;
  EXPECT_EQ(file_stamp(dir.path)->size, 0u);
  put(dir.path / "old", "abc");
  // 1000 s before 1970. The stamp gives 0 instead of a negative time wrapped into a huge unsigned
  // number.
  struct timespec t[2] = {{0, UTIME_OMIT}, {-1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path / "old").c_str(), t, 0), 0);
  auto s = file_stamp(dir.path / "old");
  EXPECT_EQ(s->size, 3u);
  EXPECT_EQ(s->mtime_ms, 0u);
  EXPECT_EQ(modified_ms(std::nullopt), 0u);
  // 1 s and 999,999,999 ns are 1999.999999 ms; the fraction is cut off, not rounded up to 2000.
  EXPECT_EQ(modified_ms(platform::fs::Timestamp{1, 999'999'999}), 1999u);
  EXPECT_EQ(skarnel::json::to_text(FileStamp{7, 8}), R"({"size":7,"mtimeMs":8})");
}

}  // namespace
}  // namespace tolvenar::transfers
