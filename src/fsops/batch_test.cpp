/*
 * Runs batches of file operations, given as JSON, through files_apply on a real temporary folder
 * tree and compares the JSON answers, the disk, the trash index and the log lines with what is
 * expected. The fixture wires the batch code to a clock that tests set by hand, an in-memory
 * environment, a fixed mount table and hooks that merely record their calls, so a result does not
 * hang on the machine's own trash or time. Tests call run(), which turns "@" into the base folder
 * on the way in and back on the way out, and several calls in one test share the same trash index
 * and disk state. Later tests change the clock, the time zone or the trash folder between two runs
 * to check that an index entry still finds its own item and leaves a different one alone. Some
 * tests also use cp, trash-put or the immutable file flag, and two of them skip themselves where
 * the tool or the right to set the flag is absent.
 */
#include "fsops/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "fsops/commands.h"
#include "platform/fs/testing.h"
#include "transfers/transfers.h"

namespace tolvenar::fsops {
namespace {

namespace fs = std::filesystem;
namespace json = skarnel::json;
using platform::fs::testing::put;
using platform::fs::testing::slurp;
using platform::fs::testing::TempDir;

SyncRoot sync_root(std::string path) {
  SyncRoot r;
  r.kind = "onedrive";
  r.path = std::move(path);
  return r;
}

// Wall time stands still until a test assigns wall_ms, and the steady clock answers its epoch on
// every call, so no steady-clock interval ever elapses. The start value ends in half a second,
// which shows where milliseconds are kept and where they are cut to seconds.
class FakeClock : public Clock {
 public:
  int64_t now_unix_ms() const override { return wall_ms; }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
  int64_t wall_ms = 1'700'000'000'500;
};

// Roots "r" (base/root), "root:company" (base/company) and "s" (base/od/Team/Storage, inside the
// sync folder base/od); a USB stick at base/usb holding root "u". The trash of base/home.
class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests switch to German and do not switch back, so every test sets its starting
    // language here.
    set_locale("en");
    // The canonical form has no symlinks in it. run() finds the base folder in results by plain
    // text, so base_ must be spelled the way resolved paths are.
    base_ = fs::canonical(tmp_.path).string();
    for (auto d : {"root", "company", "od/Team/Storage", "usb", "home"})
      fs::create_directories(base_ + "/" + d);
    roots_.replace({{"r", base_ + "/root"},
                    {"root:company", base_ + "/company"},
                    {"s", base_ + "/od/Team/Storage"},
                    {"u", base_ + "/usb"}},
                   {});
    // The base folder and the stick are separate mounts here though they share one real file
    // system. Files under base/root thus go to the trash of base/home, while base/usb counts as a
    // removable drive, for which the tests expect no trash.
    auto table = std::make_shared<const platform::mounts::MountTable>(std::vector<platform::mounts::Mount>{
        mount("/", platform::mounts::MountKind::kFixed), mount(base_, platform::mounts::MountKind::kFixed),
        mount(base_ + "/usb", platform::mounts::MountKind::kRemovable)});
    // The trash takes its folder, user id, mounts and time from this config. With data_home at
    // base/home the items land in base/home/Trash, not in the trash of the user who runs the
    // tests.
    platform::trash::TrashConfig c;
    c.data_home = base_ + "/home";
    c.uid = static_cast<uint32_t>(::getuid());
    c.mounts = [table] { return table; };
    // Whole seconds: 1'700'000'000'500 ms becomes 1'700'000'000 s. The lambda reads clock_ when
    // called, so a test that moves wall_ms also moves the date of the next trashed item.
    c.now_seconds = [this] { return clock_.wall_ms / 1000; };
    services_.recycle =
        std::make_shared<RecycleBin>(std::make_shared<const platform::trash::SystemTrash>(std::move(c)));
    // Answers from env_ alone. A variable set in the shell that runs the tests has no effect, and
    // a name not in the map reads as unset, which differs from set but empty.
    services_.env = [this](const char* n) -> std::optional<std::string> {
      auto it = env_.find(n);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    services_.log = [this](std::string_view level, std::string_view msg) {
      log_.push_back(fmt::format("{} {}", level, msg));
    };
    // Only base/od counts as a sync folder by default. StorageAndSyncFolders puts its own list in
    // place of this one.
    services_.sync_folders =
        std::make_shared<SyncFolderList>([this] { return std::vector<SyncRoot>{sync_root(base_ + "/od")}; });
    // A plain pointer into the fixture: clock_ is declared before services_ and so is destroyed
    // after it.
    services_.clock = &clock_;
    hooks_.refresh_paths = [this](const std::vector<fs::path>& p) { refreshed_.push_back(p); };
    hooks_.update_watchers = [this](std::shared_ptr<const RootList>) { ++watcher_updates_; };
    // SetUp makes no base/data folder, so the index starts without a file and has no entries.
    trash_ = TrashIndex::load(base_ + "/data/trash-index.json");
  }
  static platform::mounts::Mount mount(std::string point, platform::mounts::MountKind kind) {
    platform::mounts::Mount m;
    m.mount_point = std::move(point);
    m.kind = kind;
    return m;
  }

