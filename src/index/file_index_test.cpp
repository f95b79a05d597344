/*
 * Runs FileIndex against real temporary folders and checks that its answers agree with the disk.
 * Most tests take the same path: one_root describes a place, sync_roots starts a background scan,
 * wait_scans lets it finish, then the disk is changed and the index is told through apply_changes
 * or refresh_paths. Cases about timing replace IndexOptions::lister with a lambda that blocks on
 * latches, so a scan stops at a chosen moment while the test thread asks questions. Cases about
 * ordering, caching and root lookup install a hand-built RootTree with put_tree instead. The
 * generation number in the status serves throughout as evidence of whether a tree was really
 * replaced or changed.
 */
#include "index/file_index.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "base/lang.h"
#include "index/index_file.h"
#include "index/scan.h"
#include "index/test_util.h"
#include "platform/fs/meta.h"

namespace tolvenar::index {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The folder's path doubles as the place's key, which is why tests may pass d.path.string() where
// a key is wanted. The empty middle field of the location puts the root at the place itself rather
// than in a folder below it.
std::shared_ptr<const fsops::RootList> one_root(const fs::path& folder, const std::string& id = "r") {
  auto list = std::make_shared<fsops::RootList>();
  list->places.push_back({folder.string(), folder.string(), {id}});
  list->locations[id] = {folder.string(), "", folder.string()};
  return list;
}

// Takes the first number the command prints. A pipe that does not open, or output without a
// number, gives 0, so against a filled sample a failed command shows up as a count mismatch.
uint64_t shell_count(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  unsigned long long n = 0;
  if (p) {
    if (std::fscanf(p, "%llu", &n) != 1) n = 0;
    ::pclose(p);
  }
  return n;
}

// Umlauts, case twins, digits, excluded folders, symbolic links with a loop, long names.
void make_sample(const TempDir& d) {
  // These two names differ only in case, and the search for "ubersicht" must find both, so
  // matching has to ignore case and the umlaut alike.
  d.file("Größe/Übersicht.pdf");
  d.file("Größe/ÜBERSICHT.PDF");
  d.file("case/Plan.txt");
  d.file("case/plan.txt");
  for (int i = 0; i < 30; ++i) d.file("nums/file" + std::to_string(i) + ".txt");
  d.file("node_modules/pkg/index.js");
  d.file(".git/objects/ab");
  d.file("deep/a/b/c/d/e/f.txt");
  d.file("tools/setup.exe");
  // One name of 200 bytes and one of 250, close to the 255 bytes that common Linux file systems
  // allow for a single name.
  d.file(std::string(200, 'L') + "/" + std::string(250, 'n'));
  // The link points at its own ancestor: a reader that followed links would descend through
  // deep/a/loop/a/loop without end.
  fs::create_symlink(d.path / "deep", d.path / "deep/a/loop");
  fs::create_symlink(d.path / "case/Plan.txt", d.path / "link.txt");
  for (int i = 0; i < 40; ++i) d.file("wide/w" + std::to_string(i) + "/x.txt");
}

class FileIndexDisk : public ::testing::Test {
 protected:
  void SetUp() override { set_locale("en"); }
};

// Scans, loads and name searches plan their threads for the processors the program may run on,
// which a container or `taskset` narrows below what the machine has.
TEST(FileIndexProcessors, FollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<unsigned> seen;
  // On Linux sched_setaffinity with pid 0 changes the calling thread only. Narrowing inside a
  // separate thread leaves the test thread's mask whole for the last check, and the join makes it
  // valid to read `seen` afterwards.
  std::thread narrowed([&] {
    for (int keep : {1, 2}) {
      // On a machine with one usable processor the second round is left out, so `seen` may hold a
      // single entry.
      if (CPU_COUNT(&all) < keep) break;
      cpu_set_t some;
      CPU_ZERO(&some);
      // Picks the first processors that are allowed, not simply 0 and 1: with a mask of {2, 5, 7}
      // and keep = 2 the new mask is {2, 5}. Asking for a processor outside the allowed set could
      // make the call fail.
      for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < keep; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++kept;
      ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
      seen.push_back(FileIndex::create(std::nullopt)->processors());
    }
  });
  narrowed.join();
  EXPECT_EQ(seen.front(), 1u);
  if (seen.size() > 1) EXPECT_EQ(seen[1], 2u);
  EXPECT_EQ(FileIndex::create(std::nullopt)->processors(), static_cast<unsigned>(CPU_COUNT(&all)));
}

TEST_F(FileIndexDisk, ScanCountsMatchFindLessExcludedFolders) {
  TempDir d;
  make_sample(d);
  auto index = FileIndex::create(std::nullopt);
  // Filled by the callback while the scan runs and read only after wait_scans has returned.
  std::vector<std::string> changed;
  index->set_on_change([&](const std::string& id) { changed.push_back(id); });
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  // Both counts share this prefix and differ in what happens to a pruned folder. The folder count
  // prints it, because an excluded folder is itself a node; the file count does not. -mindepth 1
  // leaves out the place itself, and -type d and -type f both pass over symbolic links, as the
  // index does.
  std::string base = "find '" + d.path.string() +
                     "' -mindepth 1 \\( -type d \\( -name node_modules -o -name .git \\) -prune ";
  uint64_t folders = shell_count(base + "-print \\) -o \\( -type d -print \\) | wc -l");
  uint64_t files = shell_count(base + "\\) -o \\( -type f -print \\) | wc -l");
  auto st = index->status();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_TRUE(st[0].ready);
  EXPECT_FALSE(st[0].building);
  EXPECT_EQ(st[0].folders, folders);
  EXPECT_EQ(st[0].files, files);
  // A new tree starts at generation 1 and the result of its first scan makes it 2.
  EXPECT_EQ(st[0].generation, 2u);
  EXPECT_EQ(changed, (std::vector<std::string>{"r", "r"}));  // scan start, scan end

  auto nm = index->stat("r", "node_modules");
  ASSERT_TRUE(nm);
  // The excluded folder is known to the index, but its contents were not read, so pkg does not
  // count.
  EXPECT_EQ(nm->count, 0u);
  EXPECT_FALSE(index->stat("r", "link.txt"));
  auto twins = index->list_page("r", "case", SortKey::kName, false, 0, 10);
  ASSERT_TRUE(twins);
  // The names are equal once case is ignored, yet they are two files: neither may swallow the
  // other, and the page must still put them in a fixed order, "Plan.txt" first.
  ASSERT_EQ(twins->items.size(), 2u);
  EXPECT_EQ(twins->items[0].name, "Plan.txt");
  auto hits = index->search("ubersicht", {}, 10);
  EXPECT_EQ(hits.total, 2u);
}

// Every node with its path, data, scope state and folder identity, in child-list order.
std::vector<std::string> tree_rows(const RootTree& t) {
  std::vector<std::string> out;
  // Depth-first walk from node 0, the place itself, with an explicit stack in place of recursion.
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    const auto& d = t.nodes[n];
    auto id = t.folder_ids.find(n);
    // The rows carry paths and data but no node numbers. Workers may create nodes in a different
    // order from run to run, and two such trees still compare equal as long as their contents and
    // child order agree.
    out.push_back(t.rel_path(n, 0) + "|" + std::string(t.folded(n)) + "|" + std::to_string(d.size) + "|" +
                  std::to_string(d.modified_ms) + "|" + std::to_string(d.created_ms) + "|" +
                  std::to_string(d.attributes) + "|" + std::to_string(d.excluded) + "|" +
                  std::to_string(d.folder) + "|" +
                  (id == t.folder_ids.end() ? "-" : std::to_string(id->second.second)));
    // Pushed back to front, so that the first child is popped first and the rows come out in
    // child-list order.
    for (auto c = t.children[n].rbegin(); c != t.children[n].rend(); ++c) stack.push_back(*c);
  }
  return out;
}

