/*
 * Runs the storage commands against real files in a temporary folder that holds a root and, beside
 * it, a folder outside the roots. The fixture registers the root through files_set_roots and
 * records what the hooks are told, so tests can check the disk, the answer and the notifications
 * together. Refusals are compared by their full text, which depends on the locale set at the time
 * of the call; tests that need another language switch it themselves.
 */
#include "fsops/commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include "platform/fs/testing.h"

#include <fstream>
#include <sstream>

#include "platform/fs/meta.h"

namespace tolvenar::fsops {
namespace {

using tolvenar::platform::fs::testing::put;
using tolvenar::platform::fs::testing::slurp;
using tolvenar::platform::fs::testing::TempDir;

namespace fs = std::filesystem;
namespace pfs = platform::fs;
using skarnel::json::Json;

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/tv-cmd-XXXXXX";
    dir_ = mkdtemp(tmpl);
    root_ = dir_ / "root";
    fs::create_directories(root_);
    // Exists on disk, so a command that wrongly followed a link into it would succeed and be
    // noticed.
    fs::create_directories(dir_ / "outside");
    hooks_.refresh_paths = [this](const std::vector<fs::path>& p) {
      refreshed_.insert(refreshed_.end(), p.begin(), p.end());
    };
    hooks_.update_watchers = [this](std::shared_ptr<const RootList>) { ++watcher_updates_; };
    std::vector<RootArg> args{{"r", root_.string()}};
    // Runs after the hooks are set and calls update_watchers, so the counter stands at 1 when a
    // test begins.
    files_set_roots(args, roots_, hooks_);
    // Set anew for each test, so one that ended in German does not change the texts of the next.
    set_locale("en");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `rel` must not begin with a slash, since operator/ would then drop the root.
  std::string in_root(std::string_view rel) const { return (root_ / rel).string(); }
  Res<transfers::FileStamp> write(const RequestBody& body, RequestHeaders headers) {
    return files_write(roots_, body, headers, hooks_);
  }