  // Runs the ops (JSON array text with "@" standing for the base folder) and answers the results.
  std::string run(std::string ops) {
    // Each search starts again at the beginning, so the loop ends only because base_ itself holds
    // no "@". Every "@" in the text is replaced, which means ids and file names in a test cannot
    // contain one.
    for (size_t at; (at = ops.find('@')) != std::string::npos;) ops.replace(at, 1, base_);
    auto v = json::parse(ops);
    EXPECT_TRUE(v) << ops;
    auto list = json::read_list(*v, read_op);
    EXPECT_TRUE(list) << list.error();
    // One call is one batch: the limit on unconfirmed deletions, the folder syncs, the summary log
    // line and the refresh hook are all counted per run() call.
    auto results = files_apply(*list, roots_, *trash_, hooks_, services_);
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& r : results) write_json(w, r);
    w.end_array();
    // The reverse replacement, so that error texts carrying a path can be compared literally:
    // base_ + "/root/keep.txt already exists." comes out as "@/root/keep.txt already exists."
    for (size_t at; (at = out.find(base_)) != std::string::npos;) out.replace(at, base_.size(), "@");
    return out;
  }
  // Builds one trash operation. The extra text is pasted in just before the closing brace, so it
  // must bring its own leading comma: ,"confirmed":true gives
  // {"op":"trash","id":"t1","path":"@/root/d","members":[],"confirmed":true}. Nothing is escaped,
  // so id and path must already be valid inside a JSON string.
  static std::string trash_op(const std::string& id, const std::string& path, std::string_view extra = "") {
    return fmt::format(R"({{"op":"trash","id":"{}","path":"{}","members":[]{}}})", id, path, extra);
  }
  std::string home_trash() const { return base_ + "/home/Trash"; }
  // Restores the entry "a" (a file holding "a") to `a` and purges "b": nothing stays in the trash.
  void restore_a_and_purge_b(const std::string& a, const std::string& b, const std::string& what) {
    // The ids are fixed, so the caller must have trashed its two files as "a" and "b", with
    // nothing else in the trash. The checks that files, info and index are empty then prove that
    // both halves of each item went, and callers can use the same two ids in the next round.
    EXPECT_EQ(run(fmt::format(R"([{{"op":"restore","id":"a","to":"{}"}},{{"op":"purge","id":"b"}}])", a)),
              R"([{"ok":true},{"ok":true}])")
        << what;
    EXPECT_EQ(slurp(a), "a") << what;
    EXPECT_FALSE(fs::exists(b)) << what;
    EXPECT_TRUE(fs::is_empty(home_trash() + "/files")) << what;
    EXPECT_TRUE(fs::is_empty(home_trash() + "/info")) << what;
    EXPECT_TRUE(trash_->entries().empty()) << what;
  }

  // Declared first and therefore destroyed last, after the members that hold paths into the
  // folder.
  TempDir tmp_;
  std::string base_;
  Roots roots_;
  FakeClock clock_;
  BatchServices services_;
  IndexHooks hooks_;
  std::shared_ptr<TrashIndex> trash_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> log_;
  // One inner list per call of the hook, so the outer size tells how many times a test's batches
  // asked for a refresh.
  std::vector<std::vector<fs::path>> refreshed_;
  int watcher_updates_ = 0;
};

// With no operations both hooks still run exactly once, the refresh with an empty list, and no
// summary line is logged.
TEST_F(Batch, EmptyBatchStillRefreshes) {
  EXPECT_EQ(run("[]"), "[]");
  EXPECT_TRUE(log_.empty());
  ASSERT_EQ(refreshed_.size(), 1u);
  EXPECT_TRUE(refreshed_[0].empty());
  EXPECT_EQ(watcher_updates_, 1);
}

TEST_F(Batch, MainPathsWithStampTouchedPathsAndLog) {
  put(base_ + "/root/a.txt", "hello");
  std::string got = run(
      R"([{"op":"mkdir","path":"@/root/d"},{"op":"mkdir","path":"@/root/d/e"},{"op":"copy","from":"@/root/a.txt","to":"@/root/b.txt"},
      {"op":"move","from":"@/root/b.txt","to":"@/root/d/b.txt"},)" +
      trash_op("t1", "@/root/d", R"(,"confirmed":true)") + "," +
      R"({"op":"restore","id":"t1","to":"@/root/D"},{"op":"purge","id":"unknown"}])");
  // The size 5 is the length of "hello". The modification time after it varies from run to run,
  // which is why only the start and the end of the answer are compared. The end holds the four
  // results after the copy: move, trash, restore and purge, and the purge of an id nobody knows
  // counts as success.
  EXPECT_TRUE(got.starts_with(R"([{"ok":true},{"ok":true},{"ok":true,"stamp":{"size":5,"mtimeMs":)")) << got;
  EXPECT_TRUE(got.ends_with(R"(},{"ok":true},{"ok":true},{"ok":true},{"ok":true}])")) << got;
  EXPECT_EQ(slurp(base_ + "/root/D/b.txt"), "hello");
  EXPECT_TRUE(trash_->entries().empty());
  ASSERT_EQ(refreshed_.size(), 1u);
  // Paths appear in the order of the operations, duplicates included: b.txt stands there once as
  // the copy's target and once as the move's source. The copy's source a.txt is not listed as it
  // did not change, and the purge adds nothing.
  std::vector<fs::path> want = {base_ + "/root/d",     base_ + "/root/d/e",     base_ + "/root/b.txt",
                                base_ + "/root/b.txt", base_ + "/root/d/b.txt", base_ + "/root/d",
                                base_ + "/root/D"};
  EXPECT_EQ(refreshed_[0], want);
  // The summary counts trashed items, purges, moves and refused deletions. The purge of the
  // unknown id is counted too, while the new folders, the copy and the restore have no place in
  // the line.
  EXPECT_EQ(
      log_,
      std::vector<std::string>{
          "info [ablage] Papierkorb 1 (davon 1 Ordner), endgültig gelöscht 1, verschoben 1, abgelehnt 0; "
          "Bereich r"});
}