TEST_F(FileIndexDisk, ScanOnOneOrManyWorkersBuildsTheTreeOfAFolderByFolderRead) {
  TempDir d;
  make_sample(d);
  for (int i = 0; i < 30; ++i) d.file("wide/w" + std::to_string(i) + "/sub/y" + std::to_string(i) + ".txt");
  d.file("cloud/pinned.txt");
  d.file("cloud/offline/inner.txt");
  // The second write is tried only if the first succeeded. Where the file system refuses these
  // attributes, `cloud` is false and only the checks at the end of the test are skipped.
  const bool cloud = platform::fs::write_cloud_bits(d.path / "cloud/pinned.txt", platform::fs::kAttrPinned) == 0 &&
                     platform::fs::write_cloud_bits(d.path / "cloud/offline", kAttrRecallOnOpen) == 0;
  auto scope = std::make_shared<const scope::PlaceScope>(scope::make_scope({""}, {}, false));
  const auto list = folder_lister(fsops::listing_attributes);
  // The oracle: the sequential read, one node at a time.
  RootTree one_by_one = RootTree::make(d.path.string(), scope);
  load_subtree(one_by_one, 0, list);
  const auto want = tree_rows(one_by_one);
  // Guards against two nearly empty trees passing as equal. The "wide" folder alone gives 1 + 40 +
  // 40 + 30 + 30 = 141 rows and "nums" another 31, so a correct read is well above 150.
  ASSERT_GT(want.size(), 150u);
  // Progress counts files only, so folders are left out of the expected number.
  const auto files = static_cast<uint64_t>(std::count_if(one_by_one.nodes.begin(), one_by_one.nodes.end(),
                                                         [](const IndexNode& n) { return !n.folder; }));
  // The outcome must not depend on how many workers share the folders, including far more workers
  // than the sample can keep busy.
  for (unsigned processors : {1u, 2u, 8u, 64u}) {
    std::atomic<uint64_t> progress{0};
    auto scanned = scan_tree(d.path.string(), list, scope, progress, processors);
    ASSERT_TRUE(scanned) << processors;
    EXPECT_EQ(tree_rows(*scanned), want) << processors;
    EXPECT_EQ(scanned->folder_ids.size(), one_by_one.folder_ids.size()) << processors;
    EXPECT_EQ(progress.load(), files) << processors;
  }
  // Placed after the worker comparison, so that part runs on every file system.
  if (!cloud) GTEST_SKIP() << "no user extended attributes here";
  auto pinned = one_by_one.find(0, "cloud/pinned.txt");
  auto offline = one_by_one.find(0, "cloud/offline");
  ASSERT_TRUE(pinned && offline);
  // Masked before comparing, because the node may carry other attribute bits as well.
  EXPECT_EQ(one_by_one.nodes[*pinned].attributes & platform::fs::kAttrPinned, platform::fs::kAttrPinned);
  EXPECT_EQ(one_by_one.nodes[*offline].attributes & kAttrRecallOnOpen, kAttrRecallOnOpen);
  EXPECT_TRUE(one_by_one.children[*offline].empty());  // recall-on-open folders are not read
}

