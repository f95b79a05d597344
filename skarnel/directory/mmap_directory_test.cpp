/*
 * Runs the on-disk directory against real folders and checks what a caller can observe: which
 * errors come back, when maps are shared or dropped, how many descriptors stay open and who gets a
 * lock. Each test makes its own temporary folder, so no files are shared between them. Descriptors
 * are counted through /proc/self/fd and locks are contested by forked children, so a Linux system
 * with the flock, sh and sleep programs is needed. Many checks hinge on the moment a handle, sink
 * or lock is released, hence the explicit resets and inner blocks.
 */
#include "skarnel/directory/mmap_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace skarnel::directory {
namespace {

namespace fs = std::filesystem;

// Declare it before anything that uses the folder: locals are destroyed in reverse order, so the
// files are removed only after handles and locks are gone.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer rather than a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "skarnel-dir-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the function returns. An existing file is truncated.
void write_file(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_all(const FileSlice& slice) {
  auto b = slice.read_bytes();
  return std::string(b->data(), b->data() + b->len());
}

// Borrows the characters. A temporary argument such as std::to_string(i) lives until the end of
// the full expression, which covers the write_all call around it.
std::span<const uint8_t> mapped_span_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Starts a program; fork and exec, the way a host starts its children.
pid_t spawn(std::vector<std::string> args) {
  // The pointers refer to the strings in args. The array is built before the fork, so the child
  // has nothing to allocate before its exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  // execvp returns only on failure. _exit then ends the child without running exit handlers or
  // flushing stdio buffers copied from the parent.
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST(MmapDirectory, OpenRefusesMissingPathsAndFiles) {
  TempFolder t;
  auto missing = MmapDirectory::open(t.file("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Directory does not exist: '" + t.file("nope") + "'.");
  write_file(t.file("plain"), "x");
  auto file = MmapDirectory::open(t.file("plain"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, OpenDirectoryError::Kind::NotADirectory);
  EXPECT_EQ(file.error().path, t.file("plain"));
  auto ok = MmapDirectory::open(t.path() + "/.");
  ASSERT_TRUE(ok);
  // The trailing "/." must be gone. The expected text is canonicalised too, because the temporary
  // folder may itself be reached through a symlink.
  EXPECT_EQ(ok->debug_string(), "MmapDirectory(\"" + fs::canonical(t.path()).string() + "\")");
}

TEST(MmapDirectory, MapsAreSharedWhileAlive) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  write_file(t.file("a"), "hello");
  auto h1 = *dir.get_file_handle("a");
  auto h2 = *dir.get_file_handle("a");
  // Equal addresses prove a single map: two live maps of the file would lie at different
  // addresses.
  EXPECT_EQ(h1->read_bytes(0, 5)->data(), h2->read_bytes(0, 5)->data());
  EXPECT_EQ(dir.cached_maps_for_test(), 1u);
  FileSlice kept = *dir.open_read("a");
  h1.reset();
  h2.reset();
  EXPECT_EQ(dir.cached_maps_for_test(), 1u);  // the slice keeps the map
  const uint8_t* old = kept.read_bytes()->data();
  { FileSlice dropped = std::move(kept); }
  // The inner block took over the slice and destroyed it at its closing brace, which dropped the
  // last reference to the map.
  EXPECT_EQ(dir.cached_maps_for_test(), 0u);
  // An entry whose map has died must not stop the file from being mapped again.
  auto again = *dir.get_file_handle("a");
  EXPECT_EQ(again->len(), 5u);
  (void)old;
}

TEST(MmapDirectory, EmptyFilesAreNotMapped) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  write_file(t.file("empty"), "");
  // mmap refuses a length of zero, so an empty file has to yield a handle without a map.
  auto h = dir.get_file_handle("empty");
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)->len(), 0u);
  EXPECT_EQ(dir.open_read("empty")->len(), 0u);
  EXPECT_EQ(dir.cached_maps_for_test(), 0u);
}

TEST(MmapDirectory, MissingFilesNameFullOrRelativePath) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  auto h = dir.get_file_handle("gone");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(h.error().path, dir.root_path() + "/gone");
  auto a = dir.atomic_read("gone");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(a.error().path, "gone");
  auto d = dir.delete_file("gone");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, FileDeleteError::Kind::FileDoesNotExist);
  EXPECT_FALSE(*dir.exists("gone"));
}

TEST(MmapDirectory, OpenWriteIsExclusiveAndTerminateMakesTheFile) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  write_file(t.file("taken"), "old");
  auto taken = dir.open_write("taken");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  // The refused open must not have truncated the existing file.
  EXPECT_EQ(read_all(*dir.open_read("taken")), "old");
  auto sink = *dir.open_write("new");
  ASSERT_TRUE(sink->write_all(mapped_span_of("abc")));
  ASSERT_TRUE(sink->terminate());
  sink.reset();
  EXPECT_EQ(*dir.atomic_read("new"), std::vector<uint8_t>({'a', 'b', 'c'}));
}