  fs::path dir_, root_;
  Roots roots_;
  IndexHooks hooks_;
  std::vector<fs::path> refreshed_;
  int watcher_updates_ = 0;
};

// Every refusal of the file commands, in both languages.
TEST_F(Commands, RefusalTextsInBothLanguages) {
  // Not created: the refusal has to come from where the path lies, not from a missing file.
  const std::string outside = (dir_ / "outside" / "x").string();
  const std::string inside = in_root("a.txt");
  put(inside, "old");
  put(in_root("cloud.txt"), "c");
  // The content stays on disk; just the mark makes the file count as cloud-only, so the read with
  // `download` at the end can still return it.
  ASSERT_EQ(pfs::write_cloud_bits(in_root("cloud.txt"), pfs::kAttrRecallOnDataAccess), 0);
  // `run` is called later and once per language, because the text is built under the locale that
  // is active at that moment.
  struct Case {
    std::function<Error()> run;
    const char* de;
    const char* en;
  };
  // A command that wrongly succeeds yields a text that matches no expectation, so the case fails
  // instead of reading a missing error.
  auto err = [](auto r) { return r ? Error("<no error>") : r.error(); };
  const Case cases[] = {
      {[&] { return err(files_read(roots_, outside, false)); }, "{} liegt außerhalb der Ablage.",
       "{} is outside the storage location."},
      {[&] { return err(files_presence(roots_, outside)); }, "{} liegt außerhalb der Ablage.",
       "{} is outside the storage location."},
      {[&] { return err(files_mkdirp(roots_, outside, std::nullopt, hooks_)); },
       "{} liegt außerhalb der Ablage.", "{} is outside the storage location."},
      {[&] { return err(files_scan(roots_, outside, std::nullopt, std::nullopt, hooks_)); },
       "{} liegt außerhalb der Ablage.", "{} is outside the storage location."},
      {[&] { return err(files_read_range(roots_, outside, 0, 1)); }, "{} liegt außerhalb der Ablage.",
       "{} is outside the storage location."},
      {[&] {
         return err(write(std::string("x"), {{"x-tolvenar-path", outside}}));
       },
       "{} liegt außerhalb der Ablage.", "{} is outside the storage location."},
      // The path is checked before the body.
      {[&] {
         return err(write(Json("bad"), {{"x-tolvenar-path", outside}}));
       },
       "{} liegt außerhalb der Ablage.", "{} is outside the storage location."},
      {[&] { return err(write(std::string("x"), {})); }, "Zielpfad fehlt.", "Target path missing."},
      {[&] {
         // Raw bytes outside ASCII in the header make it unusable, which is answered like a header
         // that is not there.
         return err(write(std::string("x"), {{"x-tolvenar-path", inside + "\xc3\xa4"}}));
       },
       "Zielpfad fehlt.", "Target path missing."},
      {[&] {
         // An escape needs two hex digits, so "%4" at the end is broken.
         return err(write(std::string("x"), {{"x-tolvenar-path", inside + "%4"}}));
       },
       "Ungültiger Pfad.", "Invalid path."},
      {[&] {
         // Decodes to the single byte 0xFF, which cannot occur in UTF-8.
         return err(write(std::string("x"), {{"x-tolvenar-path", inside + "%ff"}}));
       },
       "Pfad ist kein gültiges UTF-8.", "Path isn't valid UTF-8."},
      {[&] {
         // An empty value is enough: the presence of the header asks for a new file, and this one
         // exists already.
         return err(write(std::string("x"), {{"x-tolvenar-path", inside}, {"x-tolvenar-new", ""}}));
       },
       "exists", "exists"},
      {[&] {
         // 256 does not fit in a byte, so the array is no raw content.
         return err(write(Json::parse("[256]"), {{"x-tolvenar-path", inside}}));
       },
       "Inhalt als Rohdaten erwartet.", "Expected content as raw data."},
      {[&] {
         return err(write(Json::parse(R"({"text":5})"), {{"x-tolvenar-path", inside}}));
       },
       "Inhalt als Rohdaten erwartet.", "Expected content as raw data."},
      {[&] { return err(files_read(roots_, in_root("cloud.txt"), false)); },
       "online: Datei liegt nur in der Cloud.", "online: The file is only in the cloud."},
      {[&] { return err(files_read_range(roots_, in_root("cloud.txt"), 0, 1)); },
       "online: Datei liegt nur in der Cloud.", "online: The file is only in the cloud."},
      {[&] { return err(files_mkdirp(roots_, in_root("base/x"), in_root("base"), hooks_)); }, "base-missing",
       "base-missing"},
      {[&] { return err(scan_folder(root_, "a/../..", std::nullopt)); }, "Ungültiger Pfad.", "Invalid path."},
  };
  for (const auto& c : cases) {
    for (const char* lang : {"de", "en"}) {
      set_locale(lang);
      std::string got = c.run();
      std::string want = std::string(lang) == "de" ? c.de : c.en;
      // The answer's first word stands in for "{}", which works because the temporary path holds
      // no space. This alone would accept any word, so the check below compares it with the real
      // path.
      if (want.starts_with("{}")) want = want.replace(0, 2, got.substr(0, got.find(' ')));
      EXPECT_EQ(got, want);
      if (want.find("Ablage") != std::string::npos || want.find("storage") != std::string::npos) {
        EXPECT_TRUE(got.starts_with(outside)) << got;
      }
    }
  }
  EXPECT_EQ(slurp(inside), "old");  // nothing written by a refused write
  // The refused mkdirp with a missing base must not have made that base.
  EXPECT_FALSE(fs::exists(in_root("base")));
  EXPECT_EQ(*files_read(roots_, in_root("cloud.txt"), true), "c");
}

TEST_F(Commands, WriteReadRangeAndStamp) {
  // The header name is matched without regard to case, "%20" becomes a space, and the missing
  // folder "d e" is made by the write.
  auto stamp = write(std::string("hello world"), {{"X-Tolvenar-Path", in_root("d%20e/f.txt")}});
  ASSERT_TRUE(stamp) << stamp.error();
  EXPECT_EQ(stamp->size, 11u);
  EXPECT_GT(stamp->mtime_ms, 0u);
  // The hook gets the decoded path, not the header's text.
  EXPECT_EQ(refreshed_, std::vector<fs::path>{in_root("d e/f.txt")});
  EXPECT_EQ(*files_read(roots_, in_root("d e/f.txt"), false), "hello world");
  // Five bytes remain after offset 6, so a length of 100 is cut to "world".
  EXPECT_EQ(*files_read_range(roots_, in_root("d e/f.txt"), 6, 100), "world");
  EXPECT_EQ(*files_read_range(roots_, in_root("d e/f.txt"), 2, 0), "");
  // An offset equal to the size is an empty answer, not an error.
  EXPECT_EQ(*files_read_range(roots_, in_root("d e/f.txt"), 11, 5), "");
  // The largest values must not wrap around: the offset is compared with the size before anything
  // is added to it.
  EXPECT_EQ(*files_read_range(roots_, in_root("d e/f.txt"), UINT64_MAX, UINT64_MAX), "");

  // A JSON array is taken as byte values: 104 and 105 are "hi".
  ASSERT_TRUE(write(Json::parse("[104,105]"), {{"x-tolvenar-path", in_root("b.txt")}}));
  EXPECT_EQ(slurp(in_root("b.txt")), "hi");
  ASSERT_TRUE(write(Json::parse(R"({"text":"ü"})"), {{"x-tolvenar-path", in_root("b.txt")}}));
  EXPECT_EQ(slurp(in_root("b.txt")), "ü");
  auto empty = write(std::string(), {{"x-tolvenar-path", in_root("e.txt")}, {"x-tolvenar-new", "1"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0u);
  // The name belongs to a folder here; any kind of entry counts as existing.
  EXPECT_EQ(write(std::string(), {{"x-tolvenar-path", in_root("d e")}, {"x-tolvenar-new", "1"}}).error(),
            "exists");
  // The open fails before the cloud state is looked at, so a missing file must not be reported as
  // online.
  EXPECT_FALSE(files_read(roots_, in_root("missing"), false).error().starts_with("online"));
}

TEST_F(Commands, WriteThroughALinkThatLeavesTheRootIsRefused) {
  fs::create_directory_symlink(dir_ / "outside", root_ / "out");
  // The parent folder resolves to outside/, which is in no root. The message still names the path
  // as it was sent, not where the link leads.
  auto r = write(std::string("x"), {{"x-tolvenar-path", in_root("out/evil.txt")}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), in_root("out/evil.txt") + " is outside the storage location.");
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "evil.txt"));
  // Here the whole path is resolved and not just its parent, but it ends outside all the same.
  EXPECT_FALSE(files_mkdirp(roots_, in_root("out/new"), std::nullopt, hooks_));
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "new"));
}