TEST_F(FileIndexDisk, RestartServesTheSavedTreeBeforeItsScanEnds) {
  TempDir d;
  make_sample(d);
  // The index file lies beside the place, not in it, so saving does not change the tree being
  // scanned.
  fs::path file = d.path / "cache/file-index.bin";
  fs::path place = d.path / "place";
  fs::create_directories(place);
  // Moves the sample down into the place. "place" has to be skipped because a folder cannot be
  // renamed into itself, and "cache" because it is kept for the index file.
  for (auto& e : fs::directory_iterator(d.path))
    if (e.path().filename() != "place" && e.path().filename() != "cache")
      fs::rename(e.path(), place / e.path().filename());
  {
    auto first = FileIndex::create(file);
    first->sync_roots(one_root(place));
    first->wait_scans();
    ASSERT_TRUE(first->save());
    EXPECT_FALSE(first->dirty());
  }
  // Holds back every listing until the test counts it down. Whatever is asked before then has to
  // be answered from memory, since a listing on the test thread would wait for a latch that only
  // this thread releases. It is declared before `second`, so it outlives the index whose lister
  // refers to it.
  std::latch release(1);
  IndexOptions held;
  held.lister = [&](const std::string& place, const std::string& rel) {
    release.wait();
    return fsops::list_folder_beneath(place, rel);
  };
  auto second = FileIndex::create(file, held);
  second->sync_roots(one_root(place));
  auto st = second->status();
  ASSERT_EQ(st.size(), 1u);
  // Ready and building at once: the saved tree is already being served while the held scan has not
  // delivered anything.
  EXPECT_TRUE(st[0].ready);
  EXPECT_TRUE(st[0].building);
  EXPECT_GT(st[0].files, 40u);
  EXPECT_TRUE(second->stat("r", "Größe/Übersicht.pdf"));
  auto folders = second->root_folders(second->snapshot()->places[0].key);
  EXPECT_FALSE(folders);  // not while the scan runs
  release.count_down();
  second->wait_scans();
  auto times = second->root_folders(second->snapshot()->places[0].key);
  ASSERT_TRUE(times);
  EXPECT_NE(times->second[0].second, 0u);  // the place folder's time is recorded
}