// A folder that copies wrote into is synced once per batch, not once per file; a move or a
// deletion in the batch comes after the earlier copies' names are synced.
TEST_F(Batch, CopiesSyncEachFolderOnceAndBeforeAMoveOrADeletion) {
  put(base_ + "/root/a.txt", "a");
  put(base_ + "/root/m.txt", "m");
  // Writes count copy operations with file names from, from + 1 and so on. Every operation ends in
  // a comma, the last one too, so pieces can be joined freely and the loop below cuts the final
  // comma.
  const auto copies = [](const std::string& folder, int from, int count) {
    std::string ops;
    for (int i = from; i < from + count; ++i)
      ops += R"({"op":"copy","from":"@/root/a.txt","to":"@/root/)" + folder + "/" + std::to_string(i) +
             R"(.txt"},)";
    return ops;
  };
  // In the first case 40 copies into d and 2 into e need one sync per folder, 2 together. In the
  // second, d is synced before the move because of 40.txt and 41.txt and once more at the end
  // because of 42.txt, again 2. In the third the deletion splits the copies 43.txt and 44.txt in
  // the same way.
  struct Case {
    std::string ops;
    uint64_t syncs;
  } cases[] = {
      {copies("d", 0, 40) + copies("e", 0, 2), 2},
      {copies("d", 40, 2) + R"({"op":"move","from":"@/root/m.txt","to":"@/root/e/m.txt"},)" +
           copies("d", 42, 1),
       2},
      {copies("d", 43, 1) + trash_op("t9", "@/root/e/m.txt", "") + "," + copies("d", 44, 1), 2},
  };
  run(R"([{"op":"mkdir","path":"@/root/d"},{"op":"mkdir","path":"@/root/e"}])");
  for (auto& c : cases) {
    c.ops.pop_back();
    // The counter keeps running across batches, so only its growth during this batch is compared.
    const uint64_t before = transfers::folder_syncs();
    const std::string got = run("[" + c.ops + "]");
    EXPECT_EQ(got.find(R"("ok":false)"), std::string::npos) << got;
    EXPECT_EQ(transfers::folder_syncs() - before, c.syncs) << c.ops;
  }
  EXPECT_EQ(slurp(base_ + "/root/d/44.txt"), "a");
  // The numbers 0 to 44 were each used once across the three cases: 40 + 2 + 1 + 1 + 1 = 45 files.
  EXPECT_EQ(std::distance(fs::directory_iterator(base_ + "/root/d"), fs::directory_iterator()), 45);
}

// Names that are not valid UTF-8 reach the page as shown (U+FFFD): its renames, moves, deletions
// and reads find the entry by that name and keep its bytes; a shown name two entries share finds
// neither.
TEST_F(Batch, ANameThatIsNotUtf8IsFoundByHowItIsShown) {
  const std::string root = base_ + "/root/";
  // The byte 0xff cannot occur in UTF-8. The C++ hex escape ends at the dot because that is not a
  // hex digit; a name going on with a letter from a to f would be swallowed into it.
  put(root + "kaputt\xff.txt", "k");
  put(root + "zwei\xfe.txt", "1");
  put(root + "zwei\xfd.txt", "2");
  put(root + "Ordner\xc3/innen.txt", "i");
  put(root + "mit\xff.txt", "m");
  put(root + "weg\xff.txt", "w");
  fs::create_directories(root + "Ziel");
  auto read = files_read(roots_, root + "kaputt\uFFFD.txt", false);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "k");
  const std::string got = run(R"([{"op":"move","from":"@/root/kaputt\uFFFD.txt","to":"@/root/heil.txt"},
      {"op":"move","from":"@/root/Ordner\uFFFD/innen.txt","to":"@/root/Ordner\uFFFD/neu.txt"},
      {"op":"move","from":"@/root/mit\uFFFD.txt","to":"@/root/Ziel/mit\uFFFD.txt"},)" +
                              trash_op("t1", "@/root/weg\uFFFD.txt") + "," +
                              R"({"op":"move","from":"@/root/zwei\uFFFD.txt","to":"@/root/eins.txt"}])");
  EXPECT_TRUE(got.starts_with(R"([{"ok":true},{"ok":true},{"ok":true},{"ok":true},{"ok":false)")) << got;
  EXPECT_EQ(slurp(root + "heil.txt"), "k");
  EXPECT_EQ(slurp(root + "Ordner\xc3/neu.txt"), "i");
  // The target was given with U+FFFD as well, yet the moved file has its original byte 0xff: a
  // move that keeps the shown name must not write the replacement character to disk.
  EXPECT_EQ(slurp(root + "Ziel/mit\xff.txt"), "m");
  EXPECT_FALSE(fs::exists(root + "weg\xff.txt"));
  // Both names are shown alike, so picking one would be a guess. The move fails and neither file
  // is touched.
  EXPECT_TRUE(fs::exists(root + "zwei\xfe.txt") && fs::exists(root + "zwei\xfd.txt"));
  EXPECT_FALSE(fs::exists(root + "eins.txt"));
}

// The limit is inclusive: 20 unconfirmed deletions pass and the 21st turns all of them down.
TEST_F(Batch, LargeBatchesNeedConfirmation) {
  for (int i = 0; i < 22; ++i) put(base_ + "/root/f" + std::to_string(i), "x");
  std::string ops = "[";
  for (int i = 0; i < 20; ++i) ops += trash_op("t" + std::to_string(i), "@/root/f" + std::to_string(i)) + ",";
  // The cut drops the comma after the last operation, which JSON does not allow before the closing
  // bracket.
  EXPECT_EQ(run(ops.substr(0, ops.size() - 1) + "]").find("false"), std::string::npos);
  EXPECT_EQ(trash_->entries().size(), 20u);

  // 21 unconfirmed: all refused; confirmed ones, other kinds and a gone path go on.
  ops = "[";
  // Trash and purge count together: 11 + 10 = 21, one over the limit. Item g names a path that
  // does not exist and is not counted, otherwise it would be refused along with the others.
  for (int i = 0; i < 11; ++i) ops += trash_op("u" + std::to_string(i), "@/root/f20") + ",";
  for (int i = 0; i < 10; ++i) ops += R"({"op":"purge","id":"t)" + std::to_string(i) + R"("},)";
  ops += trash_op("c", "@/root/f21", R"(,"confirmed":true)") + ",";
  ops += trash_op("g", "@/root/gone") + R"(,{"op":"mkdir","path":"@/root/m"}])";
  std::string got = run(ops);
  const std::string refused =
      R"({"ok":false,"error":"More than 20 items are only deleted after confirmation."})";
  std::string want = "[";
  for (int i = 0; i < 21; ++i) want += refused + ",";
  EXPECT_EQ(got, want + R"({"ok":true},{"ok":true},{"ok":true}])");
  EXPECT_TRUE(trash_->lookup("c"));
  EXPECT_FALSE(trash_->lookup("g"));  // gone: nothing recorded
  EXPECT_TRUE(fs::exists(base_ + "/root/f20"));
  // The 21 refusals share one warning, which follows the summary line of the batch.
  EXPECT_EQ(log_.back(),
            "warn [ablage] Löschen abgelehnt: More than 20 items are only deleted after confirmation.");
  // The 2 covers c and also g, which answered ok although there was nothing to move. The confirmed
  // deletion of c is carried out in the same batch that refuses 21 others.
  EXPECT_EQ(log_[log_.size() - 2],
            "info [ablage] Papierkorb 2 (davon 0 Ordner), endgültig gelöscht 0, verschoben 0, abgelehnt 21; "
            "Bereich r");
}

