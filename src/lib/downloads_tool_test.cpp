// The download, reveal, drag-out and fetch commands through the test tool's call path.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "downloads/downloads.h"
#include "lib/test_app.h"
#include "netfetch/testing.h"
#include "platform/fs/testing.h"
#include "platform/testbus/testbus.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;
using platform::fs::testing::put;
using platform::fs::testing::slurp;

// Gives each test its own home with a Downloads folder named in user-dirs.dirs, and a script in
// place of the system's opener, so that what would have been opened can be read from a log file.
class DownloadsTool : public testing::HeadlessAppTest {
 protected:
  // The base set-up has to run first, because the download services it leaves in app_.states are
  // copied and changed below.
  void SetUp() override {
    HeadlessAppTest::SetUp();
    put(dir_ / "home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n");
    // The path that $HOME/Heruntergeladen stands for with the test's own home. The folder is not
    // created here; the saving tests rely on the first save doing that.
    downloads_ = (dir_ / "home/Heruntergeladen").string();
    // The script appends one line for each run to a log beside itself: the number of arguments,
    // then each argument, every item followed by a bar. Opening /x gives "1|/x|", so a path split
    // into several arguments would show in the count. The newline is written last, so a counted
    // line is a complete one.
    put(dir_ / "opener", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> \"$0.log\"\necho >> \"$0.log\"\n");
    // The script is started as a program and needs its execute bit.
    fs::permissions(dir_ / "opener", fs::perms::owner_all);
    // Changes a copy and registers that, leaving the object that was registered before as it was.
    auto services = std::make_shared<downloads::Services>(*app_.states.get<downloads::Services>());
    services->opener.program = (dir_ / "opener").string();
    services->opener.session_bus = bus_.address();  // no file manager on it
    app_.states.put(services);
  }
  // The name goes into the JSON text as it stands, so callers pass it percent-encoded. The body is
  // a whole JSON member with its key, which lets a test choose between bodyHex and body; the
  // default is the two bytes of "hi".
  std::string save(const std::string& name, const std::string& body = R"("bodyHex":"6869")") {
    return call(R"({"name":"downloads_save",)" + body + R"(,"headers":{"X-Tolvenar-Name":")" + name +
                R"("}})");
  }
  // The opener runs as a process of its own and may finish after the command has answered, so the
  // log is polled for up to five seconds, 500 times 10 ms. If the lines don't come, the log is
  // returned as it is and the caller's comparison shows what was missing.
  std::string opened(size_t lines) {
    for (int i = 0; i < 500; ++i) {
      std::string log = slurp(dir_ / "opener.log");
      if (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) >= lines) return log;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return slurp(dir_ / "opener.log");
  }

  platform::testbus::PrivateBus bus_;
  std::string downloads_;
};