// The iterator's own descriptor is counted as well, so only differences between two results mean
// anything.
size_t open_descriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// Terminated files wait open for the folder's sync: their number stays bounded while nothing
// syncs, the sync closes them, and every file reads back whole (from a clone as well).
TEST(MmapDirectory, TerminatedFilesWaitBoundedForTheFolderSync) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  auto clone = dir.box_clone();
  const size_t before = open_descriptors();
  size_t most = 0;
  for (int i = 0; i < 200; ++i) {
    auto sink = *clone->open_write("f" + std::to_string(i));
    ASSERT_TRUE(sink->write_all(mapped_span_of(std::to_string(i))));
    ASSERT_TRUE(sink->terminate());
    sink.reset();
    // Measured after the sink is gone, so the surplus is what the directory itself keeps open.
    most = std::max(most, open_descriptors() - before);
  }
  EXPECT_LE(most, 64u);
  // More than one waiting file shows that terminate defers the sync instead of finishing each file
  // at once.
  EXPECT_GT(most, 1u);
  ASSERT_TRUE(dir.sync_directory());
  EXPECT_EQ(open_descriptors(), before);
  // Samples files 0, 37, 74, 111, 148 and 185, spread on both sides of the limit of 64.
  for (int i = 0; i < 200; i += 37)
    EXPECT_EQ(read_all(*dir.open_read("f" + std::to_string(i))), std::to_string(i));
}

// The folder is synced in the same batch as the files: a folder that is gone fails the sync, and
// the files' descriptors are closed all the same.
TEST(MmapDirectory, SyncOfAFolderThatIsGoneFailsAndClosesItsFiles) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  const size_t before = open_descriptors();
  for (int i = 0; i < 3; ++i) {
    auto sink = *dir.open_write("f" + std::to_string(i));
    ASSERT_TRUE(sink->write_all(mapped_span_of("x")));
    ASSERT_TRUE(sink->terminate());
  }
  // Unlinking leaves open descriptors valid, so the waiting ones still have to be closed by the
  // sync. The later remove_all in the destructor finds nothing and does no harm.
  fs::remove_all(t.path());
  const auto synced = dir.sync_directory();
  EXPECT_FALSE(synced.has_value());
  EXPECT_EQ(open_descriptors(), before);
}

TEST(MmapDirectory, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  ASSERT_TRUE(dir.atomic_write("meta.json", mapped_span_of("one")));
  FileSlice old = *dir.open_read("meta.json");
  ASSERT_TRUE(dir.atomic_write("meta.json", mapped_span_of("second")));
  EXPECT_EQ(read_all(old), "one");  // the old map keeps the old bytes
  EXPECT_EQ(*dir.atomic_read("meta.json"), std::vector<uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"meta.json"});
  EXPECT_TRUE(dir.sync_directory());
}

TEST(MmapDirectory, SecondAcquisitionInOneProcessIsRefused) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  auto first = dir.acquire_lock(writer_lock_file());
  ASSERT_TRUE(first);
  auto second = dir.acquire_lock(writer_lock_file());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, AcquireLockError::Kind::LockBusy);
  *first = HeldLock();
  // Assigning an empty HeldLock released the first lock. The one taken here is a temporary,
  // released when the statement ends.
  EXPECT_TRUE(dir.acquire_lock(writer_lock_file()));
  EXPECT_TRUE(fs::exists(t.file(".skarnel-writer.lock")));
  EXPECT_EQ(fs::file_size(t.file(".skarnel-writer.lock")), 0u);
}

TEST(MmapDirectory, LocksHoldBetweenProcesses) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  const std::string marker = t.file("held");
  for (const Lock* lock : {&writer_lock_file(), &meta_lock_file()}) {
    // A marker left from the previous round would end the wait below before the new child has its
    // lock.
    fs::remove(marker);
    // The marker is touched by the command that flock runs, so its existence proves the lock is
    // held, and it stays held for another 0.4 seconds. With polling every 5 ms, the 100 ms bound
    // below leaves a wide margin.
    pid_t child =
        spawn({"flock", "-x", t.file(lock->filepath), "sh", "-c", "touch " + marker + "; sleep 0.4"});
    while (!fs::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    auto r = dir.acquire_lock(*lock);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (lock->is_blocking) {
      EXPECT_TRUE(r);
      EXPECT_GT(waited, std::chrono::milliseconds(100));  // it waited for the holder
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, AcquireLockError::Kind::LockBusy);
    }
    int status;
    ::waitpid(child, &status, 0);
  }
}

TEST(MmapDirectory, ChildProcessesDoNotInheritTheLock) {
  TempFolder t;
  auto dir = *MmapDirectory::open(t.path());
  auto held = dir.acquire_lock(writer_lock_file());
  ASSERT_TRUE(held);
  pid_t child = spawn({"sleep", "5"});
  // Until the exec the child still has every descriptor; after it only the inherited ones.
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  // The link names the test binary until the exec succeeds, and close-on-exec takes effect only
  // then.
  while (fs::read_symlink(exe).filename() != "sleep")
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  *held = HeldLock();
  // A flock belongs to the open file description, which a forked descriptor shares. Had the child
  // kept its copy, closing the parent's would leave the lock held.
  EXPECT_TRUE(dir.acquire_lock(writer_lock_file()));  // the child holds no copy of the descriptor
  ::kill(child, SIGKILL);
  int status;
  ::waitpid(child, &status, 0);
}

TEST(MmapDirectory, WatchStopsWithTheLastHandle) {
  TempFolder t;
  write_file(t.file("meta.json"), "1");
  // Declared before the subscription and the directory, so it outlives the callback that refers to
  // it.
  std::atomic<int> calls{0};
  WatchSubscription sub;
  {
    auto dir = *MmapDirectory::open(t.path(), std::chrono::milliseconds(5));
    // The subscription outlives the block, so it is the loss of the directory handle that must
    // stop the watcher. The file is not changed in here: the first call comes without a change.
    sub = *dir.watch([&] { ++calls; });
    while (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the thread sees the stop
  write_file(t.file("meta.json"), "2");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The 50 ms wait spans ten polling periods, so a live watcher would have seen the second write
  // and raised the count to 2.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace skarnel::directory