// A hidden file, a link to nowhere and a partial file each make a folder count as having content,
// so nothing that would vanish with it goes unasked. A dangling link is trashed as a link and its
// target is not followed.
TEST_F(Batch, FoldersWithContentAndWhatCounts) {
  fs::create_directories(base_ + "/root/empty");
  put(base_ + "/root/hidden/.x", "");
  fs::create_directories(base_ + "/root/linkonly");
  fs::create_symlink("/nowhere", base_ + "/root/linkonly/l");
  put(base_ + "/root/partonly/.a.tolvenar-part", "");
  fs::create_symlink(base_ + "/root/nothing", base_ + "/root/dangling");
  // The link points at itself, so looking up loop/x fails with the system's ELOOP, number 40 on
  // Linux. That is an error to report, unlike a path that is merely gone, which counts as deleted.
  fs::create_symlink("loop", base_ + "/root/loop");
  const std::string content =
      R"({"ok":false,"error":"Folders with content are only deleted after confirmation."})";
  EXPECT_EQ(run("[" + trash_op("e", "@/root/empty") + "," + trash_op("h", "@/root/hidden") + "," +
                trash_op("l", "@/root/linkonly") + "," + trash_op("p", "@/root/partonly") + "," +
                trash_op("d", "@/root/dangling") + "," + trash_op("x", "@/root/loop/x") + "]"),
            R"([{"ok":true},)" + content + "," + content + "," + content +
                R"x(,{"ok":true},{"ok":false,"error":"Too many levels of symbolic links (os error 40)"}])x");
  EXPECT_TRUE(fs::exists(home_trash() + "/files/empty"));
  EXPECT_TRUE(fs::is_symlink(home_trash() + "/files/dangling"));
  // The index keeps the full milliseconds of the clock, while the trash itself is given whole
  // seconds.
  EXPECT_EQ(trash_->lookup("e")->at, 1'700'000'000'500u);
}

TEST_F(Batch, PermanentOnlyWhereThereIsNoTrashAndBothFlagsAreSet) {
  put(base_ + "/usb/a", "a");
  put(base_ + "/root/b", "b");
  // The same answer comes back whichever of the two flags is absent, and the file stays on the
  // stick.
  const std::string none = R"({"ok":false,"error":"This drive has no recycle bin. Nothing was deleted."})";
  EXPECT_EQ(run("[" + trash_op("a", "@/usb/a", R"(,"permanent":true)") + "," +
                trash_op("a", "@/usb/a", R"(,"confirmed":true)") + "]"),
            "[" + none + "," + none + "]");
  EXPECT_TRUE(fs::exists(base_ + "/usb/a"));
  // With both flags the file on the stick is deleted for good and the answer says so with
  // "purged". The same flags on b change nothing, because its drive has a trash: it is moved there
  // and can be restored.
  EXPECT_EQ(run("[" + trash_op("a", "@/usb/a", R"(,"permanent":true,"confirmed":true)") + "," +
                trash_op("b", "@/root/b", R"(,"permanent":true,"confirmed":true)") + "]"),
            R"([{"ok":true,"purged":true},{"ok":true}])");
  EXPECT_FALSE(fs::exists(base_ + "/usb/a"));
  EXPECT_FALSE(trash_->lookup("a"));
  EXPECT_TRUE(trash_->lookup("b"));
  EXPECT_TRUE(fs::exists(home_trash() + "/files/b"));
  // The stick's file counts as purged, not as trashed. The areas are listed by sorted id, here r
  // before u although the operation on u came first.
  EXPECT_EQ(log_.back(),
            "info [ablage] Papierkorb 1 (davon 0 Ordner), endgültig gelöscht 1, verschoben 0, abgelehnt 0; "
            "Bereich r, u");
}

TEST_F(Batch, TheDeleteSwitch) {
  put(base_ + "/root/a", "a");
  // The switch is on for a value that is neither blank nor 0 once the spaces around it are
  // ignored. The lone byte 0xff, which is not valid UTF-8, reads as not set.
  struct Case {
    const char* value;  // nullptr: unset
    bool off;
  } cases[] = {{"1", true}, {"yes", true},  {"0", false},    {" 0 ", false},
               {"", false}, {" \t", false}, {"\xff", false}, {nullptr, false}};
  for (const auto& c : cases) {
    env_.clear();
    if (c.value) env_["TOLVENAR_NO_DISK_DELETE"] = c.value;
    EXPECT_EQ(disk_delete_disabled(services_.env).has_value(), c.off) << (c.value ? c.value : "unset");
  }
  env_["TOLVENAR_NO_DISK_DELETE"] = "1";
  // Three reasons to refuse compete here. The answers show their order: a path outside the storage
  // comes first, then the switch, and the limit does not show although 21 unconfirmed purges
  // exceed it.
  std::string ops = "[" + trash_op("o", "/etc/hostname") + "," + trash_op("a", "@/root/a");
  for (int i = 0; i < 21; ++i) ops += R"(,{"op":"purge","id":"p"})";
  std::string got = run(ops + "]");
  EXPECT_TRUE(got.starts_with(
      R"([{"ok":false,"error":"/etc/hostname is outside the storage location."},)"
      R"({"ok":false,"error":"Deleting on disk is switched off (TOLVENAR_NO_DISK_DELETE)."},)"
      R"({"ok":false,"error":"Deleting on disk is switched off (TOLVENAR_NO_DISK_DELETE)."},)"))
      << got;
  set_locale("de");
  EXPECT_EQ(*disk_delete_disabled(services_.env),
            "Löschen auf der Platte ist abgeschaltet (TOLVENAR_NO_DISK_DELETE).");
  // Refusals with different texts are in this batch, and the last log line holds the first of
  // them. It is English because the batch ran before the language was changed.
  EXPECT_EQ(log_.back(), "warn [ablage] Löschen abgelehnt: /etc/hostname is outside the storage location.");
  EXPECT_TRUE(fs::exists(base_ + "/root/a"));
}