// The rows share one folder and depend on their order, since a name already taken gets a number:
// the empty name becomes "Download (2)" because the row before it has used "Download". The number
// goes before the last extension, so archive.tar.gz gives "archive.tar (2).gz", while .profile has
// no extension and gets it at the end. Of a path only the last part is kept, characters such as ?
// and : become underscores, and dots and spaces at the end are dropped.
TEST_F(DownloadsTool, SavedNamesAndRefusals) {
  struct Case {
    std::string header;  // the header's JSON text; "-" for no header
    // Content may come as hex bytes, as an array of byte values or as an object with a text. A
    // bare string, a number above 255 and a text that isn't a string are refused.
    std::string body;
    // The German text is left empty for rows that save a file.
    std::string en, de;  // "<path>" stands for the Downloads folder
  } cases[] = {
      {"..%2F..%2Fboot.ini", R"("bodyHex":"6869")", "ok \"<path>/boot.ini\"", ""},
      {"a%2Fb.txt", R"("bodyHex":"6869")", "ok \"<path>/b.txt\"", ""},
      {"%20.%20.", R"("bodyHex":"")", "ok \"<path>/Download\"", ""},
      {"", R"("bodyHex":"6869")", "ok \"<path>/Download (2)\"", ""},
      {"Bericht%3F.pdf%20", R"("body":[104,105])", "ok \"<path>/Bericht_.pdf\"", ""},
      {"a:b|c", R"("body":{"text":"h\u00e9"})", "ok \"<path>/a_b_c\"", ""},
      {"Notiz.", R"("bodyHex":"00ff")", "ok \"<path>/Notiz\"", ""},
      {"Plan.pdf", R"("bodyHex":"01")", "ok \"<path>/Plan.pdf\"", ""},
      {"Plan.pdf", R"("bodyHex":"02")", "ok \"<path>/Plan (2).pdf\"", ""},
      {"Plan.pdf", R"("bodyHex":"03")", "ok \"<path>/Plan (3).pdf\"", ""},
      {"archive.tar.gz", R"("bodyHex":"6869")", "ok \"<path>/archive.tar.gz\"", ""},
      {"archive.tar.gz", R"("bodyHex":"6869")", "ok \"<path>/archive.tar (2).gz\"", ""},
      {".profile", R"("bodyHex":"6869")", "ok \"<path>/.profile\"", ""},
      {".profile", R"("bodyHex":"6869")", "ok \"<path>/.profile (2)\"", ""},
      {"Pl%C3%A4ne.txt", R"("bodyHex":"6869")", "ok \"<path>/Pläne.txt\"", ""},
      {"caf\u00e9.txt", R"("bodyHex":"6869")", "err File name missing.", "err Dateiname fehlt."},
      {"-", R"("bodyHex":"6869")", "err File name missing.", "err Dateiname fehlt."},
      {"%zz", R"("bodyHex":"6869")", "err Invalid path.", "err Ungültiger Pfad."},
      {"%FF", R"("bodyHex":"6869")", "err Path isn't valid UTF-8.", "err Pfad ist kein gültiges UTF-8."},
      {"x.txt", R"("body":"text")", "err Expected content as raw data.", "err Inhalt als Rohdaten erwartet."},
      {"x.txt", R"("body":[1,256])", "err Expected content as raw data.",
       "err Inhalt als Rohdaten erwartet."},
      {"x.txt", R"("body":{"text":5})", "err Expected content as raw data.",
       "err Inhalt als Rohdaten erwartet."},
      // The name check comes before the body check.
      {"-", R"("body":"text")", "err File name missing.", "err Dateiname fehlt."},
  };
  for (const auto& c : cases) {
    // Refusals leave nothing in the folder, so they can be repeated in the second language without
    // changing the rows that follow.
    for (const char* lang : {"en", "de"}) {
      set_locale(lang);
      std::string want = std::string(lang) == "en" || c.de.empty() ? c.en : c.de;
      if (auto at = want.find("<path>"); at != std::string::npos) {
        // Saving again in German would take another number and shift the expected names of later
        // rows, for example Plan (2).pdf to Plan (3).pdf.
        if (std::string(lang) == "de") continue;  // a saved file answers in no language
        // 6 is the length of the placeholder "<path>".
        want.replace(at, 6, downloads_);
      }
      // A dash leaves the headers out altogether, which is a different case from a header with an
      // empty name: the first is refused, the second saved as Download. A raw é in the header is
      // answered like a missing one, while its percent-encoded kind is accepted, as in
      // Pl%C3%A4ne.txt.
      std::string line =
          c.header == "-" ? call(R"({"name":"downloads_save",)" + c.body + "}") : save(c.header, c.body);
      EXPECT_EQ(line, want) << c.header << " " << lang;
    }
  }
  // The second of three saves under one name still holds its own byte, so neither the first nor
  // the third has written over it.
  EXPECT_EQ(slurp(downloads_ + "/Plan (2).pdf"), "\x02");
  EXPECT_EQ(slurp(downloads_ + "/Bericht_.pdf"), "hi");
  EXPECT_EQ(slurp(downloads_ + "/a_b_c"), "h\xc3\xa9");
  // The length is given because the content starts with a zero byte, which would otherwise end the
  // string at once.
  EXPECT_EQ(slurp(downloads_ + "/Notiz"), std::string("\x00\xff", 2));
  // Two levels up from the Downloads folder is dir_, so this is where the first row's file would
  // be if its path had been followed.
  EXPECT_FALSE(fs::exists(dir_ / "boot.ini"));
  // Neither the saves nor the refusals may leave a partial file in the folder.
  for (const auto& e : fs::directory_iterator(downloads_))
    EXPECT_FALSE(e.path().string().ends_with(".tolvenar-part")) << e.path();
  // Without a Downloads folder in user-dirs.dirs.
  fs::remove(dir_ / "home/.config/user-dirs.dirs");
  // The same app has just saved into this folder, so the setting is read anew for each save and
  // not remembered. The language is still German from the loop, but this text has no translation.
  EXPECT_EQ(save("x.txt"), "err unknown path");
}