// Folders removed, emptied, renamed and made while the program was closed: from its start on, no
// listing of the place answers what the disk no longer has. The saved tree may be answered only
// where nothing of it is stale; while the rescan reads the disk, and in the moment its result is
// being put in, the folder listings follow the disk (or leave it to the disk walk).
TEST_F(FileIndexDisk, ASavedTreeNeverListsWhatTheDiskNoLongerHas) {
  TempDir d;
  fs::path file = d.path / "cache/file-index.bin";
  fs::path place = d.path / "place";
  d.file("place/01_Auftrag/a.txt");
  d.file("place/03_Messung/Rohdaten/x.csv");
  d.folder("place/04_Auswertung");
  d.file("place/05_Alt/b.txt");
  {
    auto first = FileIndex::create(file);
    first->sync_roots(one_root(place));
    first->wait_scans();
    ASSERT_TRUE(first->save());
  }
  // After these changes the place holds 01_Auftrag, 05_Archiv and 06_Neu, while the saved file
  // still has 01_Auftrag, 03_Messung, 04_Auswertung and 05_Alt. Inside 01_Auftrag the saved tree
  // lacks c.txt. Both folders that `check` looks at are therefore stale in the file.
  fs::remove_all(place / "03_Messung");
  fs::remove(place / "04_Auswertung");
  fs::rename(place / "05_Alt", place / "05_Archiv");
  d.file("place/06_Neu/n.txt");
  d.file("place/01_Auftrag/c.txt");
  using Names = std::vector<std::string>;
  // Reads the truth afresh on each call. directory_iterator gives no particular order, hence the
  // sort.
  auto on_disk = [&](const std::string& rel) {
    Names out;
    for (auto& e : fs::directory_iterator(place / rel)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };

  // Lets the lister tell the test's own calls from those of the scan. If a listing made by the
  // test thread were held, it would wait for `release`, which only that thread counts down.
  const auto tester = std::this_thread::get_id();
  std::atomic<bool> hold{true};
  std::latch reading(1), release(1);
  IndexOptions o;
  o.processors = 1;
  o.lister = [&](const std::string& p, const std::string& rel) {
    // The exchange lets exactly one scan listing through this branch, the first. Later ones run
    // freely, and `reading` is counted down only once.
    if (std::this_thread::get_id() != tester && hold.exchange(false)) {
      reading.count_down();
      release.wait();
    }
    return fsops::list_folder_beneath(p, rel);
  };
  auto index = FileIndex::create(file, o);
  auto watched = [](const std::string&) { return true; };
  // Each route into a listing of the place: files_scan from memory, and the index's pages.
  auto check = [&](const char* phase, bool pages) {
    for (std::string rel : {"", "01_Auftrag"}) {
      if (auto below = index->entries_below("r", rel, 1, watched)) {
        Names got;
        // Cuts the folder's own path off the front: below "01_Auftrag" (10 characters) the entry
        // "01_Auftrag/c.txt" loses 11 and becomes "c.txt".
        for (const auto& e : *below) got.push_back(e.rel.substr(rel.empty() ? 0 : rel.size() + 1));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, on_disk(rel)) << phase << ", files_scan of \"" << rel << "\"";
      }
      if (!pages) continue;
      auto page = index->list_page("r", rel, SortKey::kName, false, 0, 100);
      ASSERT_TRUE(page) << phase << ", page of \"" << rel << "\"";
      Names got;
      for (const auto& e : page->items) got.push_back(e.name);
      // Compared without sorting first. That works because each of these listings holds only
      // folders or only files, with names whose page order is also their byte order.
      EXPECT_EQ(got, on_disk(rel)) << phase << ", page of \"" << rel << "\"";
    }
  };
  index->sync_roots(one_root(place));
  // From here on the scan is known to be stopped inside its first listing, before it has read
  // anything.
  reading.wait();
  check("while the rescan reads the disk", true);

  // Hold the trees read-locked so the finished scan waits to put its result in.
  std::latch holding(1), unhold(1);
  // The callback does not return until `unhold`, and the lock lasts as long as the callback.
  // `holding` is counted down from inside it, so the scan is released only once the lock is really
  // held.
  std::thread holder([&] {
    index->with_trees([&](const auto&) {
      holding.count_down();
      unhold.wait();
    });
  });
  holding.wait();
  release.count_down();
  // Waits up to 150 × 10 ms = 1.5 s for the scan to report that it is no longer building, and goes
  // on either way: the check that follows has to hold in both states.
  for (int i = 0; i < 150 && index->status()[0].building; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  check("while the result is being put in", false);
  unhold.count_down();
  holder.join();
  index->wait_scans();
  EXPECT_FALSE(index->status()[0].building);
  check("after the rescan", true);
}

TEST_F(FileIndexDisk, FailedSaveStaysDirty) {
  TempDir d;
  d.file("blocker");
  // "blocker" is a regular file, so the index file cannot be created below it and the save must
  // fail. Staying dirty is what lets a later save try again.
  auto index = FileIndex::create(d.path / "blocker/file-index.bin");
  index->mark_dirty();
  EXPECT_FALSE(index->save());
  EXPECT_TRUE(index->dirty());
  // Two saves without a change write once.
  auto ok = FileIndex::create(d.path / "cache/file-index.bin");
  ok->mark_dirty();
  ASSERT_TRUE(ok->save());
  // The deleted file is the probe: a second write would bring it back, while a save with nothing
  // to write still reports success.
  fs::remove(d.path / "cache/file-index.bin");
  ASSERT_TRUE(ok->save());
  EXPECT_FALSE(fs::exists(d.path / "cache/file-index.bin"));
}

TEST_F(FileIndexDisk, ListingErrorOnThePlaceKeepsTheOldTree) {
  TempDir d;
  d.file("a.txt");
  d.file("sub/b.txt");
  // Atomic because the test thread sets it while scan threads may read it.
  std::atomic<bool> broken{false};
  IndexOptions o;
  o.lister = [&](const std::string& place, const std::string& rel) -> Res<std::vector<fsops::FolderEntry>> {
    if (broken) return fail("Input/output error (os error 5)");
    return fsops::list_folder_beneath(place, rel);
  };
  auto index = FileIndex::create(std::nullopt, o);
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  auto key = index->snapshot()->places[0].key;
  broken = true;
  // Without a list of folders the whole place is scanned again.
  index->apply_changes(key, std::nullopt);
  index->wait_scans();
  auto st = index->status();
  // The failed listing changes neither the tree nor its generation. An error says nothing about
  // what is on the disk, so it must not be taken for an empty folder.
  EXPECT_EQ(st[0].files, 2u);
  EXPECT_EQ(st[0].generation, 2u);
  // A vanished place folder empties the tree.
  broken = false;
  fs::remove_all(d.path);
  index->apply_changes(key, std::nullopt);
  index->wait_scans();
  st = index->status();
  // A place folder that is gone is a real finding, unlike the error above: the files go, the
  // generation steps to 3 and the place still counts as ready.
  EXPECT_EQ(st[0].files, 0u);
  EXPECT_TRUE(st[0].ready);
  EXPECT_EQ(st[0].generation, 3u);
  fs::create_directories(d.path);
}

// A file the program writes while a scan of its place runs stays in the index: the scan read the
// folder before the file came, and its result must not take the change back.
TEST_F(FileIndexDisk, AChangeWhileTheScanRunsOutlivesTheScansResult) {
  for (bool first_scan : {true, false}) {
    TempDir d;
    d.file("sub/a.txt");
    // In the first round the very first scan is held. In the second round the flag stays down
    // until that scan is over and is raised just before the rescan.
    std::atomic<bool> hold{first_scan};
    std::latch listed(1), release(1);
    IndexOptions o;
    o.lister = [&](const std::string& place, const std::string& rel) {
      // The folder is read before the wait, so the held result is already out of date when b.txt
      // appears. Listings made after the held one see the file.
      auto r = fsops::list_folder_beneath(place, rel);
      if (rel == "sub" && hold.exchange(false)) {
        listed.count_down();
        release.wait();
      }
      return r;
    };
    auto index = FileIndex::create(std::nullopt, o);
    index->sync_roots(one_root(d.path));
    if (!first_scan) {
      index->wait_scans();
      hold = true;
      index->apply_changes(index->snapshot()->places[0].key, std::nullopt);  // a rescan
    }
    listed.wait();
    d.file("sub/b.txt");
    // Has to come while the scan is still held. Only then is the change one that the scan's older
    // result could undo.
    index->refresh_paths({d.path / "sub/b.txt"});
    release.count_down();
    index->wait_scans();
    EXPECT_TRUE(index->stat("r", "sub/a.txt")) << first_scan;
    EXPECT_TRUE(index->stat("r", "sub/b.txt")) << first_scan;
  }
}

// Between a scan's result going in and the changes made during the scan being read again, the
// tree lacks the program's own write: a scan of the folder meanwhile is answered from disk.
TEST_F(FileIndexDisk, AWriteDuringAScanIsNotAnsweredFromMemoryBeforeItIsReadAgain) {
  TempDir d;
  const auto tester = std::this_thread::get_id();
  // Counts listings made by index threads only. The place is empty at first, so the scan needs a
  // single read and the second one can only be the repeat for the reported change.
  std::atomic<int> scan_reads{0};
  std::latch listed(1), written(1), rereading(1), release(1);
  IndexOptions o;
  o.processors = 1;
  o.lister = [&](const std::string& place, const std::string& rel) {
    auto r = fsops::list_folder_beneath(place, rel);
    if (std::this_thread::get_id() != tester) {
      int n = ++scan_reads;
      if (n == 1) {  // the scan has read the empty place
        listed.count_down();
        written.wait();
      } else if (n == 2) {  // the change is being read again
        rereading.count_down();
        release.wait();
      }
    }
    return r;
  };
  auto index = FileIndex::create(std::nullopt, o);
  index->sync_roots(one_root(d.path));
  listed.wait();
  d.file("neu.txt");
  index->refresh_paths({d.path / "neu.txt"});
  written.count_down();
  rereading.wait();
  auto watched = [](const std::string&) { return true; };
  auto meanwhile = index->entries_below("r", "", std::nullopt, watched);
  // The streamed message is evaluated only when the expectation fails, and in that case
  // `meanwhile` holds a value to take the size of.
  EXPECT_FALSE(meanwhile) << meanwhile->size() << " entries from memory";
  release.count_down();
  index->wait_scans();
  auto after = index->entries_below("r", "", std::nullopt, watched);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].rel, "neu.txt");
}