TEST_F(Batch, StorageAndSyncFolders) {
  for (auto d : {"od/Team/Storage", "od/Plain/x", "root/sub", "root/OneDrive - Firma"})
    fs::create_directories(base_ + "/" + d);
  // Here od is a storage folder itself, so paths in it lie inside the storage, and two roots are
  // nested: s in od and inner in root. Nested roots may be moved within their surroundings,
  // top-level ones may not.
  roots_.replace({{"r", base_ + "/root"},
                  {"root:company", base_ + "/company"},
                  {"o", base_ + "/od"},
                  {"s", base_ + "/od/Team/Storage"},
                  {"inner", base_ + "/root/sub"}},
                 {});
  services_.sync_folders = std::make_shared<SyncFolderList>([this] {
    return std::vector<SyncRoot>{sync_root(base_ + "/od"), sync_root(base_ + "/root/OneDrive - Firma")};
  });
  const std::string not_moved = R"({"ok":false,"error":"Storage folders aren't moved."})";
  const std::string not_deleted = R"({"ok":false,"error":"Storage folders aren't deleted."})";
  // The order matters, as the operations build on each other. The first move would take a storage
  // folder out of the sync folder and is refused, the second keeps it inside and passes. Plain may
  // leave because it holds no storage folder. The last deletion takes sub2, which exists only
  // since the fifth move.
  EXPECT_EQ(run(R"([{"op":"move","from":"@/od/Team/Storage","to":"@/root/Storage"},
                    {"op":"move","from":"@/od/Team/Storage","to":"@/od/Storage"},
                    {"op":"move","from":"@/od/Plain","to":"@/root/Plain"},
                    {"op":"move","from":"@/od/Team","to":"@/od/Team2"},
                    {"op":"move","from":"@/root/sub","to":"@/root/sub2"},
                    {"op":"move","from":"@/company","to":"@/root/c"},
                    {"op":"move","from":"@/root","to":"@/root/x"},
                    {"op":"move","from":"@/root/OneDrive - Firma","to":"@/root/y"},)" +
                trash_op("a", "@/od") + "," + trash_op("b", "@/root") + "," +
                trash_op("c", "@/root/OneDrive - Firma") + "," + trash_op("d", "@/root/sub2") + "]"),
            R"([{"ok":false,"error":"Storage and OneDrive folders aren't moved out of OneDrive."},)"
            R"({"ok":true},{"ok":true},)" +
                not_moved + R"(,{"ok":true},)" + not_moved + "," + not_moved + "," + not_moved + "," +
                not_deleted + "," + not_deleted + "," + not_deleted + R"(,{"ok":true}])");
  EXPECT_TRUE(fs::exists(base_ + "/od/Storage"));
  EXPECT_TRUE(fs::exists(base_ + "/root/Plain/x"));
  set_locale("de");
  EXPECT_EQ(run(R"([{"op":"move","from":"@/company","to":"@/root/c"},)" + trash_op("b", "@/root") +
                R"(,{"op":"move","from":"@/od/Storage","to":"@/root/S"}])"),
            R"([{"ok":false,"error":"Ablage-Ordner werden nicht verschoben."},)"
            R"({"ok":false,"error":"Ablage-Ordner werden nicht gelöscht."},{"ok":true}])");
  // One refusal is counted although two operations failed: only refused deletions count, and the
  // refused move is left out. Its area root:company is still named, since the list covers the
  // places of refused operations too.
  EXPECT_EQ(log_[log_.size() - 2],
            "info [ablage] Papierkorb 0 (davon 0 Ordner), endgültig gelöscht 0, verschoben 1, abgelehnt 1; "
            "Bereich o, r, root:company");
  EXPECT_EQ(log_.back(), "warn [ablage] Löschen abgelehnt: Ablage-Ordner werden nicht gelöscht.");
}

// Every operation that lands in a folder refuses one that vanished from disk (another program
// removed it, perhaps while the app was closed) instead of making it again; a restore still puts
// an item back into the folder it came from.
// A new folder, a copy, a move and a restore make the missing folders of their destination, also
// one that another program removed; a file in the way is the system's error.
TEST_F(Batch, MissingParentsAreMade) {
  put(base_ + "/root/a.txt", "a");
  put(base_ + "/root/b.txt", "b");
  put(base_ + "/root/plain", "not a folder");
  // The second value is the place to look for afterwards, relative to base/root; the last one
  // steps out of it to reach the company folder. Each operation runs as a batch of its own, so the
  // third meets the folder that the first one made.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"op":"mkdir","path":"@/root/weg/neu"})", "weg/neu"},
      {R"({"op":"mkdir","path":"@/root/tief/x/y/neu"})", "tief/x/y/neu"},
      {R"({"op":"mkdir","path":"@/root/weg/neu"})", "weg/neu"},  // an existing folder is success
      {R"({"op":"copy","from":"@/root/a.txt","to":"@/root/c/d/a.txt"})", "c/d/a.txt"},
      {R"({"op":"move","from":"@/root/b.txt","to":"@/root/m/n/b.txt"})", "m/n/b.txt"},
      {R"({"op":"copy","from":"@/root/a.txt","to":"@/company/e/a.txt"})", "../company/e/a.txt"},
  };
  for (const auto& [op, place] : cases) {
    EXPECT_TRUE(run("[" + op + "]").starts_with(R"([{"ok":true)")) << op;
    EXPECT_TRUE(fs::exists(base_ + "/root/" + place)) << op;
  }
  EXPECT_FALSE(fs::exists(base_ + "/root/b.txt"));
  // The expected text contains a closing parenthesis followed by a quote, which would end a plain
  // raw string; hence the x in its delimiter.
  EXPECT_EQ(run(R"([{"op":"mkdir","path":"@/root/plain/neu"}])"),
            R"x([{"ok":false,"error":"Not a directory (os error 20)"}])x");
  EXPECT_EQ(slurp(base_ + "/root/plain"), "not a folder");
  fs::create_directories(base_ + "/root/old");
  put(base_ + "/root/old/c.txt", "c");
  ASSERT_EQ(run("[" + trash_op("c", "@/root/old/c.txt") + "]"), R"([{"ok":true}])");
  // This works only because trashing c.txt left the folder empty: fs::remove throws on a folder
  // with content.
  fs::remove(base_ + "/root/old");
  EXPECT_EQ(run(R"([{"op":"restore","id":"c","to":"@/root/old/c.txt"}])"), R"([{"ok":true}])");
  EXPECT_EQ(slurp(base_ + "/root/old/c.txt"), "c");
}