// A call with a part token and no name adds a piece; the call that also carries a name adds its
// own bytes and finishes the file. Pieces are gathered by token, in the order they arrive.
TEST_F(DownloadsTool, ADownloadInPiecesIsSavedWholeByItsLastCall) {
  auto piece = [&](const std::string& token, const std::string& hex) {
    return call(R"({"name":"downloads_save","bodyHex":")" + hex + R"(","headers":{"X-Tolvenar-Part":")" + token +
                R"("}})");
  };
  auto last = [&](const std::string& token, const std::string& name, const std::string& hex) {
    return call(R"({"name":"downloads_save","bodyHex":")" + hex + R"(","headers":{"X-Tolvenar-Part":")" + token +
                R"(","X-Tolvenar-Name":")" + name + R"("}})");
  };
  // two downloads' pieces interleaved: each file holds its own, in order
  EXPECT_EQ(piece("tok-aaaa1", "6162"), "ok \"\"");
  // This piece falls between the two of the first token. Had they shared one store, a.txt would
  // hold "abxcd" and not "abcd".
  EXPECT_EQ(piece("tok-bbbb2", "78"), "ok \"\"");
  EXPECT_EQ(piece("tok-aaaa1", "63"), "ok \"\"");
  EXPECT_FALSE(fs::exists(downloads_)) << "nothing is in the folder before the last piece";
  // The pieces are "ab" and "c", and this call brings the "d" itself.
  EXPECT_EQ(last("tok-aaaa1", "a.txt", "64"), "ok \"" + downloads_ + "/a.txt\"");
  // The last call may be empty; the file is then just the pieces sent before.
  EXPECT_EQ(last("tok-bbbb2", "b.txt", ""), "ok \"" + downloads_ + "/b.txt\"");
  EXPECT_EQ(slurp(downloads_ + "/a.txt"), "abcd");
  EXPECT_EQ(slurp(downloads_ + "/b.txt"), "x");
  // a token's pieces go with their file: sent again, its last call finds none
  EXPECT_EQ(last("tok-aaaa1", "a.txt", "64"), "err The download did not arrive complete.");
  // The repeated call must not save its single byte as a file of its own, which would have taken
  // the next free name.
  EXPECT_FALSE(fs::exists(downloads_ + "/a (2).txt"));
  // a refused last call leaves no pieces behind for the token
  EXPECT_EQ(piece("tok-cccc3", "61"), "ok \"\"");
  // The name is refused after a piece has been stored. The next call has a good name and still
  // fails, which shows that the refusal dropped the piece.
  EXPECT_EQ(last("tok-cccc3", "%zz", "62"), "err Invalid path.");
  EXPECT_EQ(last("tok-cccc3", "c.txt", "62"), "err The download did not arrive complete.");
  // The refused tokens are a five-letter word, one with slashes and dots, and one with a space.
  for (const char* bad : {"short", "tok/../../x1", "tok aaaa1"}) EXPECT_EQ(piece(bad, "61"), "err Invalid part of a download.") << bad;
  set_locale("de");
  // No piece was ever sent for this token. The call brings a byte of its own, but with a part
  // token that alone does not count as a whole download.
  EXPECT_EQ(last("tok-dddd4", "d.txt", "61"), "err Der Download kam nicht vollständig an.");
}