// Every read command refuses a link that leads out of the roots, as it refuses the path itself.
TEST_F(Commands, ReadsThroughALinkThatLeavesTheRootAreRefused) {
  // A real target, so the reads fail because of the refusal and not because nothing is there.
  put((dir_ / "outside" / "secret.txt").string(), "secret");
  fs::create_directories(dir_ / "outside" / "sub");
  fs::create_symlink(dir_ / "outside" / "secret.txt", root_ / "file-link");
  fs::create_directory_symlink(dir_ / "outside", root_ / "folder-link");
  const std::string file_link = in_root("file-link"), via_folder = in_root("folder-link/secret.txt");
  auto refused = [](const auto& r, const std::string& path) {
    return !r && r.error() == path + " is outside the storage location.";
  };
  // One path ends in a link, the other passes through one; both have to be resolved to be judged.
  for (const auto& path : {file_link, via_folder}) {
    EXPECT_TRUE(refused(files_read(roots_, path, false), path)) << path;
    EXPECT_TRUE(refused(files_read_range(roots_, path, 0, 10), path)) << path;
    EXPECT_TRUE(refused(files_presence(roots_, path), path)) << path;
  }
  // The link is the scan's root here, caught by the check at the start of files_scan. In the next
  // two calls the root is fine and the link sits in `rel`, which scan_folder checks; there the
  // message names the joined path.
  EXPECT_TRUE(refused(files_scan(roots_, in_root("folder-link"), std::nullopt, std::nullopt, hooks_),
                      in_root("folder-link")));
  EXPECT_TRUE(refused(files_scan(roots_, root_.string(), "folder-link", std::nullopt, hooks_),
                      in_root("folder-link")));
  EXPECT_TRUE(refused(files_scan(roots_, root_.string(), "folder-link/sub", std::nullopt, hooks_),
                      in_root("folder-link/sub")));
}