TEST_F(Batch, RestoreToOtherNamesAndUnknownIds) {
  put(base_ + "/root/Plan.txt", "p");
  put(base_ + "/root/keep.txt", "k");
  ASSERT_EQ(run("[" + trash_op("a", "@/root/Plan.txt") + "," + trash_op("b", "@/root/keep.txt") + "]"),
            R"([{"ok":true},{"ok":true}])");
  // A new file now occupies the place that b came from. The restore has to refuse rather than
  // overwrite it.
  put(base_ + "/root/keep.txt", "new");
  // Id a returns under a name that differs only in case from the one it was trashed under. Id b
  // fails twice for different reasons, an occupied target and a target outside the storage, and
  // its entry outlives both.
  EXPECT_EQ(
      run(R"([{"op":"restore","id":"a","to":"@/root/plan.TXT"},{"op":"restore","id":"b","to":"@/root/keep.txt"},
                   {"op":"restore","id":"zz","to":"@/root/x"},{"op":"restore","id":"b","to":"/etc/x"}])"),
      R"([{"ok":true},{"ok":false,"error":"@/root/keep.txt already exists."},)"
      R"({"ok":false,"error":"Not in the trash."},{"ok":false,"error":"/etc/x is outside the storage location."}])");
  EXPECT_EQ(slurp(base_ + "/root/plan.TXT"), "p");
  EXPECT_FALSE(fs::exists(base_ + "/root/Plan.txt"));
  EXPECT_EQ(slurp(base_ + "/root/keep.txt"), "new");
  EXPECT_TRUE(trash_->lookup("b"));  // a failed restore keeps the entry
  set_locale("de");
  EXPECT_EQ(run(R"([{"op":"restore","id":"zz","to":"@/root/x"}])"),
            R"([{"ok":false,"error":"Nicht im Papierkorb."}])");
}

TEST_F(Batch, GermanRefusals) {
  set_locale("de");
  put(base_ + "/root/full/x", "x");
  put(base_ + "/usb/a", "a");
  fs::create_directories(base_ + "/od/Team/Storage");
  roots_.replace({{"r", base_ + "/root"},
                  {"o", base_ + "/od"},
                  {"s", base_ + "/od/Team/Storage"},
                  {"u", base_ + "/usb"}},
                 {});
  std::string ops = "[" + trash_op("f", "@/root/full") + "," + trash_op("a", "@/usb/a") +
                    R"(,{"op":"move","from":"@/od/Team/Storage","to":"@/root/S"})";
  // With f and a there are 23 unconfirmed deletions, so the limit answers first and hides the
  // reasons the two would have on their own. The move is no deletion and keeps its own refusal.
  // The second batch has just two deletions, and there the individual reasons appear.
  for (int i = 0; i < 21; ++i) ops += R"(,{"op":"purge","id":"p"})";
  std::string got = run(ops + "]");
  EXPECT_TRUE(got.starts_with(
      R"([{"ok":false,"error":"Mehr als 20 Einträge werden nur nach Rückfrage gelöscht."},)"
      R"({"ok":false,"error":"Mehr als 20 Einträge werden nur nach Rückfrage gelöscht."},)"
      R"({"ok":false,"error":"Ablage- und OneDrive-Ordner werden nicht aus OneDrive heraus verschoben."},)"))
      << got;
  EXPECT_EQ(run("[" + trash_op("f", "@/root/full") + "," + trash_op("a", "@/usb/a") + "]"),
            R"([{"ok":false,"error":"Ordner mit Inhalt werden nur nach Rückfrage gelöscht."},)"
            R"({"ok":false,"error":"Auf diesem Laufwerk gibt es keinen Papierkorb. Nichts gelöscht."}])");
}

// A batch lists a trash folder once and follows its own changes to it.
TEST_F(Batch, OneBatchSeesItsOwnTrashChanges) {
  put(base_ + "/root/a", "a");
  // The second deletion trashes the same path again, so the batch must have noticed that the
  // restore freed the name. After the restore t1 is no longer known, and its purge succeeds as it
  // does for any unknown id.
  EXPECT_EQ(run("[" + trash_op("t1", "@/root/a") + R"(,{"op":"restore","id":"t1","to":"@/root/a"},)" +
                trash_op("t2", "@/root/a") + R"(,{"op":"purge","id":"t2"},{"op":"purge","id":"t1"}])"),
            R"([{"ok":true},{"ok":true},{"ok":true},{"ok":true},{"ok":true}])");
  EXPECT_FALSE(fs::exists(base_ + "/root/a"));
  EXPECT_TRUE(fs::is_empty(home_trash() + "/files"));
  EXPECT_TRUE(fs::is_empty(home_trash() + "/info"));
  EXPECT_TRUE(trash_->entries().empty());
}

