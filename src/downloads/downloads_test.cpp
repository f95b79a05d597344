#include "downloads/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "platform/fs/testing.h"
#include "platform/testbus/testbus.h"
#include "transfers/transfers.h"

namespace tolvenar::downloads {
namespace {

namespace fs = std::filesystem;
using platform::fs::testing::put;
using platform::fs::testing::slurp;
using platform::fs::testing::TempDir;

// The map is captured by value, so the returned function does not depend on the argument's
// lifetime. A name that is not in the map gives no value rather than an empty text, which keeps
// "not set" apart from "set to nothing".
EnvFn env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* n) -> std::optional<std::string> {
    auto it = vars.find(n);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The two functions differ only in the separators: the file form turns "/" and "\" into "_", the
// download form keeps them so that the last component can still be cut out afterwards. Replacement
// counts characters, not bytes: the two bytes of U+0085 give one "_", so two C1 controls and a "|"
// give three.
TEST(Sanitize, EveryCharacterStaysOneCharacter) {
  struct Case {
    std::string_view in, file, download;
  } cases[] = {
      {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j", "a_b_c_d_e/f\\g_h_i_j"},
      {"tab\there\x01\x7f", "tab_here__", "tab_here__"},
      {"C1\xc2\x85\xc2\x9f|\xc2\xa0", "C1___\xc2\xa0",
       "C1___\xc2\xa0"},  // U+0085, U+009F become "_", U+00A0 stays
      {"Pläne ✓.pdf", "Pläne ✓.pdf", "Pläne ✓.pdf"},
      {"raw\xff", "raw\xff", "raw\xff"},  // a stray byte is a character of its own and stays
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.in), c.file) << c.in;
    EXPECT_EQ(sanitize_download_name(c.in), c.download) << c.in;
  }
}

// The number goes before the last dot only, so "archive.tar.gz" becomes "archive.tar (2).gz". A
// leading dot starts no extension: ".profile" becomes ".profile (2)". When nothing is left after
// cutting and trimming, as with "a/" or " . . ", the name is "Download".
TEST(DownloadName, LastComponentTrimmedAndNumbered) {
  struct Case {
    std::string_view wanted, name, second;
  } cases[] = {
      {"../../boot.ini", "boot.ini", "boot (2).ini"},
      {"a/b.txt", "b.txt", "b (2).txt"},
      {"dir\\x\\Plan.pdf", "Plan.pdf", "Plan (2).pdf"},
      {"Bericht?.pdf ", "Bericht_.pdf", "Bericht_ (2).pdf"},
      {"a:b|c", "a_b_c", "a_b_c (2)"},
      {"Notiz.", "Notiz", "Notiz (2)"},
      {"archive.tar.gz", "archive.tar.gz", "archive.tar (2).gz"},
      {".profile", ".profile", ".profile (2)"},
      {" . . ", "Download", "Download (2)"},
      {"..", "Download", "Download (2)"},
      {"", "Download", "Download (2)"},
      {"a/", "Download", "Download (2)"},
      {"\xe3\x80\x80Heft\xe2\x80\x83", "Heft", "Heft (2)"},  // ideographic and em space trimmed
      {"x\n", "x_", "x_ (2)"},                               // a control becomes "_" before trimming
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_name(c.wanted), c.name) << c.wanted;
    // The number is added to the finished name, not to the wanted one: "Notiz." first loses its
    // dot and then becomes "Notiz (2)".
    EXPECT_EQ(numbered_name(download_name(c.wanted), 2), c.second) << c.wanted;
  }
}