// Where the file system keeps no birth time, a folder moved in over another of the same name
// (by another program) is still told apart, by its inode, and read anew.
TEST_F(FileIndexDisk, AFolderReplacedWithoutBirthTimesIsReadAnew) {
  TempDir d;
  d.file("Angebote/alt/altedatei.txt");
  d.file("Angebote-neu/neu/neuedatei.txt");
  IndexOptions o;
  // Imitates a file system without birth times by clearing them in each listing, which leaves the
  // inode to tell the folders apart.
  o.lister = [](const std::string& place, const std::string& rel) -> Res<std::vector<fsops::FolderEntry>> {
    auto listed = fsops::list_folder_beneath(place, rel);
    if (listed)
      for (auto& e : *listed) e.created_ms = 0;
    return listed;
  };
  auto index = FileIndex::create(std::nullopt, o);
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  auto key = index->snapshot()->places[0].key;
  // The name "Angebote" is there before and after, but belongs to another folder. An index that
  // compared names alone would keep the old child "alt".
  const std::string mv = "mv '" + (d.path / "Angebote").string() + "' '" + (d.path / "weg").string() +
                         "' && mv '" + (d.path / "Angebote-neu").string() + "' '" +
                         (d.path / "Angebote").string() + "'";
  ASSERT_EQ(std::system(mv.c_str()), 0);
  // Only the place folder is named as changed. Reading "Angebote" again has to follow from
  // noticing that its identity is different.
  index->apply_changes(key, std::vector<std::string>{""});
  index->wait_scans();
  auto page = index->list_page("r", "Angebote", SortKey::kName, false, 0, 100);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].name, "neu");
}

// Another process swaps a folder of the place for a link to an outside folder between the
// index's check and its listing: the listing must not show the outside names.
TEST_F(FileIndexDisk, AFolderSwappedForALinkOutsideIsNotReadThrough) {
  TempDir d, outside;
  d.file("d/plan.txt");
  outside.file("geheim.txt");
  outside.file("tief/geheim2.txt");
  bool swap = false;
  IndexOptions o;
  o.lister = [&, own = folder_lister(fsops::listing_attributes)](const std::string& place,
                                                                 const std::string& rel) {
    // The swap happens in the call that is about to list "d", after the index has decided to read
    // it. Clearing the flag first makes it happen once.
    if (swap && rel == "d") {
      swap = false;
      fs::rename(d.path / "d", d.path / "d.alt");
      fs::create_symlink(outside.path, d.path / "d");
    }
    return own(place, rel);
  };
  auto index = FileIndex::create(std::nullopt, o);
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  auto key = index->snapshot()->places[0].key;
  swap = true;
  index->apply_changes(key, std::vector<std::string>{"d"});
  index->wait_scans();
  // Shows that the swapped folder was really listed. Without this, finding no "geheim" below would
  // prove nothing.
  EXPECT_FALSE(swap);
  EXPECT_EQ(index->search("geheim", {}, 10).total, 0u);
}