// An item emptied from the trash elsewhere: the purge must not take a later item of the same path.
TEST_F(Batch, PurgeLeavesALaterItemOfTheSamePath) {
  put(base_ + "/root/a.txt", "app");
  ASSERT_EQ(run("[" + trash_op("t", "@/root/a.txt") + "]"), R"([{"ok":true}])");
  fs::remove(home_trash() + "/files/a.txt");
  fs::remove(home_trash() + "/info/a.txt.trashinfo");
  put(base_ + "/root/a.txt", "later");
  // The later item is dated 121 s after the first. Name and original path are equal, so the time
  // and the mark are what is left to tell the two apart.
  clock_.wall_ms += 121'000;
  // Goes straight to the recycle bin, past the index, as if another program had trashed the file.
  ASSERT_EQ(services_.recycle->move_to_recycle_bin(base_ + "/root/a.txt").kind, RecycleOutcome::Kind::kMoved);
  EXPECT_EQ(run(R"([{"op":"purge","id":"t"}])"), R"([{"ok":false,"error":"Not in the trash."}])");
  EXPECT_FALSE(trash_->lookup("t"));  // gone for good: the entry stays out
  EXPECT_EQ(slurp(home_trash() + "/files/a.txt"), "later");
}

// The peer tool's item, trashed at the same path after the app's item was emptied elsewhere.
TEST_F(Batch, PurgeLeavesThePeerToolsItem) {
  if (std::system("command -v trash-put >/dev/null 2>&1") != 0) GTEST_SKIP() << "trash-put missing";
  put(base_ + "/root/a b.txt", "app");
  // trash-put dates its item by the real clock, so the app's item is dated ten minutes before the
  // real time to keep the two dates apart.
  clock_.wall_ms = (::time(nullptr) - 600) * 1000;
  ASSERT_EQ(run("[" + trash_op("t", "@/root/a b.txt") + "]"), R"([{"ok":true}])");
  fs::remove_all(home_trash());
  put(base_ + "/root/a b.txt", "peer");
  // XDG_DATA_HOME sends the tool to the same base/home/Trash the fixture uses. The quotes are
  // needed because the file name holds a space.
  ASSERT_EQ(
      std::system(("XDG_DATA_HOME='" + base_ + "/home' trash-put '" + base_ + "/root/a b.txt'").c_str()), 0);
  EXPECT_EQ(run(R"([{"op":"purge","id":"t"}])"), R"([{"ok":false,"error":"Not in the trash."}])");
  EXPECT_EQ(slurp(home_trash() + "/files/a b.txt"), "peer");
}

