/*
 * Checks the trashinfo reader and writer, the choice of names, and whole moves into and out of the
 * trash on real files in a temporary folder. The fixture describes subfolders of that folder as
 * separate mounts in a made-up mount table, so neither real disks nor special rights are needed to
 * see which trash folder is chosen. Tests share one clock value, which the trash reads through its
 * configuration, so that expected info files can be compared byte for byte. State builds up within
 * a test: numbered names such as "x.2" depend on the moves before them, so the order of steps
 * matters.
 */
#include "platform/trash/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/fs/testing.h"

namespace tolvenar::platform::trash {
namespace {

namespace fs = std::filesystem;
using platform::fs::testing::put;
using platform::fs::testing::slurp;
using platform::fs::testing::TempDir;

// One row for each rule of the reader. Accepted are CRLF line ends, keys in either order, unknown
// keys, and a later section, whose second Path= does not count as a repeat. In the third row
// "%C3%A4%25%23" decodes byte by byte: C3 A4 is "ä" in UTF-8, 25 is "%" and 23 is "#".
TEST(TrashInfo, ReaderTable) {
  struct Case {
    std::string_view text;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"[Trash Info]\nPath=/a/b%20c\nDeletionDate=2024-03-01T10:20:30\n", "/a/b c"},
      {"[Trash Info]\r\nPath=rel/x\r\nDeletionDate=2024-03-01T10:20:30\r\n", "rel/x"},
      {"# comment\n\n[Trash Info]\nDeletionDate=2024-03-01T10:20:30\nOther=1\nPath=/%C3%A4%25%23\n", "/ä%#"},
      {"[Trash Info]\nPath=/a\nDeletionDate=2024-03-01T10:20:30\n[Later]\nPath=/b\n", "/a"},
      {"Path=/a\n[Trash Info]\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Other]\nPath=/a\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Trash Info]\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Trash Info]\nPath=/a\n", nullptr},
      {"[Trash Info]\nPath=/a\nPath=/b\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Trash Info]\nPath=/a%zz\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Trash Info]\nPath=/a%4\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Trash Info]\nPath=/a%00b\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Trash Info]\nPath=/a/../etc\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Trash Info]\nPath=..\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Trash Info]\nPath=\nDeletionDate=2024-03-01T10:20:30\n", nullptr},
      {"[Trash Info]\nPath=/a\nDeletionDate=2024-03-01 10:20:30\n", nullptr},
      {"[Trash Info]\nPath=/a\nDeletionDate=2024-13-01T10:20:30\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_trashinfo(c.text);
    if (c.path) {
      // The message after << is evaluated only when the assertion fails, so error() is not called
      // on a result that holds a value. ASSERT also ends the test before the next line would read
      // a missing value.
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->path, c.path);
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
}

// The path mixes a space, a two-byte letter, "%" and "#" to show that encoding works on bytes and
// leaves "/" alone. The expected date comes from format_local_time, so the test holds in whatever
// zone it runs.
TEST(TrashInfo, WrittenFormReadsBack) {
  const int64_t t = 1709288430;
  std::string text = format_trashinfo("/Projekte/a b/ä%#.txt", t);
  EXPECT_EQ(text, "[Trash Info]\nPath=/Projekte/a%20b/%C3%A4%25%23.txt\nDeletionDate=" +
                      format_local_time(t) + "\n");
  auto r = parse_trashinfo(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/Projekte/a b/ä%#.txt");
  EXPECT_EQ(r->deletion_time, t);
}

// A temporary folder that the mount table shows as a fixed disk of its own, with a second disk
// "vol", a stick "usb" and a share "net" inside it; the data home lies on the first disk.
class TrashFixture : public ::testing::Test {
 protected:
  // The real path of the temporary folder is needed because items are matched to mounts by their
  // resolved path; a link on the way there would make the mount points and the expected strings
  // differ.
  void SetUp() override {
    base_ = fs::canonical(tmp_.path).string();
    for (auto d : {"root", "vol", "usb", "net", "home"}) fs::create_directories(base_ + "/" + d);
    table_ = std::make_shared<const mounts::MountTable>(std::vector<mounts::Mount>{
        mount("/", mounts::MountKind::kFixed),
        mount(base_, mounts::MountKind::kFixed),
        mount(base_ + "/vol", mounts::MountKind::kFixed),
        mount(base_ + "/usb", mounts::MountKind::kRemovable),
        mount(base_ + "/net", mounts::MountKind::kNetwork),
    });
    TrashConfig c;
    c.data_home = base_ + "/home/.local/share";
    c.uid = static_cast<uint32_t>(::getuid());
    // The lambda holds its own reference to the table, so a copied configuration keeps the table
    // alive by itself.
    c.mounts = [t = table_] { return t; };
    // Reads now_ at each call rather than once, so a test that advances now_ changes the time
    // written by the next move.
    c.now_seconds = [this] { return now_; };
    trash_ = std::make_unique<SystemTrash>(std::move(c));
  }
  // Only the mount point and the kind are set; the other fields keep their defaults.
  static mounts::Mount mount(std::string point, mounts::MountKind kind) {
    mounts::Mount m;
    m.mount_point = std::move(point);
    m.kind = kind;
    return m;
  }
  std::string home_trash() const { return base_ + "/home/.local/share/Trash"; }

  TempDir tmp_;
  std::string base_;
  std::shared_ptr<const mounts::MountTable> table_;
  std::unique_ptr<SystemTrash> trash_;
  // 10:20:30 UTC on 1 March 2024.
  int64_t now_ = 1709288430;
};

TEST_F(TrashFixture, HomeTrashMovesListsAndRestoresWithoutReplacing) {
  const std::string item = base_ + "/root/a b.txt";
  put(item, "one");
  auto m = trash_->move_to_trash(item);
  ASSERT_EQ(m.result, MoveResult::kMoved) << m.error;
  EXPECT_EQ(m.trashed_as, home_trash() + "/files/a b.txt");
  EXPECT_EQ(slurp(home_trash() + "/info/a b.txt.trashinfo"), format_trashinfo(item, now_));
  EXPECT_EQ(fs::status(home_trash()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The same name again takes the next free one.
  put(item, "two");
  // Moves the clock on so that the two items, which share a former path, can be told apart by
  // deletion time below.
  now_ += 60;
  ASSERT_EQ(trash_->move_to_trash(item).result, MoveResult::kMoved);
  EXPECT_EQ(slurp(home_trash() + "/files/a b.txt.2"), "two");

  // A files/ entry left without its info file is not taken over; its name is skipped.
  put(home_trash() + "/files/a b.txt.3", "stray");
  put(item, "three");
  ASSERT_EQ(trash_->move_to_trash(item).result, MoveResult::kMoved);
  EXPECT_EQ(slurp(home_trash() + "/files/a b.txt.3"), "stray");
  // The try with number 3 must also take back its own info file, otherwise the stray entry would
  // be listed as an item deleted from this path.
  EXPECT_FALSE(fs::exists(home_trash() + "/info/a b.txt.3.trashinfo"));
  EXPECT_EQ(slurp(home_trash() + "/files/a b.txt.4"), "three");
  // Leaves the info file of the third item without its entry, so the listing below has to skip it
  // and give two items, not three.
  fs::remove(home_trash() + "/files/a b.txt.4");

  auto items = trash_->list_items(item, "a b.txt");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  for (const auto& i : *items) {
    EXPECT_EQ(i.name, "a b.txt");
    EXPECT_EQ(i.deleted_from, base_ + "/root");
    // Tells the items apart by the suffix of their file, so no order of the list is assumed: the
    // one in ".2" was moved after the clock had advanced by 60 seconds, the first one before.
    EXPECT_EQ(i.time_deleted, i.files_path.ends_with(".2") ? now_ : now_ - 60);
  }
  // The prefix is compared with the names of the info files; none starts with "other", although
  // the former path does match.
  EXPECT_TRUE(trash_->list_items(item, "other")->empty());

  // Restoring never replaces: with a file at the place the item stays in the trash.
  put(item, "new");
  EXPECT_EQ(trash_->restore((*items)[0], item).error(), EEXIST);
  EXPECT_TRUE(fs::exists((*items)[0].files_path));
  // Neither "gone" nor "deeper" exists yet, so this also covers the making of missing parents.
  const std::string elsewhere = base_ + "/root/gone/deeper/a b.txt";
  ASSERT_TRUE(trash_->restore((*items)[0], elsewhere));
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists((*items)[0].info_path));
  // An info file whose item was emptied away is not listed.
  fs::remove((*items)[1].files_path);
  // Two info files are still there, that of the item just emptied and that of ".4"; both lack
  // their entry.
  EXPECT_TRUE(trash_->list_items(item, "a b.txt")->empty());
}

// Killed as soon as the info file has its name: that file is already complete, no temporary
// one is left, and the item is still in place.
TEST_F(TrashFixture, AKillBeforeTheMoveLeavesACompleteInfoFile) {
  const std::string item = base_ + "/root/k.txt";
  put(item, "k");
  // The copy keeps the clock, the data home and the mount table of the fixture and changes only
  // the hook, so parent and child work on the same trash folder.
  TrashConfig c = trash_->config();
  c.before_move = [] { ::kill(::getpid(), SIGKILL); };
  SystemTrash dying(std::move(c));
  // The move runs in a child process because the hook kills the process it runs in. SIGKILL and
  // _exit both skip destructors, so the child does not delete the temporary folder that the parent
  // goes on to examine.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)dying.move_to_trash(item);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Had the hook not run, the child would have left through _exit(0) and this check would fail.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::exists(item));
  std::vector<std::string> infos;
  for (const auto& e : fs::directory_iterator(home_trash() + "/info")) infos.push_back(e.path().filename());
  // Compares the whole listing, so a leftover temporary file under whatever name would show up
  // here.
  EXPECT_EQ(infos, std::vector<std::string>{"k.txt.trashinfo"});
  EXPECT_EQ(slurp(home_trash() + "/info/k.txt.trashinfo"), format_trashinfo(item, now_));
  // The next start removes that info file; one whose item did move, and one of another time, stay.
  ASSERT_EQ(trash_->move_to_trash(item).result, MoveResult::kMoved);
  put(item, "again");
  put(home_trash() + "/info/k.txt.7.trashinfo", format_trashinfo(item, now_ - 600));
  // With a window of 2 seconds around now_ + 1, "k.txt" lies 1 second away and has no entry, so it
  // goes. "k.txt.2" is as close but its entry exists. "k.txt.7" has no entry but lies 601 seconds
  // away, which is not near a whole number of quarter hours either.
  EXPECT_EQ(trash_->drop_unmoved(item, now_ + 1, 2), 1u);
  EXPECT_FALSE(fs::exists(home_trash() + "/info/k.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(home_trash() + "/info/k.txt.2.trashinfo"));
  EXPECT_TRUE(fs::exists(home_trash() + "/info/k.txt.7.trashinfo"));
}

// The info file of a move a crash kept from happening, written in one zone, is found in another
// at the next start; one of another time stays.
TEST_F(TrashFixture, AnUnmovedItemsInfoFileGoesInAnotherZone) {
  const char* old_tz = std::getenv("TZ");
  // Copied into a string because the setenv calls below may invalidate the pointer that getenv
  // gave. An unset variable is kept apart from a set one so that it can be unset again.
  const std::optional<std::string> saved = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  auto zone = [](const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  };
  const std::string item = base_ + "/root/z.txt";
  put(item, "z");
  zone("Europe/Berlin");
  // Berlin is one hour ahead of UTC on that date, so the file says 11:20:30.
  put(home_trash() + "/info/z.txt.trashinfo", format_trashinfo(item, now_));
  put(home_trash() + "/info/z.txt.2.trashinfo", format_trashinfo(item, now_ - 100));
  zone("America/New_York");
  // Read in New York, five hours behind UTC, 11:20:30 becomes now_ + 21600. That is 21599 seconds
  // from now_ + 1, and since 21600 is 24 quarter hours, 1 second remains, which is inside the
  // window. The second file ends up 21499 seconds away, which leaves 101 and keeps it.
  EXPECT_EQ(trash_->drop_unmoved(item, now_ + 1, 2), 1u);
  EXPECT_FALSE(fs::exists(home_trash() + "/info/z.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(home_trash() + "/info/z.txt.2.trashinfo"));
  // The zone belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECTs because a failing ASSERT would return before this point.
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(TrashFixture, OtherDisksUseTheirTopdirTrash) {
  const std::string uid = std::to_string(::getuid());
  put(base_ + "/vol/dir/x.txt", "x");
  auto m = trash_->move_to_trash(base_ + "/vol/dir/x.txt");
  ASSERT_EQ(m.result, MoveResult::kMoved) << m.error;
  const std::string own = base_ + "/vol/.Trash-" + uid;
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
  // In a topdir trash the path is written relative to the mount, so it stays right when the disk
  // is mounted elsewhere.
  EXPECT_EQ(slurp(own + "/info/x.txt.trashinfo"), format_trashinfo("dir/x.txt", now_));
  auto items = trash_->list_items(base_ + "/vol/dir/x.txt", "x.txt");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  // Listing puts the mount point back in front of the relative path.
  EXPECT_EQ((*items)[0].original_path, base_ + "/vol/dir/x.txt");

  // A shared ".Trash" with the sticky bit gets a folder per user.
  fs::create_directory(base_ + "/vol/.Trash");
  ::chmod((base_ + "/vol/.Trash").c_str(), 01777);
  put(base_ + "/vol/y", "y");
  ASSERT_EQ(trash_->move_to_trash(base_ + "/vol/y").result, MoveResult::kMoved);
  // The folder ".Trash-$uid" from the first move still exists, so this shows that a usable
  // ".Trash" comes first.
  EXPECT_TRUE(fs::exists(base_ + "/vol/.Trash/" + uid + "/files/y"));
  // Without the sticky bit it is not used.
  ::chmod((base_ + "/vol/.Trash").c_str(), 0777);
  put(base_ + "/vol/z", "z");
  ASSERT_EQ(trash_->move_to_trash(base_ + "/vol/z").result, MoveResult::kMoved);
  EXPECT_TRUE(fs::exists(own + "/files/z"));
}

// Covers two refusals: by the kind of mount, removable or network, and by a trash folder that is a
// link. In each case the item must stay where it was.
TEST_F(TrashFixture, NoTrashOnOtherDrivesOrALinkedTrashFolder) {
  for (auto d : {"usb", "net"}) {
    put(base_ + "/" + d + "/f", "f");
    EXPECT_EQ(trash_->move_to_trash(base_ + "/" + d + "/f").result, MoveResult::kNoTrash) << d;
    EXPECT_TRUE(fs::exists(base_ + "/" + d + "/f"));
  }
  const std::string uid = std::to_string(::getuid());
  fs::create_directories(base_ + "/elsewhere");
  // The mount has no ".Trash", so the choice falls on this name. Following the link would put the
  // user's files outside the mount's own trash.
  fs::create_directory_symlink(base_ + "/elsewhere", base_ + "/vol/.Trash-" + uid);
  put(base_ + "/vol/f", "f");
  EXPECT_EQ(trash_->move_to_trash(base_ + "/vol/f").result, MoveResult::kNoTrash);
  EXPECT_TRUE(fs::exists(base_ + "/vol/f"));
  EXPECT_TRUE(fs::is_empty(base_ + "/elsewhere"));
}

// Where no trash folder can be made (sysfs refuses every new folder, also to root) there is no
// trash: nothing is tried.
TEST_F(TrashFixture, NoTrashWhereNoTrashFolderCanBeMade) {
  if (!fs::is_directory("/sys/kernel")) GTEST_SKIP() << "no sysfs";
  TrashConfig c = trash_->config();
  // "/sys" is listed as a fixed mount of its own, so the refusal comes from the failed attempt to
  // make a folder and not from the kind of mount.
  auto table = std::make_shared<const mounts::MountTable>(std::vector<mounts::Mount>{
      mount("/", mounts::MountKind::kFixed), mount(base_, mounts::MountKind::kFixed),
      mount("/sys", mounts::MountKind::kFixed)});
  c.mounts = [table] { return table; };
  SystemTrash on_sys(std::move(c));
  auto m = on_sys.move_to_trash("/sys/kernel");
  EXPECT_EQ(m.result, MoveResult::kNoTrash);
  // Which errno arrives depends on whether the test runs as root and whether sysfs is mounted
  // read-only.
  EXPECT_TRUE(m.error == EPERM || m.error == EROFS || m.error == EACCES) << m.error;
  EXPECT_TRUE(fs::is_directory("/sys/kernel"));
}

// The target does not exist, so a move that followed the link would fail. The result is checked
// with is_symlink, as exists would follow the link and report false.
TEST_F(TrashFixture, ALinkIsTrashedItselfEvenWhenDangling) {
  fs::create_symlink(base_ + "/root/nowhere", base_ + "/root/link");
  ASSERT_EQ(trash_->move_to_trash(base_ + "/root/link").result, MoveResult::kMoved);
  EXPECT_TRUE(fs::is_symlink(home_trash() + "/files/link"));
  EXPECT_EQ(trash_->move_to_trash(base_ + "/root/missing").error, ENOENT);
}

// A file name may take 255 bytes and ".trashinfo" needs 10, which leaves 245 for the name with its
// number. So 245 letters fit as they are, while 246 are cut to 243 plus ".1" even on the first
// try.
TEST(TrashNames, LongNamesAreCutToTakeTheInfoSuffix) {
  // 125 letters of two bytes each plus the five bytes of "end.x". With ".3" to add, 243 bytes
  // would be left, which falls inside a letter, so the cut moves back to 242.
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 125; ++i) s += "ä";
    return s + "end.x";  // 255 bytes
  }();
  const struct {
    std::string name;
    unsigned n;
    std::string want;
  } cases[] = {
      {"a.txt", 1, "a.txt"},
      {"a.txt", 3, "a.txt.3"},
      {std::string(245, 'l'), 1, std::string(245, 'l')},
      {std::string(245, 'l'), 2, std::string(243, 'l') + ".2"},
      {std::string(246, 'l'), 1, std::string(243, 'l') + ".1"},
      {umlauts, 3, umlauts.substr(0, 242) + ".3"},  // a character is never cut in two
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_in_trash(c.name, c.n), c.want) << c.name.size() << " " << c.n;
    EXPECT_LE(name_in_trash(c.name, c.n).size() + kInfoSuffix.size(), 255u);
  }
}

// The peer tool's items are found, with the path and time it recorded.
TEST_F(TrashFixture, ItemsOfThePeerToolAreListed) {
  if (std::system("command -v trash-put >/dev/null 2>&1") != 0) GTEST_SKIP() << "trash-put missing";
  const std::string item = base_ + "/root/peer ä.txt";
  put(item, "p");
  // The other tool writes the real time, so this test compares with the system clock and not with
  // now_.
  const int64_t before = ::time(nullptr);
  // The variable is set for this one command and sends the tool to the fixture's data home. The
  // quotes keep the space in the item's name from splitting the argument.
  std::string cmd = "XDG_DATA_HOME='" + base_ + "/home/.local/share' trash-put '" + item + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto items = trash_->list_items(item, "peer ä.txt");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].original_path, item);
  EXPECT_LE(std::llabs((*items)[0].time_deleted - before), 2);
}

}  // namespace
}  // namespace tolvenar::platform::trash