TEST_F(FileIndexDisk, RefreshPathsFollowsOwnChanges) {
  TempDir d;
  d.file("docs/a.txt");
  d.file("docs/old/x.txt");
  auto index = FileIndex::create(std::nullopt);
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  std::vector<std::string> changed;
  // Registered after the first scan, so its start and end announcements are not counted.
  index->set_on_change([&](const std::string& id) { changed.push_back(id); });
  uint64_t gen = index->status()[0].generation;

  // Puts a sorted order for "docs" into the cache. The page asked for after the refresh must not
  // be served from it.
  ASSERT_EQ(index->list_page("r", "docs", SortKey::kName, false, 0, 100)->total, 2u);  // cached order
  d.file("docs/B.txt");
  fs::remove_all(d.path / "docs/old");
  // Three paths in one call: a new file, a file whose parent folder is gone too, and the place
  // itself. Together they make one generation step and one announcement.
  index->refresh_paths({d.path / "docs/B.txt", d.path / "docs/old/x.txt", d.path});
  auto page = index->list_page("r", "docs", SortKey::kName, false, 0, 100);
  ASSERT_TRUE(page);
  std::vector<std::string> names;
  for (const auto& e : page->items) names.push_back(e.name);
  // Name order ignores case; by bytes 'B' (66) would come before 'a' (97).
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "B.txt"}));
  EXPECT_EQ(page->generation, gen + 1);
  EXPECT_EQ(changed, std::vector<std::string>{"r"});

  // Nothing changed on disk: no generation step, no announcement.
  index->refresh_paths({d.path / "docs/a.txt"});
  EXPECT_EQ(index->status()[0].generation, gen + 1);
  EXPECT_EQ(changed.size(), 1u);
}

TEST_F(FileIndexDisk, OnDemandLoadOfAnExcludedFolder) {
  TempDir d;
  d.file("node_modules/lib/a.js");
  d.file("node_modules/b.js");
  auto index = FileIndex::create(std::nullopt);
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  EXPECT_EQ(index->stat("r", "node_modules")->count, 0u);
  uint64_t gen = index->status()[0].generation;
  EXPECT_TRUE(index->load_folder("r", "node_modules"));
  // The count covers direct children, lib and b.js, not what lies deeper.
  EXPECT_EQ(index->stat("r", "node_modules")->count, 2u);
  EXPECT_EQ(index->status()[0].generation, gen + 1);
  // False means that nothing was loaded: the folder has been read by now, and the root below was
  // already read by the scan.
  EXPECT_FALSE(index->load_folder("r", "node_modules"));
  EXPECT_FALSE(index->load_folder("r", ""));
  // Below an excluded folder everything stays excluded: lib is listed, not read.
  EXPECT_EQ(index->stat("r", "node_modules/lib")->count, 0u);
  EXPECT_TRUE(index->dirty());
}

TEST_F(FileIndexDisk, CloudFolderTurningLocalGetsNoTwinNodes) {
  TempDir d;
  d.file("cloud/a.txt");
  d.file("cloud/sub/b.txt");
  std::atomic<bool> online{true};
  IndexOptions o;
  o.attribute_source = [&](const fs::path& p, const platform::fs::FileMeta& m) {
    uint32_t a = m.attributes;
    // Makes the folder look like one kept online, without needing extended attributes on the
    // test's file system.
    if (online && p.filename() == "cloud") a |= kAttrRecallOnOpen;
    return a;
  };
  auto index = FileIndex::create(std::nullopt, o);
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  auto key = index->snapshot()->places[0].key;
  EXPECT_EQ(index->stat("r", "cloud")->count, 0u);  // scans never enter recall-on-open folders
  // Naming the folder explicitly reads it although scans pass it by. The count is right without
  // wait_scans, so this form has done its work when it returns.
  index->apply_changes(key, std::vector<std::string>{"cloud"});
  EXPECT_EQ(index->stat("r", "cloud")->count, 2u);
  online = false;
  index->apply_changes(key, std::vector<std::string>{""});
  // The folder now counts as local and may be read through its parent, but its two children are
  // already there. Adding them again would give 4.
  EXPECT_EQ(index->stat("r", "cloud")->count, 2u);
  EXPECT_TRUE(index->stat("r", "cloud/sub/b.txt"));
}

TEST_F(FileIndexDisk, RescanReportsNewFilesUnderTheNearestRoot) {
  TempDir d;
  d.file("P/old.txt");
  auto list = std::make_shared<fsops::RootList>();
  // One place serves two roots, "company" at the top and "proj" at its folder P, so a file in P
  // lies under both.
  list->places.push_back({d.path.string(), d.path.string(), {"company", "proj"}});
  list->locations["company"] = {d.path.string(), "", d.path.string()};
  list->locations["proj"] = {d.path.string(), "P", (d.path / "P").string()};
  auto index = FileIndex::create(std::nullopt);
  std::vector<std::pair<std::string, std::vector<std::string>>> added;
  index->set_on_added(
      [&](const std::string& id, const std::vector<std::string>& rels) { added.emplace_back(id, rels); });
  index->sync_roots(list);
  index->wait_scans();
  EXPECT_TRUE(added.empty());  // a first scan reports nothing
  d.file("P/new.txt");
  d.file("P/OLD.TXT.bak");
  d.file("top.txt");
  d.file("P/tool.exe");
  // A rename that changes only the case is not a new file and must be missing from the report, as
  // must tool.exe.
  fs::rename(d.path / "P/old.txt", d.path / "P/Old.txt");
  index->apply_changes(d.path.string(), std::nullopt);
  index->wait_scans();
  std::map<std::string, std::vector<std::string>> by_root(added.begin(), added.end());
  // Each file is reported once, to the innermost root that contains it and relative to that root:
  // P/new.txt goes to "proj" as "new.txt" and not to "company".
  EXPECT_EQ(by_root["company"], std::vector<std::string>{"top.txt"});
  auto proj = by_root["proj"];
  std::sort(proj.begin(), proj.end());
  EXPECT_EQ(proj, (std::vector<std::string>{"OLD.TXT.bak", "new.txt"}));
}