// Sets the process's time zone for one scope.
class Zone {
 public:
  explicit Zone(const char* name) {
    // The value is copied because a later setenv may invalidate the pointer from getenv. An unset
    // TZ is remembered as no value, so the destructor removes the variable instead of leaving it
    // empty.
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    set(name);
  }
  // Scopes may nest, as inner objects are destroyed first: leaving a New York scope inside a UTC
  // one brings UTC back.
  ~Zone() { set(old_ ? old_->c_str() : nullptr); }
  static void set(const char* name) {
    if (name)
      ::setenv("TZ", name, 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The info file's date names no zone: an item trashed in one zone is restored and purged in
// another, and in the same zone from the hour the clocks go back (whose times are read either
// way). Entries of every age: with the info file's mark, without it, and without the name too.
TEST_F(Batch, RestoreAndPurgeAcrossZoneChanges) {
  // The first four cases share one instant, 22:13:20 UTC. In Kathmandu, 5 h 45 min ahead, that is
  // 03:58:20, so the local times differ by whole quarter hours and agree on 13 min 20 s past the
  // quarter. Kiritimati at UTC+14 and Etc/GMT+12, which despite its sign lies 12 hours behind UTC,
  // are 26 hours apart. The two autumn cases in Berlin lie 3'600'000 ms apart and both read 02:30.
  struct Case {
    const char* trashed_in;
    const char* found_in;
    int64_t wall_ms;
  } cases[] = {
      {"UTC", "America/New_York", 1'700'000'000'500},
      {"Europe/Berlin", "Pacific/Kiritimati", 1'700'000'000'500},
      {"Pacific/Kiritimati", "Etc/GMT+12", 1'700'000'000'500},
      {"Asia/Kathmandu", "UTC", 1'700'000'000'500},
      {"Europe/Berlin", "Europe/Berlin", 1'792'888'200'000},        // 02:30 CEST, then the clocks go back
      {"Europe/Berlin", "Europe/Berlin", 1'792'891'800'000},        // 02:30 CET, the hour once more
      {"America/New_York", "America/New_York", 1'772'953'140'000},  // 01:59 EST, a minute before summer time
  };
  enum class Age { kMarked, kNamed, kOld };
  int n = 0;
  for (const auto& c : cases) {
    for (Age age : {Age::kMarked, Age::kNamed, Age::kOld}) {
      const std::string what = fmt::format("{} -> {} at {} ms, age {}", c.trashed_in, c.found_in, c.wall_ms,
                                           static_cast<int>(age));
      const std::string a = fmt::format("{}/root/a{}.txt", base_, n),
                        b = fmt::format("{}/root/b{}.txt", base_, n);
      ++n;
      put(a, "a");
      put(b, "b");
      {
        // The block ends this zone before the second one starts, so the items are dated in one
        // zone and looked for in the other.
        Zone zone(c.trashed_in);
        clock_.wall_ms = c.wall_ms;
        ASSERT_EQ(run("[" + trash_op("a", a) + "," + trash_op("b", b) + "]"), R"([{"ok":true},{"ok":true}])")
            << what;
      }
      for (const char* id : {"a", "b"}) {
        auto e = trash_->lookup(id);
        ASSERT_TRUE(e) << what;
        // Without this check the marked and the named round could silently test the same thing.
        ASSERT_FALSE(e->mark.empty()) << what;
        // Ages the entry: kNamed loses the mark, kOld loses the mark and the name in the trash.
        // The changed entry has to be inserted again under its id for the next batch to use it.
        if (age != Age::kMarked) e->mark.clear();
        if (age == Age::kOld) e->trashed_as.clear();
        trash_->insert(id, *e);
      }
      Zone zone(c.found_in);
      // An hour passes before the search. For the first autumn case that is the second 02:30 of
      // the night, and for the last case summer time has begun in between.
      clock_.wall_ms = c.wall_ms + 3'600'000;
      restore_a_and_purge_b(a, b, what);
    }
  }
}

// Across a change of zone the mark still tells the app's item from a later one under the same
// name, even where the dates differ by whole quarter hours; an entry without a mark takes none
// that lies more than seconds away from the quarter hour.
TEST_F(Batch, AZoneChangeTakesNoLaterItemOfTheSamePath) {
  put(base_ + "/root/a.txt", "app");
  {
    Zone zone("UTC");
    ASSERT_EQ(run("[" + trash_op("t", "@/root/a.txt") + "]"), R"([{"ok":true}])");
  }
  // Both halves are removed, the file and its info, as if the trash had been emptied by another
  // program. The next item of that path can then take the same name a.txt in the trash.
  fs::remove(home_trash() + "/files/a.txt");
  fs::remove(home_trash() + "/info/a.txt.trashinfo");
  put(base_ + "/root/a.txt", "later");
  Zone zone("America/New_York");
  // 22:13:20 becomes 22:28:20 UTC, so the dates alone could pass for one moment seen from two
  // zones. Only the mark shows that this is another item.
  clock_.wall_ms += 900'000;  // a quarter hour later: the same time within the quarter hour
  ASSERT_EQ(services_.recycle->move_to_recycle_bin(base_ + "/root/a.txt").kind, RecycleOutcome::Kind::kMoved);
  auto e = trash_->lookup("t");
  ASSERT_TRUE(e);
  EXPECT_EQ(run(R"([{"op":"restore","id":"t","to":"@/root/a.txt"}])"),
            R"([{"ok":false,"error":"Not in the trash."}])");
  // Turns the entry into one of the oldest kind, which has nothing but its path and its time to go
  // by.
  e->trashed_as.clear();
  e->mark.clear();
  // The gap is now 900 s + 100 s = 1000 s, and 1000 s is 100 s away from the nearest quarter hour,
  // so no change of zone could explain it.
  e->at -= 100'000;  // the later item 1000 s after: not within seconds, whatever the zone
  // Inserting the copy taken before the restore makes the purge find an entry whatever the failed
  // restore did to the index.
  trash_->insert("t", *e);
  EXPECT_EQ(run(R"([{"op":"purge","id":"t"}])"),
            R"([{"ok":false,"error":"No longer in the system trash."}])");
  EXPECT_EQ(slurp(home_trash() + "/files/a.txt"), "later");
}

// A backup or sync tool that touches the info files, or a Trash folder put back from a copy,
// changes the mark but not the item: restore and purge still reach it, in this zone and another.
TEST_F(Batch, TouchedInfoFilesAndARestoredTrashFolder) {
  enum class Change { kTouched, kCopiedTimesKept };
  struct Case {
    Change change;
    const char* found_in;
  } cases[] = {{Change::kTouched, "UTC"},
               {Change::kTouched, "America/New_York"},
               {Change::kCopiedTimesKept, "UTC"},
               {Change::kCopiedTimesKept, "America/New_York"}};
  Zone utc("UTC");
  int n = 0;
  for (const auto& c : cases) {
    const std::string what = fmt::format("change {} found in {}", static_cast<int>(c.change), c.found_in);
    const std::string a = fmt::format("{}/root/a{}.txt", base_, n), b = fmt::format("{}/root/b{}.txt", base_, n);
    ++n;
    put(a, "a");
    put(b, "b");
    ASSERT_EQ(run("[" + trash_op("a", a) + "," + trash_op("b", b) + "]"), R"([{"ok":true},{"ok":true}])") << what;
    // Touching shifts the modification time of the info files by 7 s and leaves their text alone.
    // The copy with cp -a does the reverse: times are kept, but the files are new ones with other
    // inode numbers.
    if (c.change == Change::kTouched) {
      for (const auto& f : fs::directory_iterator(home_trash() + "/info"))
        fs::last_write_time(f.path(), fs::last_write_time(f.path()) + std::chrono::seconds(7));
    } else {
      ASSERT_EQ(std::system(fmt::format("cp -a '{}' '{}.copy' && rm -rf '{}' && mv '{}.copy' '{}'", home_trash(),
                                        home_trash(), home_trash(), home_trash(), home_trash())
                                .c_str()),
                0);
    }
    // Nested in the UTC scope, which is back in force when the round ends, so each round trashes
    // its files in UTC.
    Zone zone(c.found_in);
    restore_a_and_purge_b(a, b, what);
  }
}

// A purge that fails on the disk keeps the entry, so a retry reaches the item.
TEST_F(Batch, FailedPurgePutsTheEntryBack) {
  put(base_ + "/root/d/f", "f");
  ASSERT_EQ(run("[" + trash_op("t", "@/root/d", R"(,"confirmed":true)") + "]"), R"([{"ok":true}])");
  const std::string inner = home_trash() + "/files/d/f";
  // The descriptor stays open across the purge, since the flag has to be taken off again through
  // it.
  int fd = ::open(inner.c_str(), O_RDONLY);
  int flags = 0;
  // An immutable file cannot be unlinked, not even by root, which makes the purge fail with EPERM.
  // Setting the flag needs a privilege and a file system that supports it. The comma expression
  // adds the bit to the flags just read, so the others are kept.
  bool immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "cannot make a file immutable here";
  }
  std::string got = run(R"([{"op":"purge","id":"t"}])");
  // Cleared before the first check: with the flag still set, neither the second purge nor the
  // removal of the temporary folder could succeed.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(got, R"x([{"ok":false,"error":"Operation not permitted (os error 1)"}])x");
  EXPECT_TRUE(trash_->lookup("t"));
  // The retry finds the entry under the same id and now removes the folder, its file and the
  // entry.
  EXPECT_EQ(run(R"([{"op":"purge","id":"t"}])"), R"([{"ok":true}])");
  EXPECT_FALSE(fs::exists(home_trash() + "/files/d"));
  EXPECT_FALSE(trash_->lookup("t"));
}

}  // namespace
}  // namespace tolvenar::fsops