TEST_F(DownloadsTool, OpenRevealAndDragOut) {
  ASSERT_EQ(save("Plan.pdf"), "ok \"" + downloads_ + "/Plan.pdf\"");
  const std::string file = downloads_ + "/Plan.pdf";
  // A null reveal is taken like a missing one: the file itself is opened.
  EXPECT_EQ(call(R"({"name":"downloads_open","body":{"path":")" + file + R"(","reveal":null}})"), "ok null");
  EXPECT_EQ(call(R"({"name":"downloads_open","body":{"path":")" + file + R"(","reveal":true}})"), "ok null");
  // The second line names the folder and not the file. No file manager answers on the private bus,
  // so revealing comes down to opening the folder with the script.
  EXPECT_EQ(opened(2), "1|" + file + "|\n1|" + downloads_ + "|\n");
  // The path has to be a file inside the folder; the folder itself is refused.
  EXPECT_EQ(call(R"({"name":"downloads_open","body":{"path":")" + downloads_ + R"("}})"),
            "err Only files in the downloads folder.");
  // With the file gone its path still lies in the folder, so the answer is that it is missing and
  // not that it is out of bounds.
  fs::remove(file);
  set_locale("de");
  EXPECT_EQ(call(R"({"name":"downloads_open","body":{"path":")" + file + R"("}})"),
            "err Die Datei ist nicht mehr da (verschoben oder gelöscht).");
  // Argument errors stay in English under the German locale.
  EXPECT_EQ(call(R"({"name":"downloads_open","body":{"reveal":true}})"),
            "err invalid args `path` for command `downloads_open`: command downloads_open missing required "
            "key path");

  // reveal_path and the drag-out check work on the storage roots.
  set_locale("en");
  const std::string root = (dir_ / "root").string();
  put(dir_ / "root/doc.txt", "d");
  // Registers the root that the following calls are measured against. Just the start of the answer
  // is checked, since only success matters here.
  ASSERT_EQ(call(R"({"name":"files_set_roots","body":{"roots":[{"id":"r","path":")" + root + R"("}]}})")
                .substr(0, 3),
            "ok ");
  EXPECT_EQ(call(R"({"name":"reveal_path","body":{"path":"/etc/passwd"}})"),
            "err /etc/passwd is outside the storage location.");
  EXPECT_EQ(call(R"({"name":"reveal_path","body":{"path":")" + root + R"(/doc.txt"}})"), "ok null");
  // The log still holds the two lines from above, so three are awaited and the text from the last
  // "1|" on is compared. Revealing a file in a root opens its parent folder.
  EXPECT_EQ(opened(3).substr(opened(3).rfind("1|")), "1|" + root + "|\n");
  EXPECT_EQ(call(R"({"name":"files_drag_out","body":{"paths":[]}})"), "err no files");
  // A path inside the root whose file doesn't exist is left out, so the call ends like one with an
  // empty list.
  EXPECT_EQ(call(R"({"name":"files_drag_out","body":{"paths":[")" + root + R"(/gone.txt"]}})"),
            "err no files");
  // One path outside the roots refuses the whole call, even though the other one is good.
  EXPECT_EQ(call(R"({"name":"files_drag_out","body":{"paths":[")" + root + R"(/doc.txt","/etc/passwd"]}})"),
            "err /etc/passwd is outside the storage location.");
  // Checked paths go on to the drag, which needs the desktop shell.
  EXPECT_EQ(call(R"({"name":"files_drag_out","body":{"paths":[")" + root + R"(/doc.txt"]}})"),
            "err the desktop shell is not running");
}

// The folder picker answers what the person would take; the page names no folder.
class ChosenDownloads : public DownloadsTool {
 protected:
  // Builds on the services that the base class has already changed, so the opener script and the
  // private bus stay in use and only the picker is replaced. The lambda holds this, which is fine
  // while the fixture lives.
  void SetUp() override {
    DownloadsTool::SetUp();
    auto services = std::make_shared<downloads::Services>(*app_.states.get<downloads::Services>());
    services->pick = [this](std::string_view, const std::string& title,
                            const std::optional<std::string>& start) {
      // Records where the picker was told to open, with a dash when it was given no folder.
      starts_.push_back(start.value_or("-"));
      titles_.push_back(title);
      return answer_;
    };
    app_.states.put(services);
  }
  // The answer has to be set before the call, because the picker reads it while the command runs.
  // No value means that the person cancelled.
  std::string pick(std::optional<std::string> answer) {
    answer_ = std::move(answer);
    return call(R"({"name":"downloads_pick","body":{}})");
  }
  std::string folder() { return call(R"({"name":"downloads_folder","body":{}})"); }
  // Builds the expected answer without JSON escaping, so it suits paths that have no quotes or
  // backslashes.
  std::string info(const std::string& path, bool chosen) {
    return "ok {\"path\":\"" + path + "\",\"chosen\":" + (chosen ? "true" : "false") + "}";
  }

  std::optional<std::string> answer_;
  std::vector<std::string> starts_, titles_;
};