TEST_F(Commands, LinksThatStayInsideTheRootsKeepWorking) {
  put(in_root("docs/a.txt"), "inside");
  fs::create_symlink(root_ / "docs" / "a.txt", root_ / "a-link");
  fs::create_directory_symlink(root_ / "docs", root_ / "docs-link");
  EXPECT_EQ(*files_read(roots_, in_root("a-link"), false), "inside");
  // Two bytes from offset 1 of "inside" are "ns".
  EXPECT_EQ(*files_read_range(roots_, in_root("docs-link/a.txt"), 1, 2), "ns");
  EXPECT_TRUE(files_presence(roots_, in_root("a-link")));
  auto listed = files_scan(roots_, root_.string(), "docs-link", std::nullopt, hooks_);
  ASSERT_TRUE(listed && *listed);
  ASSERT_EQ((*listed)->size(), 1u);
  // Names in the answer keep the way that was asked for, not the resolved "docs/a.txt".
  EXPECT_EQ((**listed)[0].rel, "docs-link/a.txt");
}

// "%00" would cut the path at the system call and write a different file.
TEST_F(Commands, PathWithNulIsRefused) {
  // This is the file that a name cut at the NUL would hit; it must still hold "pdf" at the end.
  put(in_root("report.pdf"), "pdf");
  for (const char* lang : {"de", "en"}) {
    set_locale(lang);
    const std::string want = std::string(lang) == "de" ? "Ungültiger Pfad." : "Invalid path.";
    auto w = write(std::string("x"), {{"x-tolvenar-path", in_root("report.pdf%00.txt")}});
    EXPECT_EQ(w ? "<written>" : w.error(), want);
    // The NUL is built as a counted string, since a plain literal would end at it.
    const std::string nul = in_root("report.pdf") + std::string(1, '\0') + ".txt";
    EXPECT_EQ(files_read(roots_, nul, false).error(), want);
    EXPECT_EQ(files_presence(roots_, nul).error(), want);
    // Given a preview folder as well, so the refusal is shown to come before that folder is tried.
    EXPECT_EQ(files_read_range(roots_, nul, 0, 1, dir_).error(), want);
    EXPECT_EQ(files_mkdirp(roots_, nul, std::nullopt, hooks_).error(), want);
  }
  EXPECT_EQ(slurp(in_root("report.pdf")), "pdf");
  EXPECT_EQ(percent_decode_text("a%00b").error(), "Invalid path.");
}

TEST_F(Commands, ReadsOnlyRegularFilesAndNoHugeOnes) {
  // The pipe has no writer, so a blocking open for reading would wait forever here.
  ASSERT_EQ(::mkfifo(in_root("pipe").c_str(), 0600), 0);
  EXPECT_EQ(files_read(roots_, in_root("pipe"), false).error(), in_root("pipe") + " is not a regular file.");
  EXPECT_EQ(files_read_range(roots_, in_root("pipe"), 0, 10).error(),
            in_root("pipe") + " is not a regular file.");
  EXPECT_EQ(files_read(roots_, root_.string(), false).error(), os_error_text(EISDIR));
  {
    std::ofstream(in_root("big")).close();
    fs::resize_file(in_root("big"), kReadLimit + 1);  // sparse
  }
  set_locale("de");
  EXPECT_EQ(files_read(roots_, in_root("big"), false).error(),
            in_root("big") + " ist zu groß zum Lesen (mehr als 512 MiB).");
  set_locale("en");
  EXPECT_EQ(files_read(roots_, in_root("big"), false).error(),
            in_root("big") + " is too large to read (more than 512 MiB).");
  // A range read is not held to the whole-file limit: the file above it is readable, and the huge
  // length is cut to 64 MiB.
  auto range = files_read_range(roots_, in_root("big"), 0, UINT64_MAX);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->size(), kRangeLimit);
}

TEST_F(Commands, ReadsWholeFilesOfEverySize) {
  // Covers the empty file, the sizes around the 4096-byte growth step of the buffer, and one where
  // half the size is the larger step.
  for (size_t n : {0u, 1u, 4095u, 4096u, 100000u}) {
    std::string body(n, 'q');
    // A different last byte shows a tail that was filled but not read.
    if (n) body[n - 1] = 'z';
    put(in_root("w.bin"), body);
    EXPECT_EQ(*files_read(roots_, in_root("w.bin"), false), body) << n;
  }
}