TEST_F(FileIndexDisk, ScopeChangeRescansOnlyChangedPlaces) {
  TempDir d;
  d.file("node_modules/lib/a.js");
  d.file("node_modules/other/b.js");
  auto index = FileIndex::create(std::nullopt);
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  index->set_scopes({{"r", {{"node_modules/lib"}, {}}}});
  index->wait_scans();
  // Generation 1 for the new tree, 2 after the first scan, 3 after the rescan that the new scope
  // causes. Setting the same scope again below must leave it at 3.
  EXPECT_EQ(index->status()[0].generation, 3u);
  EXPECT_TRUE(index->stat("r", "node_modules/lib/a.js"));
  EXPECT_EQ(index->stat("r", "node_modules/other")->count, 0u);
  index->set_scopes({{"r", {{"node_modules/lib"}, {}}}});
  index->wait_scans();
  EXPECT_EQ(index->status()[0].generation, 3u);
}

TEST(ContentScope, NearestRootFilterAndTies) {
  auto index = FileIndex::create(std::nullopt);
  auto list = std::make_shared<fsops::RootList>();
  list->places.push_back({"/p", "/p", {"root:company", "proj", "alias"}});
  list->locations["root:company"] = {"/p", "", "/p"};
  list->locations["proj"] = {"/p", "Projekte/A", "/p/Projekte/A"};
  list->locations["alias"] = {"/p", "Projekte/A", "/p/Projekte/A"};
  RootTree t = testing::tree_of({"Projekte/", "Projekte/A/", "Projekte/A/x.pdf", "tool.EXE", "online.pdf",
                                 "node_modules/", "node_modules/y.txt", "Projekte/A/b.txt"});
  t.nodes[*t.find(0, "online.pdf")].attributes = kAttrRecallOnDataAccess;
  t.nodes[*t.find(0, "node_modules")].excluded = 3;
  index->put_tree("/p", std::move(t));
  index->sync_roots(list);
  using Hit = std::optional<std::pair<std::string, std::string>>;
  // "proj" and "alias" both point at Projekte/A, nearer than "root:company". The tie goes to
  // "alias", first in the alphabet although last in the place's list.
  EXPECT_EQ(index->content_scope("/p", "Projekte/A/x.pdf", {}), Hit({"alias", "x.pdf"}));
  // With a filter only the roots named in it are considered, so a more distant root can win and
  // the path is then relative to that one.
  EXPECT_EQ(index->content_scope("/p", "Projekte/A/x.pdf", {"root:company"}),
            Hit({"root:company", "Projekte/A/x.pdf"}));
  EXPECT_EQ(index->content_scope("/p", "Projekte/A", {"proj"}), std::nullopt);
  EXPECT_EQ(index->content_scope("/q", "x", {}), std::nullopt);
  // The callback rejects only .txt names. That tool.EXE and online.pdf are missing too is the
  // index's own doing: the first by its type, the second because reading its data would recall it.
  auto candidates =
      index->content_candidates([](std::string_view name, uint64_t) { return !name.ends_with(".txt"); });
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].rel, "Projekte/A/x.pdf");
}

// A missing page and an empty one both give an empty list, so a test that cares about the
// difference has to check the page itself.
std::vector<std::string> page_names(const std::optional<IndexPage>& page) {
  std::vector<std::string> names;
  if (page)
    for (const auto& e : page->items) names.push_back(e.name);
  return names;
}

// An index whose one root "r" is served by `tree` (installed after the scan of the empty folder).
std::shared_ptr<FileIndex> index_with(const TempDir& d, RootTree tree) {
  auto index = FileIndex::create(std::nullopt);
  index->sync_roots(one_root(d.path));
  // Has to finish before put_tree, or the result of scanning the empty folder could replace the
  // hand-built tree.
  index->wait_scans();
  tree.path = d.path.string();
  index->put_tree(d.path.string(), std::move(tree));
  return index;
}