// Every pick here is cancelled or refused, and after each one the folder in use must still be the
// system's, with nothing written to remember a choice.
TEST_F(ChosenDownloads, OnlyAUsableFolderIsKept) {
  const std::string d = dir_.string();
  // Creates data/state along with the file, so the picks inside the data folder and the link to it
  // lead to something that exists.
  put(dir_ / "data/state/x.json", "{}");
  put(dir_ / "Datei.txt", "x");
  // The folder exists and is usable, but the last row names it by a relative path and is refused.
  // It also has to be empty at the end.
  fs::create_directories(dir_ / "Ablage");
  // A link outside the data folder that leads into it. It is refused for the place it leads to,
  // while the message shows the path that was picked.
  fs::create_directory_symlink(dir_ / "data/state", dir_ / "zu-den-daten");
  struct Case {
    std::optional<std::string> picked;
    std::string en, de;
  } cases[] = {
      {std::nullopt, "ok null", "ok null"},
      {d + "/data", "err The folder “" + d + "/data” belongs to the app’s own data.",
       "err Der Ordner „" + d + "/data“ gehört zu den eigenen Daten der App."},
      {d + "/data/state", "err The folder “" + d + "/data/state” belongs to the app’s own data.",
       "err Der Ordner „" + d + "/data/state“ gehört zu den eigenen Daten der App."},
      {d + "/zu-den-daten", "err The folder “" + d + "/zu-den-daten” belongs to the app’s own data.",
       "err Der Ordner „" + d + "/zu-den-daten“ gehört zu den eigenen Daten der App."},
      {d + "/data/cache", "err The folder “" + d + "/data/cache” belongs to the app’s own data.",
       "err Der Ordner „" + d + "/data/cache“ gehört zu den eigenen Daten der App."},
      {d + "/weg", "err The folder “" + d + "/weg” no longer exists.",
       "err Den Ordner „" + d + "/weg“ gibt es nicht mehr."},
      {d + "/Datei.txt", "err “" + d + "/Datei.txt” is not a folder.",
       "err „" + d + "/Datei.txt“ ist kein Ordner."},
      // no file can be made there, not even by root
      {"/proc", "err Nothing can be saved in the folder “/proc”.",
       "err In den Ordner „/proc“ lässt sich nichts speichern."},
      {"Ablage", "err Invalid path.", "err Ungültiger Pfad."},
  };
  for (const auto& c : cases) {
    for (const char* lang : {"en", "de"}) {
      set_locale(lang);
      EXPECT_EQ(pick(c.picked), std::string(lang) == "en" ? c.en : c.de) << c.picked.value_or("cancelled");
    }
    set_locale("en");
    // chosen has to stay false: a refused folder must not be in use, and neither may a cancelled
    // pick count as a choice.
    EXPECT_EQ(folder(), info(downloads_, false)) << c.picked.value_or("cancelled");
  }
  EXPECT_FALSE(fs::exists(dir_ / "data/downloads.json"));
  // Nine rows in two languages make 18 picks. The set reduces them to one value, so each picker
  // was opened at the system's folder and no refused pick became the next start.
  EXPECT_EQ(std::set<std::string>(starts_.begin(), starts_.end()), std::set<std::string>{downloads_});
  EXPECT_EQ(titles_.back(), "Download-Ordner wählen");  // the last pick was made in German
  // Never a probe left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Ablage"), fs::directory_iterator()), 0);
}