TEST_F(Commands, ReadRangeAcceptsThePreviewFolder) {
  put(dir_ / "preview" / "p.bin", "preview");
  EXPECT_EQ(*files_read_range(roots_, (dir_ / "preview" / "p.bin").string(), 0, 3, dir_ / "preview"), "pre");
  // Without the preview folder the same path is judged by the roots alone and refused.
  EXPECT_FALSE(files_read_range(roots_, (dir_ / "preview" / "p.bin").string(), 0, 3));
  // A link there counts where it leads: to another copy it reads, out of the folder it is refused.
  fs::create_symlink(dir_ / "preview" / "p.bin", dir_ / "preview" / "in.bin");
  // Four bytes are left from offset 3 of "preview", so 9 is cut to "view".
  EXPECT_EQ(*files_read_range(roots_, (dir_ / "preview" / "in.bin").string(), 3, 9, dir_ / "preview"),
            "view");
  put(dir_ / "secret.bin", "secret");
  // The link resolves to a file beside the preview folder, so that folder gives no answer and the
  // roots refuse the path.
  const std::string out = (dir_ / "preview" / "out.bin").string();
  fs::create_symlink(dir_ / "secret.bin", out);
  EXPECT_EQ(files_read_range(roots_, out, 0, 3, dir_ / "preview").error(),
            out + " is outside the storage location.");
}

TEST_F(Commands, Mkdirp) {
  // The root is registered but gone from disk, so the first mkdirp has to make the root folder
  // too.
  fs::remove_all(root_);
  ASSERT_TRUE(files_mkdirp(roots_, root_.string(), std::nullopt, hooks_));  // the root itself
  EXPECT_TRUE(fs::is_directory(root_));
  EXPECT_EQ(watcher_updates_, 2);  // set_roots and mkdirp
  ASSERT_TRUE(files_mkdirp(roots_, in_root("a/b/c"), std::nullopt, hooks_));
  // The repeat shows that folders which exist already are no error.
  ASSERT_TRUE(files_mkdirp(roots_, in_root("a/b/c"), std::nullopt, hooks_));
  EXPECT_TRUE(fs::is_directory(in_root("a/b/c")));
  // The base exists and holds the path, so the new folder may be made.
  ASSERT_TRUE(files_mkdirp(roots_, in_root("a/x"), in_root("a"), hooks_));
  ASSERT_TRUE(files_mkdirp(roots_, in_root("y"), in_root("missing"), hooks_));  // unrelated base
  put(in_root("file"), "f");
  // A file stands where the folder should be; it is neither replaced nor accepted.
  EXPECT_EQ(files_mkdirp(roots_, in_root("file"), std::nullopt, hooks_).error(), os_error_text(ENOTDIR));
}

TEST_F(Commands, ScanWalksDepthFirstAndHonoursDepthCloudAndHiddenRules) {
  put(in_root("a/one.txt"), "1");
  put(in_root("a/b/two.txt"), "22");
  put(in_root(".hidden"), "");
  put(in_root("Thumbs.db"), "");
  put(in_root("cloudy/inner.txt"), "");
  // The recall mark keeps the walk from opening this folder, so its inner file must stay out of
  // the list while the folder itself appears.
  ASSERT_EQ(pfs::write_cloud_bits(in_root("cloudy"), pfs::kAttrRecallOnOpen | pfs::kAttrOffline), 0);
  put(in_root("pinned.txt"), "p");
  ASSERT_EQ(pfs::write_cloud_bits(in_root("pinned.txt"), pfs::kAttrPinned), 0);
  fs::create_directory_symlink(dir_ / "outside", root_ / "link");

  auto all = files_scan(roots_, root_.string(), std::nullopt, std::nullopt, hooks_);
  ASSERT_TRUE(all && *all);
  // Holds pointers into `all`, which therefore must stay unchanged while the map is used.
  std::map<std::string, const ScanEntry*> by_rel;
  for (const auto& e : **all) by_rel[e.rel] = &e;
  // Equal counts show that no name was listed twice.
  EXPECT_EQ(by_rel.size(), (**all).size());
  EXPECT_TRUE(by_rel.count("a/b/two.txt"));
  EXPECT_FALSE(by_rel.count("Thumbs.db"));
  EXPECT_FALSE(by_rel.count("link"));
  EXPECT_FALSE(by_rel.count("cloudy/inner.txt"));
  EXPECT_EQ(by_rel.at("cloudy")->cloud, CloudState::kOnline);
  EXPECT_EQ(by_rel.at("pinned.txt")->cloud, CloudState::kPinned);
  EXPECT_TRUE(by_rel.at(".hidden")->hidden);
  EXPECT_EQ(by_rel.at("a/b/two.txt")->size, 2u);
  EXPECT_EQ(by_rel.at("a")->size, 0u);
  // Pre-order: every entry's parent comes before it.
  for (size_t i = 0; i < (**all).size(); ++i) {
    const auto& rel = (**all)[i].rel;
    if (auto slash = rel.rfind('/'); slash != std::string::npos) {
      // The search covers just the entries before i, so a parent listed after its child is not
      // found and fails the check.
      auto parent = std::find_if((**all).begin(), (**all).begin() + static_cast<long>(i),
                                 [&](const ScanEntry& e) { return e.rel == rel.substr(0, slash); });
      EXPECT_NE(parent, (**all).begin() + static_cast<long>(i)) << rel;
    }
  }

  // Depths 0 and 1 mean the same: the top level alone.
  for (uint32_t depth : {0u, 1u}) {
    auto top = scan_folder(root_, "", depth);
    for (const auto& e : **top) EXPECT_EQ(e.rel.find('/'), std::string::npos) << e.rel;
  }
  // The slashes around "a" are stripped. Depth counts from that folder, so 2 reaches a/b/two.txt,
  // while the names stay relative to the root.
  auto two = scan_folder(root_, "/a/", 2);
  std::vector<std::string> rels;
  for (const auto& e : **two) rels.push_back(e.rel);
  // Sorted because the order within one folder is not what is checked here.
  std::sort(rels.begin(), rels.end());
  EXPECT_EQ(rels, (std::vector<std::string>{"a/b", "a/b/two.txt", "a/one.txt"}));
  // a folder that is not there (or is a file) is no empty folder
  EXPECT_FALSE(scan_folder(root_, "a/one.txt", std::nullopt)->has_value());
  EXPECT_FALSE(scan_folder(root_, "a/weg", std::nullopt)->has_value());
  EXPECT_FALSE(scan_folder(root_ / "a" / "one.txt", "", std::nullopt)->has_value());  // root no folder: null
}