TEST(ListPage, SortKeysBothWaysFoldersFirst) {
  TempDir d;
  RootTree t = RootTree::make("", nullptr);
  struct Item {
    const char* path;
    uint64_t size, modified;
  };
  for (auto [path, size, modified] :
       {Item{"Alt/", 1, 5}, Item{"neu/", 7, 1}, Item{".profile", 4, 30}, Item{"a.doc", 2, 10},
        Item{"b.docx", 9, 10}, Item{"c.tar.gz", 1, 20}, Item{"readme", 3, 40}, Item{"x.", 5, 0}})
    t.nodes[testing::add_path(t, path, size)].modified_ms = modified;
  auto index = index_with(d, std::move(t));
  using V = std::vector<std::string>;
  // Descending order reverses folders and files separately, so folders stay in front. Ties fall
  // back to the name and turn with it: a.doc and b.docx share the time 10 and swap places. Folder
  // sizes do not count, since neu (7) and Alt (1) keep name order under kSize. For kType only the
  // text after the last dot matters: "readme" and "x." have none and come first, c.tar.gz sorts as
  // gz and .profile as profile.
  const std::tuple<SortKey, bool, V> cases[] = {
      {SortKey::kName, false, {"Alt", "neu", ".profile", "a.doc", "b.docx", "c.tar.gz", "readme", "x."}},
      {SortKey::kName, true, {"neu", "Alt", "x.", "readme", "c.tar.gz", "b.docx", "a.doc", ".profile"}},
      {SortKey::kModified, false, {"neu", "Alt", "x.", "a.doc", "b.docx", "c.tar.gz", ".profile", "readme"}},
      {SortKey::kModified, true, {"Alt", "neu", "readme", ".profile", "c.tar.gz", "b.docx", "a.doc", "x."}},
      {SortKey::kSize, false, {"Alt", "neu", "c.tar.gz", "a.doc", "readme", ".profile", "x.", "b.docx"}},
      {SortKey::kSize, true, {"neu", "Alt", "b.docx", "x.", ".profile", "readme", "a.doc", "c.tar.gz"}},
      {SortKey::kType, false, {"Alt", "neu", "readme", "x.", "a.doc", "b.docx", "c.tar.gz", ".profile"}},
      {SortKey::kType, true, {"neu", "Alt", ".profile", "c.tar.gz", "b.docx", "a.doc", "x.", "readme"}},
  };
  for (const auto& [sort, desc, want] : cases)
    EXPECT_EQ(page_names(index->list_page("r", "", sort, desc, 0, 100)), want)
        << static_cast<int>(sort) << " " << desc;
  // Offset 6 of 8 entries leaves two, although five are asked for; the total still covers the
  // whole folder.
  auto page = index->list_page("r", "", SortKey::kSize, true, 6, 5);
  EXPECT_EQ(page->total, 8u);
  EXPECT_EQ(page_names(page), (V{"a.doc", "c.tar.gz"}));
  // Offset plus limit wraps around here: (2^64 - 2) + 5 becomes 3. An end computed that way must
  // not lead to entries or to a read out of range.
  EXPECT_EQ(page_names(index->list_page("r", "", SortKey::kName, false, UINT64_MAX - 1, 5)), V{});
}

TEST(ListPage, CacheHoldsAtMost33Orders) {
  TempDir d;
  RootTree t = RootTree::make("", nullptr);
  for (int i = 0; i < 30; ++i) testing::add_path(t, "f" + std::to_string(i) + "/");
  auto index = index_with(d, std::move(t));
  // Four keys in two directions give 8 orders for the root folder; the 25 subfolders listed next
  // bring the cache to 33.
  for (int sort = 0; sort < 4; ++sort)
    for (bool desc : {false, true}) index->list_page("r", "", static_cast<SortKey>(sort), desc, 0, 1);
  for (int i = 0; i < 25; ++i) index->list_page("r", "f" + std::to_string(i), SortKey::kName, false, 0, 1);
  EXPECT_EQ(index->cached_orders(), 33u);
  index->list_page("r", "f25", SortKey::kName, false, 0, 1);  // the 34th order empties the cache first
  EXPECT_EQ(index->cached_orders(), 1u);
  // The same request again finds its order in the cache and adds none.
  index->list_page("r", "f25", SortKey::kName, false, 0, 1);
  EXPECT_EQ(index->cached_orders(), 1u);
}

// A new tree starts at generation 1 again: the orders cached for the dropped tree of the same
// place must not serve it.
TEST_F(FileIndexDisk, RootRemovedAndAddedAgainListsTheNewTree) {
  TempDir d;
  for (int i = 0; i < 20; ++i) d.file("f" + std::to_string(i) + ".txt");
  auto index = FileIndex::create(std::nullopt);
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  ASSERT_EQ(index->list_page("r", "", SortKey::kSize, false, 0, 100)->total, 20u);
  // An empty list removes the place and its tree. Adding the same folder again later creates a new
  // tree under the same key.
  index->sync_roots(std::make_shared<fsops::RootList>());
  for (int i = 0; i < 20; ++i) fs::remove(d.path / ("f" + std::to_string(i) + ".txt"));
  d.file("neu.txt");
  index->sync_roots(one_root(d.path));
  index->wait_scans();
  auto page = index->list_page("r", "", SortKey::kSize, false, 0, 100);
  ASSERT_TRUE(page);
  EXPECT_EQ(page_names(page), std::vector<std::string>{"neu.txt"});
  EXPECT_EQ(page->total, 1u);
}

TEST(FolderTimes, StoredZeroIsNotStale) {
  // A stored time of 0 means that none was recorded, so there is nothing to compare with and the
  // folder does not count as changed.
  EXPECT_FALSE(folder_time_changed(0, 1234));
  EXPECT_FALSE(folder_time_changed(1234, 1234));
  EXPECT_TRUE(folder_time_changed(1234, 1235));
}

TEST(BackgroundMode, LowestPriorityAndIdleIo) {
  int nice = 0;
  long io = 0;
  // Runs in a thread of its own because on Linux these priorities belong to a single thread; the
  // test runner keeps its normal ones.
  std::thread([&] {
    enter_background_mode();
    name_this_thread("tolvenar-index-save");
    // getpriority and ioprio_get take the kernel's thread id here. The process id would name the
    // main thread instead.
    pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    io = ::syscall(SYS_ioprio_get, 1, tid);
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    // Linux keeps at most 15 characters of a thread name, so "tolvenar-index-save" is expected to
    // be cut after the second hyphen.
    EXPECT_STREQ(name, "tolvenar-index-");
  }).join();
  EXPECT_EQ(nice, 19);
  // The I/O priority keeps its class in the bits from 13 up, and class 3 is idle: the thread gets
  // the disk when no one else wants it.
  EXPECT_EQ(io >> 13, 3);
}

}  // namespace
}  // namespace tolvenar::index