// The last assignment of a key wins, and the key must match whole, so XDG_DOWNLOAD_DIRS does not
// count. $HOME is replaced only as a complete component: "$HOMEX/d" gives nothing. A relative or
// unclosed value gives nothing either.
TEST(UserDirs, DownloadFolderForms) {
  struct Case {
    std::string_view text;
    std::optional<std::string> dir;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR = \"/data/Lade n\"", "/data/Lade n"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/u"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"", "/home/u/b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Quote\\\"d\"", "/home/u/Quote\"d"},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/d\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/unclosed", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/x\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(user_dir(c.text, "XDG_DOWNLOAD_DIR", "/home/u"), c.dir) << c.text;
  // With an empty home, plain substitution would turn "$HOME/D" into "/D", an absolute folder
  // directly under the root. The expected answer is therefore none.
  EXPECT_EQ(user_dir("XDG_DOWNLOAD_DIR=\"$HOME/D\"", "XDG_DOWNLOAD_DIR", ""), std::nullopt);

  TempDir t;
  const std::string home = (t.path / "home").string();
  // Nothing has been written below home yet, so there is no user-dirs.dirs to read, and no default
  // such as "~/Downloads" is made up.
  EXPECT_EQ(downloads_folder(env_of({{"HOME", home}})).error(), "unknown path");
  put(t.path / "home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  EXPECT_EQ(downloads_folder(env_of({{"HOME", home}}))->string(), home + "/Downloads");
  // Read at every call: a changed file counts at once; XDG_CONFIG_HOME goes first.
  put(t.path / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  // Both files exist by now and name different folders, so the answer shows which of the two was
  // read.
  EXPECT_EQ(
      downloads_folder(env_of({{"HOME", home}, {"XDG_CONFIG_HOME", (t.path / "cfg").string()}}))->string(),
      "/srv/dl");
  EXPECT_EQ(downloads_folder(env_of({})).error(), "unknown path");
}

// Entry names without their folder, hidden ones included, so a leftover temporary shows up in
// comparisons. The set makes the result independent of directory order. Subfolders are not
// entered, and a missing folder throws.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Save i writes 1000 + i bytes of the letter 'a' + i. Length and letter are unique to one save, so
// mixed or swapped contents would be noticed.
TEST(SaveDownload, ConcurrentSavesOfOneNameEachGetTheirOwnFile) {
  TempDir t;
  const fs::path folder = t.path / "new/Downloads";  // created when missing
  constexpr int kSaves = 16;
  std::vector<std::thread> threads;
  // Slots start as failures, so one that is not filled cannot pass for a success. The vector has
  // its full size before the threads start and each thread writes only its own element, which is
  // why no lock is needed.
  std::vector<Res<fs::path>> results(kSaves, fail(""));
  for (int i = 0; i < kSaves; ++i)
    threads.emplace_back(
        [&, i] { results[i] = save_download(folder, "Plan.pdf", std::string(1000 + i, char('a' + i))); });
  // The threads refer to the folder and the results by reference, so they must end before either
  // is read.
  for (auto& th : threads) th.join();
  // Which thread gets which name is open; only the set of names is fixed. Sixteen saves give
  // "Plan.pdf" and "Plan (2).pdf" to "Plan (16).pdf", since numbering starts at 2.
  std::set<std::string> expected = {"Plan.pdf"};
  for (int n = 2; n <= kSaves; ++n) expected.insert("Plan (" + std::to_string(n) + ").pdf");
  EXPECT_EQ(names_in(folder), expected);  // no ".tolvenar-part" left
  for (int i = 0; i < kSaves; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    EXPECT_EQ(slurp(*results[i]), std::string(1000 + i, char('a' + i)));
  }
}

TEST(SaveDownload, NothingIsReplacedWhenEveryNumberIsTaken) {
  TempDir t;
  put(t.path / "a.txt", "first");
  // Takes the numbers from 2 to the last one allowed, so together with "a.txt" no name is left for
  // the save.
  for (int n = 2; n <= kLastNumber; ++n) put(t.path / numbered_name("a.txt", n), "kept");
  auto r = save_download(t.path, "a.txt", "new");
  EXPECT_EQ(r.error(), os_error_text(EEXIST));
  EXPECT_EQ(slurp(t.path / "a.txt"), "first");
  EXPECT_EQ(slurp(t.path / "a (9999).txt"), "kept");
  EXPECT_FALSE(fs::exists(t.path / "a.txt.tolvenar-part"));
  // One plain name and kLastNumber - 1 numbered ones make kLastNumber files; one more would be a
  // leftover or a new file.
  EXPECT_EQ(names_in(t.path).size(), size_t(kLastNumber));
}

TEST(SaveDownload, ALinkCountsAsTakenAndAFailedWriteLeavesNothing) {
  TempDir t;
  fs::create_directory(t.path / "outside");
  // The link's target does not exist, so a check that follows links would call the name free, and
  // writing through it would create the file in "outside". The link itself has to count as taken.
  fs::create_symlink(t.path / "outside/x.txt", t.path / "x.txt");  // dangling
  auto r = save_download(t.path, "x.txt", "data");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->filename(), "x (2).txt");
  EXPECT_FALSE(fs::exists(t.path / "outside/x.txt"));
  // The temporary name is taken (here by a folder): the bytes go to a unique one, the name is
  // the free one, and what held the temporary name stays.
  fs::create_directory(t.path / "y.txt.tolvenar-part");
  auto y = save_download(t.path, "y.txt", "data");
  ASSERT_TRUE(y) << y.error();
  EXPECT_EQ(y->filename(), "y.txt");
  EXPECT_EQ(slurp(*y), "data");
  EXPECT_EQ(names_in(t.path),
            (std::set<std::string>{"outside", "x (2).txt", "x.txt", "y.txt", "y.txt.tolvenar-part"}));
  // A folder the bytes cannot be written into: nothing is left.
  fs::create_directory(t.path / "ro");
  ::chmod((t.path / "ro").c_str(), 0500);
  // Root is not bound by permission bits, so mode 0500 would not stop the write and the case is
  // left out there.
  if (::geteuid() != 0) {
    EXPECT_EQ(save_download(t.path / "ro", "y.txt", "data").error(), os_error_text(EACCES));
    EXPECT_TRUE(fs::is_empty(t.path / "ro"));
  }
  // A folder that cannot be made answers the system's text.
  put(t.path / "file", "");
  // "file" is a regular file, so no folder can be made below it and the system answers ENOTDIR.
  EXPECT_EQ(save_download(t.path / "file/sub", "z", "").error(), os_error_text(ENOTDIR));
}

// A save killed at moments spread over its write leaves nothing under the name, or all of it; the
// next start removes its temporary.
TEST(SaveDownload, AKilledSaveLeavesNoCutFile) {
  TempDir t;
  // 48 MiB make the write long enough for some of the kills to land in the middle of it.
  const std::string bytes(48 << 20, 'd');
  const fs::path record = t.path / "unfinished";
  for (int delay_us : {0, 500, 2000, 8000, 30000, 100000}) {
    const fs::path folder = t.path / std::to_string(delay_us);
    // The save runs in a child process, because SIGKILL ends a whole process and must not hit the
    // test itself.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set in the child before the save, so that the temporary is on record when the kill comes.
      // The child then leaves by _exit, which runs no destructors or exit handlers on its copy of
      // the test's state.
      transfers::use_unfinished_record(record);
      ::_exit(save_download(folder, "Plan.pdf", bytes) ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(pid, SIGKILL);
    // Collects the child, so it is really gone before its files are looked at. A child that
    // finished before the kill stays a zombie until this call, so its pid cannot have passed to
    // another process.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    if (fs::exists(folder / "Plan.pdf"))
      EXPECT_EQ(fs::file_size(folder / "Plan.pdf"), bytes.size()) << delay_us;
    // Plays the next start in the parent: taking up the same record clears away what the killed
    // child left.
    transfers::use_unfinished_record(record);
    // With a short delay the child may be killed before it has even made the folder.
    if (fs::exists(folder)) {
      auto names = names_in(folder);
      EXPECT_TRUE(names.empty() || names == std::set<std::string>{"Plan.pdf"}) << delay_us;
    }
  }
  // The record setting outlives this test, so it is dropped before the temporary folder that holds
  // the record goes away.
  transfers::use_unfinished_record({});
}

TEST(SaveDownload, NamesUpToTheLimitAreSaved) {
  TempDir t;
  // The suffix ".tolvenar-part" has 14 characters. A name of 241 still fits the usual limit of 255
  // with it (241 + 14 = 255); from 242 on it does not, so the temporary needs another name while
  // the final one stays as wanted.
  for (size_t n : {241, 242, 250, 255}) {
    const std::string name = std::string(n - 4, 'x') + ".pdf";
    auto r = save_download(t.path, name, "data");
    ASSERT_TRUE(r) << n << ": " << r.error();
    EXPECT_EQ(r->filename(), name);
    EXPECT_EQ(slurp(*r), "data");
  }
  EXPECT_EQ(names_in(t.path).size(), 4u);  // no temporary left
}

// Paths are compared by components, not as text: doubled slashes and "." do not matter,
// "DownloadsX" is another folder although it begins with the same letters, and ".." leads out. The
// folder does not lie in itself, and case counts.
TEST(DownloadsFolder, WhatLiesInIt) {
  EXPECT_TRUE(path_in_downloads("/home/u/Downloads", "/home/u/Downloads/a.pdf"));
  EXPECT_TRUE(path_in_downloads("/home/u/Downloads/", "/home/u/Downloads//sub/./a.pdf"));
  EXPECT_FALSE(path_in_downloads("/home/u/Downloads", "/home/u/Downloads"));
  EXPECT_FALSE(path_in_downloads("/home/u/Downloads", "/home/u/Downloads/."));
  EXPECT_FALSE(path_in_downloads("/home/u/Downloads", "/home/u/Downloads/../.bashrc"));
  EXPECT_FALSE(path_in_downloads("/home/u/Downloads", "/home/u/downloads/a.pdf"));
  EXPECT_FALSE(path_in_downloads("/home/u/Downloads", "/home/u/DownloadsX/a.pdf"));
  EXPECT_FALSE(path_in_downloads("/home/u/Downloads", "Downloads/a.pdf"));
}

// ---- opening and showing, with an opener that records its argument vector ----

class Open : public ::testing::Test {
 protected:
  void SetUp() override {
    set_locale("en");
    home_ = t_.path / "home";
    put(home_ / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    put(home_ / "Downloads/Plan (2).pdf", "pdf");
    // The script appends one line per start to "opener.log" beside it: the argument count, then
    // the arguments, each followed by "|". The newline is written last, so a line that can be
    // counted is complete.
    put(t_.path / "opener", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> \"$0.log\"\necho >> \"$0.log\"\n");
    fs::permissions(t_.path / "opener", fs::perms::owner_all);
    opener_.program = (t_.path / "opener").string();
    env_ = env_of({{"HOME", home_.string()}});
  }
  // The argument vectors the opener was started with, "<argc>|<arg>|…" per line.
  std::string opened(size_t lines) {
    // The opener is a process of its own, so its log may appear only after the call has returned.
    // The wait is at most 500 times 10 ms, about 5 seconds; after that the log is returned as it
    // is and the caller's comparison shows what is missing.
    for (int i = 0; i < 500; ++i) {
      std::string log = slurp(t_.path / "opener.log");
      if (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) >= lines) return log;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return slurp(t_.path / "opener.log");
  }
  // The name has a space and brackets, so it shows that the path reaches the opener as one
  // argument and how it is encoded in a URI.
  std::string file() const { return (home_ / "Downloads/Plan (2).pdf").string(); }
  // An empty function selects the fixture's environment. The opener is copied at the call, so a
  // test must change `opener_` before it asks for the services.
  Services services(EnvFn env = nullptr) const {
    Services s;
    s.env = env ? env : env_;
    s.opener = opener_;
    return s;
  }

  TempDir t_;
  fs::path home_;
  shell::Opener opener_;
  EnvFn env_;
};

TEST_F(Open, RefusalsComeBeforeTheOpener) {
  struct Case {
    std::string path, en, de;
  } cases[] = {
      {(home_ / "Downloads").string(), "Only files in the downloads folder.",
       "Nur Dateien im Download-Ordner."},
      {(home_ / ".bashrc").string(), "Only files in the downloads folder.",
       "Nur Dateien im Download-Ordner."},
      {(home_ / "Downloads/weg.pdf").string(), "The file is gone (moved or deleted).",
       "Die Datei ist nicht mehr da (verschoben oder gelöscht)."},
  };
  // English runs with opening and German with showing, so both ways are held to the same refusals.
  for (const auto& c : cases) {
    set_locale("en");
    EXPECT_EQ(downloads_open(c.path, false, services()).error(), c.en);
    set_locale("de");
    EXPECT_EQ(downloads_open(c.path, true, services()).error(), c.de);
  }
  // The file exists, but without HOME the downloads folder is unknown and nothing can be said to
  // lie in it.
  EXPECT_EQ(downloads_open(file(), false, services(env_of({}))).error(), "unknown path");
  EXPECT_FALSE(fs::exists(t_.path / "opener.log"));
}

TEST_F(Open, OpensTheFileAndRevealsThroughTheFileManager) {
  platform::testbus::PrivateBus bus;
  // Points the opener at the private bus, so a file manager running in the real session is not
  // asked.
  opener_.session_bus = bus.address();
  // No file manager on the bus: the folder that holds the file is opened.
  ASSERT_TRUE(downloads_open(file(), true, services()));
  EXPECT_EQ(opened(1), "1|" + (home_ / "Downloads").string() + "|\n");
  ASSERT_TRUE(downloads_open(file(), false, services()));
  // The log grows with each start, so the folder's line from the step before is still in front.
  EXPECT_EQ(opened(2), "1|" + (home_ / "Downloads").string() + "|\n1|" + file() + "|\n");
  platform::testbus::MockService manager(bus,
                                         {"--template", fs::absolute("testdata/file_manager.py").string()},
                                         "org.freedesktop.FileManager1", (t_.path / "fm.log").string());
  ASSERT_TRUE(downloads_open(file(), true, services()));
  // In the URI the space becomes "%20" while the brackets stay as they are.
  const std::string uri = "file://" + (home_ / "Downloads").string() + "/Plan%20(2).pdf";
  EXPECT_NE(manager.log().find("ShowItems [\"" + uri + "\"] \"\""), std::string::npos) << manager.log();
  const std::string log = opened(2);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);  // the opener was not started again
}

TEST_F(Open, AnOpenerThatCannotStartAnswersItsText) {
  opener_.program = (t_.path / "missing-opener").string();
  auto r = downloads_open(file(), false, services());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
}

// ---- drag-out ----

TEST(DragOut, PathsMustLieInARootOrThePreviewFolder) {
  set_locale("en");
  TempDir t;
  put(t.path / "root/a.txt", "a");
  put(t.path / "preview/123-4/copy.pdf", "p");
  put(t.path / "outside/o.txt", "o");
  fsops::Roots roots;
  roots.replace({{"r", (t.path / "root").string()}}, {});
  const fs::path preview = t.path / "preview";
  const std::string a = (t.path / "root/a.txt").string(), gone = (t.path / "root/gone.txt").string(),
                    copy = (t.path / "preview/123-4/copy.pdf").string(),
                    out = (t.path / "outside/o.txt").string();
  // A file that is missing inside a root is left out without an error, and the others keep their
  // order.
  EXPECT_EQ(*drag_out_check({a, gone, copy}, roots, preview), (std::vector<std::string>{a, copy}));
  // The error names the first path that lies outside, not the last one.
  EXPECT_EQ(drag_out_check({a, out, "/etc/passwd"}, roots, preview).error(),
            out + " is outside the storage location.");
  EXPECT_EQ(drag_out_check({}, roots, preview).error(), "no files");
  // Through a link out of the root, or cut by NUL, a path is refused like a read.
  fs::create_directory_symlink(t.path / "outside", t.path / "root/mid");
  fs::create_directory_symlink(t.path / "outside", t.path / "preview/mid");
  for (const auto& via : {t.path / "root/mid/o.txt", t.path / "preview/mid/o.txt"})
    EXPECT_EQ(drag_out_check({a, via.string()}, roots, preview).error(),
              via.string() + " is outside the storage location.");
  // Read as a C string, this path would end at the NUL and name the existing a.txt.
  EXPECT_EQ(drag_out_check({a + std::string(1, '\0')}, roots, preview).error(), "Invalid path.");
  // Once the missing file has been dropped nothing is left, which counts the same as an empty
  // request.
  EXPECT_EQ(drag_out_check({gone}, roots, preview).error(), "no files");
  set_locale("de");
  // As text the path begins with the preview folder, but ".." leads out of it, so it has to be
  // resolved before it is compared.
  EXPECT_EQ(drag_out_check({(t.path / "preview/../outside/o.txt").string()}, roots, preview).error(),
            (t.path / "preview/../outside/o.txt").string() + " liegt außerhalb der Ablage.");
}

}  // namespace
}  // namespace tolvenar::downloads