TEST_F(Commands, ScanAnswersFromTheIndexWhenItVouches) {
  put(in_root("disk.txt"), "");
  std::string asked;
  // Records the call, so the test can see that the folder was loaded under the root's id.
  hooks_.load_folder = [&](const std::string& id, const std::string& rel) { asked = id + ":" + rel; };
  hooks_.entries_below = [](const std::string&, const std::string&, std::optional<uint32_t>) {
    return std::optional(std::vector<ScanEntry>{{"from-index"}});
  };
  // "x" does not exist on disk, so a non-null answer can come only from the index.
  auto r = files_scan(roots_, root_.string(), "x", 3, hooks_);
  EXPECT_EQ(asked, "r:x");
  EXPECT_EQ((**r)[0].rel, "from-index");
  // Now the index gives no answer, and the walk has to find the real file.
  hooks_.entries_below = [](const std::string&, const std::string&, std::optional<uint32_t>) {
    return std::optional<std::vector<ScanEntry>>();
  };
  EXPECT_EQ((**files_scan(roots_, root_.string(), std::nullopt, 3, hooks_))[0].rel, "disk.txt");
}

TEST_F(Commands, PresenceOfLocalAndCloudFiles) {
  // Not a multiple of usual block sizes, so on_disk equal to 10000 shows the size was used and not
  // the allocated space.
  put(in_root("local.bin"), std::string(10000, 'x'));
  auto local = files_presence(roots_, in_root("local.bin"));
  EXPECT_EQ(local->size, 10000u);
  EXPECT_EQ(local->on_disk, 10000u);
  EXPECT_FALSE(local->remote);
  {
    std::ofstream(in_root("remote.bin")).close();
    // Growing the empty file sets its size to 1 MiB without writing data, like a placeholder whose
    // content is elsewhere.
    fs::resize_file(in_root("remote.bin"), 1 << 20);
  }
  ASSERT_EQ(pfs::write_cloud_bits(in_root("remote.bin"), pfs::kAttrOffline), 0);
  auto remote = files_presence(roots_, in_root("remote.bin"));
  EXPECT_TRUE(remote->remote);
  EXPECT_EQ(remote->size, 1u << 20);
  EXPECT_LE(remote->on_disk, remote->size);
  EXPECT_EQ(remote->on_disk, 0u);  // sparse: nothing local
  // Inside the root but not on disk: the system's own text, not the outside refusal.
  EXPECT_EQ(files_presence(roots_, in_root("missing")).error(), os_error_text(ENOENT));
}

}  // namespace
}  // namespace tolvenar::fsops