// Follows one chosen folder through its life: picked, used, kept after a cancelled pick, deleted
// from outside, and given up by a reset. Each stage relies on what the one before it left behind.
TEST_F(ChosenDownloads, SaveAndOpenUseTheChosenFolderUntilItGoes) {
  const std::string ablage = (dir_ / "Ablage").string();
  fs::create_directories(ablage);
  // The pick goes through this link, while the expected answers name its target. Replacing the
  // link later would thus not move the downloads elsewhere.
  fs::create_directory_symlink(ablage, dir_ / "zur-ablage");
  // a link is kept as the folder it leads to
  EXPECT_EQ(pick((dir_ / "zur-ablage").string()), info(ablage, true));
  EXPECT_EQ(folder(), info(ablage, true));
  EXPECT_EQ(save("Plan.pdf"), "ok \"" + ablage + "/Plan.pdf\"");
  // Names already taken are numbered in a chosen folder as well.
  EXPECT_EQ(save("Plan.pdf"), "ok \"" + ablage + "/Plan (2).pdf\"");
  // Saving must not create the system's folder on the side.
  EXPECT_FALSE(fs::exists(downloads_));
  EXPECT_EQ(call(R"({"name":"downloads_open","body":{"path":")" + ablage + R"(/Plan.pdf"}})"), "ok null");
  EXPECT_EQ(opened(1), "1|" + ablage + "/Plan.pdf|\n");
  // The file is there, in the folder that would apply without a choice, so the refusal below is
  // about the folder and not about a missing file.
  put(downloads_ + "/Alt.pdf", "a");
  EXPECT_EQ(call(R"({"name":"downloads_open","body":{"path":")" + downloads_ + R"(/Alt.pdf"}})"),
            "err Only files in the downloads folder.");
  // The next picker opens at the chosen folder; cancelling keeps it.
  EXPECT_EQ(pick(std::nullopt), "ok null");
  EXPECT_EQ(starts_.back(), ablage);
  EXPECT_EQ(folder(), info(ablage, true));

  // Gone: saves are refused and never make it again, nor fall back to another folder.
  fs::remove_all(ablage);
  const std::string gone_en = "The folder “" + ablage + "” no longer exists.";
  // The choice is still remembered, with no path to use and a message that gives the reason. A
  // page can tell this from the state without a choice, where chosen is false.
  EXPECT_EQ(folder(), "ok {\"path\":null,\"chosen\":true,\"problem\":\"" + gone_en + "\"}");
  EXPECT_EQ(save("Neu.pdf"), "err " + gone_en);
  set_locale("de");
  EXPECT_EQ(save("Neu.pdf"), "err Den Ordner „" + ablage + "“ gibt es nicht mehr.");
  set_locale("en");
  // Checked after the refused saves, since a save into the system's folder creates it when it is
  // absent.
  EXPECT_FALSE(fs::exists(ablage));
  EXPECT_FALSE(fs::exists(downloads_ + "/Neu.pdf"));

  // Back to the system's folder.
  EXPECT_EQ(call(R"({"name":"downloads_reset","body":{}})"), info(downloads_, false));
  // The name comes out without a number, another sign that the refused saves wrote nothing here.
  EXPECT_EQ(save("Neu.pdf"), "ok \"" + downloads_ + "/Neu.pdf\"");
  // A reset with nothing chosen succeeds with the same answer.
  EXPECT_EQ(call(R"({"name":"downloads_reset","body":{}})"), info(downloads_, false));
}

TEST_F(ChosenDownloads, TheProgramsOwnFilesAreNeverOpenedAsDownloads) {
  // A system folder above the data folder (XDG_DOWNLOAD_DIR naming a parent of it).
  put(dir_ / "home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + dir_.string() + "\"\n");
  // With the setting above, this file lies below the Downloads folder and in the app's own data at
  // the same time. The second condition decides, and the call is refused.
  put(dir_ / "data/state/x.json", "{}");
  put(dir_ / "Brief.pdf", "b");
  EXPECT_EQ(
      call(R"({"name":"downloads_open","body":{"path":")" + (dir_ / "data/state/x.json").string() + R"("}})"),
      "err Only files in the downloads folder.");
  // The counterpart: a file in the same Downloads folder but outside the data is opened, so the
  // refusal above was not for the folder as a whole.
  EXPECT_EQ(call(R"({"name":"downloads_open","body":{"path":")" + (dir_ / "Brief.pdf").string() + R"("}})"),
            "ok null");
}

// Needs neither the Downloads folder nor the opener script, so it uses the base fixture directly.
class NetFetchTool : public testing::HeadlessAppTest {};

TEST_F(NetFetchTool, TheAnswerRecordReachesTheCaller) {
  // The server writes the method it received into a header, so the answer shows what was really
  // sent: the request says put and PUT arrives.
  netfetch::testing::LoopbackServer server([](const netfetch::testing::SeenRequest& r, int fd) {
    netfetch::testing::LoopbackServer::send_all(
        fd, "HTTP/1.1 201 Created\r\nX-Seen: " + r.method + "\r\nContent-Length: 3\r\n\r\n\xff\xfe\xfd");
  });
  // Header names come back in lower case with their values unchanged, as pairs in the order sent.
  // The three body bytes ff fe fd are not valid UTF-8, so they are handed over as base64, "//79",
  // with the flag set to true.
  EXPECT_EQ(
      call(R"({"name":"net_fetch","body":{"request":{"url":")" + server.base() +
           R"(/x","method":"put","headers":[["A","b"]],"body":"{}"}}})"),
      R"(ok {"status":201,"headers":[["x-seen","PUT"],["content-length","3"]],"body":"//79","base64":true})");
  // The address has a user name before the host and is refused with an error of its own, not with
  // an answer record.
  EXPECT_EQ(call(R"({"name":"net_fetch","body":{"request":{"url":"HTTPS://user@example.org/"}}})"),
            "err Invalid address.");
  // The one successful fetch made a single connection, so the request was not sent twice.
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace tolvenar::lib
