/*
 * Checks the redaction helpers with tables of input and expected text, and the whole bundle
 * command against real files in a temporary folder. The fixture supplies a made-up environment, a
 * fixed time and recording callbacks, so the file name, log line and revealed path are
 * predictable. Finished archives are opened with unzip and Python, which must be on the PATH, so
 * the format is judged by readers other than the writer. Several bundle tests build on files left
 * by earlier steps of the same test, so their order matters.
 */
#include "diagzip/diagzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "diagzip/zip.h"

namespace tolvenar::diagzip {
namespace {

// The temporary stream is closed at the end of the statement, so the content is on file before the
// next line reads it.
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
// Returns the wait status from pclose, 0 for a normal exit with code 0, or -1 when the pipe cannot
// be opened. Only standard output is caught; callers that want error text add 2>&1.
int run(const std::string& cmd, std::string* out = nullptr) {
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return -1;
  char buf[4096];
  std::string got;
  while (size_t n = fread(buf, 1, sizeof buf, f)) got.append(buf, n);
  if (out) *out = got;
  return ::pclose(f);
}

// The first two rows share a hash because trimming comes first; the last shows that a whole path
// is hashed, not just its file name.
TEST(Pseudonym, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Projekt", "#40ebf9"},
      {"  Projekt\t", "#40ebf9"},
      {"Bericht.pdf", "#8316ab.pdf"},
      {"C:\\Users\\Anna Maier\\Projekte\\Plan.pdf", "#ff9420.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle_pseudonym(c.in), c.out) << c.in;
  // The digits and '#' contain no dot, so finding none proves that the extension was dropped: six
  // letters here, a backslash behind the last dot in the next line.
  EXPECT_EQ(bundle_pseudonym("a.backup").find('.'), std::string::npos);
  EXPECT_EQ(bundle_pseudonym("C:\\a.b\\c").find('.'), std::string::npos);
  // Position 7 is just behind '#' and six digits. "ä1" is three bytes long, and the letter test
  // accepts non-ASCII.
  EXPECT_EQ(bundle_pseudonym("x.ä1").substr(7), ".ä1");
}

// Most rules appear with a row that is replaced and one that just misses: 301 bytes against the
// limit of 300, a quote across a line feed, digits without a letter, "%40" with nothing before it
// or no dot after it. The "abcC:\Windows" row shows that a drive letter at the end of a longer
// word starts no path.
TEST(RedactForBundle, Table) {
  struct Case {
    std::string in;
    bool plain;
    std::string out;
  } cases[] = {
      {"Öffne \u201EProjekt\u201C jetzt", true, "Öffne \u201E#40ebf9\u201C jetzt"},
      {"\u00BBProjekt\u00AB und \u00ABProjekt\u00BB", true, "\u00BB#40ebf9\u00AB und \u00AB#40ebf9\u00BB"},
      {"Datei \"Bericht.pdf\" fehlt", true, "Datei \"#8316ab.pdf\" fehlt"},
      {"{\"name\": \"Bericht.pdf\"}", false, "{\"name\": \"Bericht.pdf\"}"},
      {"Nummer \u201E12345\u201C", true, "Nummer \u201E12345\u201C"},
      {"\u201E" + std::string(301, 'a') + "\u201C", true, "\u201E" + std::string(301, 'a') + "\u201C"},
      {"\u201EProjekt\nweiter\u201C", true, "\u201EProjekt\nweiter\u201C"},
      {"Fehler C:\\Users\\Anna Maier\\Projekte\\Plan.pdf: nicht gefunden", true,
       "Fehler [pfad #ff9420.pdf]: nicht gefunden"},
      {"Gespeichert in C:\\Users\\Anna Maier\\Projekte\\Plan.pdf.", true,
       "Gespeichert in [pfad #ff9420.pdf]."},
      {"liegt in /home/anna/x.txt und mehr", true, "liegt in [pfad #4a4449.txt] und mehr"},
      {"Ordner \\\\server\\share\\a (alt)", true,
       "Ordner [pfad " + bundle_pseudonym("\\\\server\\share\\a") + "] (alt)"},
      {"Pfad D:/x/y, weiter", true, "Pfad [pfad " + bundle_pseudonym("D:/x/y") + "], weiter"},
      {"Pfad D:/x – y", true, "Pfad [pfad " + bundle_pseudonym("D:/x") + "] – y"},
      {"an anna%40example.com gesendet", true, "an [mail] gesendet"},
      {"%40example.com bleibt", true, "%40example.com bleibt"},
      {"anna%40example bleibt", true, "anna%40example bleibt"},
      {"abcC:\\Windows bleibt", true, "abcC:\\Windows bleibt"},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_for_bundle(c.in, c.plain), c.out) << c.in;
}

// The rows cover a full account, an empty object, the tenant id in upper case, which is not
// recognised as personal, text that is not JSON, and a byte that is not UTF-8. Name and e-mail of
// the first row must not appear in its result.
TEST(AccountSummary, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {R"({"name":"Anna","email":"a@b.de","tenantId":"9188040d-6c67-4c5b-b112-36a304b66dad","scopes":["User.Read"]})",
       "{\n  \"berechtigungen\": [\n    \"User.Read\"\n  ],\n  \"kontoart\": \"persönlich\",\n  "
       "\"tenantId\": "
       "\"9188040d-6c67-4c5b-b112-36a304b66dad\"\n}"},
      {"{}", "{\n  \"berechtigungen\": null,\n  \"kontoart\": \"Arbeitskonto\",\n  \"tenantId\": \"\"\n}"},
      {R"({"tenantId":"9188040D-6C67-4C5B-B112-36A304B66DAD","scopes":"x"})",
       "{\n  \"berechtigungen\": \"x\",\n  \"kontoart\": \"Arbeitskonto\",\n  \"tenantId\": "
       "\"9188040D-6C67-4C5B-B112-36A304B66DAD\"\n}"},
      {"not json", std::nullopt},
      {"{\"tenantId\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(account_summary(c.in), c.out) << c.in;
}

TEST(UserDirs, Table) {
  // The process id keeps test runs in parallel processes out of each other's folder.
  fs::path cfg = fs::path(testing::TempDir()) / ("ud-" + std::to_string(::getpid()));
  fs::create_directories(cfg);
  put(cfg / "user-dirs.dirs",
      "# "
      "comment\nXDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\nXDG_DESKTOP_DIR=\"$HOME\"\nXDG_MUSIC_DIR=\"/m\"\n");
  std::map<std::string, std::string> vars{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", cfg.string()}};
  // Reads `vars` by reference at each call, and gives nullopt for a name that is not set, as a
  // missing variable would.
  EnvFn env = [&](const char* k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(user_dir(env, "DOWNLOAD"), fs::path("/home/u/Herunterladen"));
  EXPECT_EQ(user_dir(env, "DESKTOP"), std::nullopt);  // set to the home folder: off
  // The lookup is not limited to the two names the bundle uses; any XDG_<name>_DIR entry is found.
  EXPECT_EQ(user_dir(env, "MUSIC"), fs::path("/m"));
  // Without the file DOWNLOAD has no fallback, while DESKTOP falls back to a folder below HOME
  // that need not exist.
  fs::remove(cfg / "user-dirs.dirs");
  EXPECT_EQ(user_dir(env, "DOWNLOAD"), std::nullopt);
  EXPECT_EQ(user_dir(env, "DESKTOP"), fs::path("/home/u/Desktop"));
  fs::remove_all(cfg);
}

// Gives each test its own folder tree and a BundleEnv whose callbacks write into the members
// below. The lambdas hold `this`, so a test can change `vars` and the next call sees it.
class Bundle : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) / ("bundle-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id and test name may have left behind.
    fs::remove_all(root);
    data = root / "data";
    fs::create_directories(data);
    fs::create_directories(root / "home");
    // "cfg" is named here but not created, so no user-dirs file exists until a test writes one.
    vars = {{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", (root / "cfg").string()}};
    env.data = data;
    env.version = "1.2.3";
    env.env = [this](const char* k) -> std::optional<std::string> {
      auto it = vars.find(k);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    // A fixed time makes each archive name end in "2026-03-04-0506.zip", which the tests for
    // replacing and failing rely on.
    env.timestamp = [] { return std::string("2026-03-04 05:06:07Z"); };
    env.log = [this](std::string_view l, std::string_view m) {
      logged.push_back(fmt::format("{} {}", l, m));
    };
    env.reveal = [this](const fs::path& p) { revealed = p; };
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root, data;
  std::map<std::string, std::string> vars;
  BundleEnv env;
  std::vector<std::string> logged;
  fs::path revealed;
};

TEST_F(Bundle, ListingOfTheDataFolder) {
  put(data / "app.log", "12345");
  put(data / "auth.log", "");
  put(data / "state.json", "{}");
  put(data / "update.json", "{}");
  fs::create_directories(data / "backups/a");
  fs::create_directories(data / "backups/b");
  fs::create_directories(data / "webstorage");
  // 18 is the length of the product name with its trailing space, so this checks how the text
  // starts.
  EXPECT_EQ(info_text(data, "1.2.3", "2026-03-04 05:06:07Z").substr(0, 18), "Tolvenar Doraduza ");
  std::string t = info_text(data, "1.2.3", "2026-03-04 05:06:07Z");
  EXPECT_NE(t.find("\nSystem: linux "), std::string::npos);
  // One unbroken piece of text fixes the sizes, the sorted order and that no other entry stands
  // between the lines.
  EXPECT_NE(t.find("Erstellt: 2026-03-04 05:06:07Z\nDatenordner:\n  app.log: 5 Bytes\n  auth.log: 0 Bytes\n  "
                   "backups: 2 Einträge\n  state.json: 2 Bytes\n  update.json: 2 Bytes\n"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find("webstorage"), std::string::npos);
  // A folder that does not exist is no error: the list is empty and leaves one blank line.
  EXPECT_TRUE(info_text(root / "none", "1", "x").ends_with("Datenordner:\n\n"));
}

TEST_F(Bundle, MembersComeFromRegularFilesOnlyAndAtMostTheCap) {
  put(root / "outside.log", "outside");
  fs::create_symlink(root / "outside.log", data / "app.1.log");
  // Nobody writes to this FIFO, so a reader that opened it in blocking mode would hang the test
  // here instead of failing it.
  ASSERT_EQ(::mkfifo((data / "auth.log").c_str(), 0600), 0);
  fs::create_directories(data / "folder.log");
  put(data / "plain.log", "plain");
  {
    std::ofstream big(data / "big.log", std::ios::binary);
    // Writing one byte 10 past the limit makes a file of kMaxMemberBytes + 11 bytes without
    // putting 4 MiB through the stream.
    big.seekp(static_cast<std::streamoff>(kMaxMemberBytes) + 10);
    big << 'x';
  }
  struct Case {
    const char* name;
    std::optional<size_t> size;
  } cases[] = {{"app.1.log", std::nullopt},  {"auth.log", std::nullopt},
               {"folder.log", std::nullopt}, {"missing.log", std::nullopt},
               {"plain.log", size_t{5}},     {"big.log", size_t{kMaxMemberBytes}}};
  // Comparing sizes is enough: nullopt stands for a refused source, and the big file must come
  // back with exactly the limit.
  for (const auto& c : cases) {
    auto got = read_member_source(data / c.name);
    EXPECT_EQ(got ? std::optional<size_t>(got->size()) : std::nullopt, c.size) << c.name;
  }
  std::string t = info_text(data, "1", "x");
  // Named for what they are, not read.
  EXPECT_NE(t.find("  app.1.log: Verknüpfung\n  auth.log: FIFO\n"), std::string::npos) << t;
}

// One run through the complete command: sources of each kind, the choice of folder, the callbacks
// and the content of the finished archive.
TEST_F(Bundle, ArchiveReadByPeerToolsInThePartsOrder) {
  put(data / "app.log", "2026-01-01 00:00:00Z info  [x] \"Bericht.pdf\" in C:\\Users\\Anna\\a.txt: weg\n");
  // The byte 0xFF is not valid UTF-8; the log must be repaired and still become a member.
  put(data / "app.1.log", "alt\xff\n");
  put(data / "auth.log", "2026-01-01 00:00:00Z [login] anna.maier@example.com angemeldet\n");
  put(data / "graph-account.json", R"({"email":"a@b.de","tenantId":"t","scopes":[]})");
  // Not JSON, so it gives no summary, and "anmeldung-wartet.json" has to be absent from the
  // listing below.
  put(data / "graph-pending.json", "kaputt");
  put(data / "graph-auth.json", R"({"clientId":"c"})");
  put(data / "update.json", "{\n  \"channel\": \"stable\"\n}");
  fs::create_directories(root / "home/Downloads");
  fs::create_directories(root / "cfg");
  put(root / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  // The address must be masked in the summary, but "Projekt" has to survive, since straight quotes
  // are not treated as name marks there.
  auto path = app_log_bundle(env, "{\n  \"modus\": \"a@b.de\",\n  \"name\": \"Projekt\"\n}");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (root / "home/Downloads/tolvenar-protokoll-2026-03-04-0506.zip").string());
  EXPECT_EQ(revealed, fs::path(*path));
  ASSERT_EQ(logged.size(), 1u);
  // The logged size is compared with the size on disk, which shows that the whole archive was
  // written.
  EXPECT_EQ(logged[0], fmt::format("info [protokoll] ZIP gespeichert ({} Bytes)", fs::file_size(*path)));

  std::string out;
  EXPECT_EQ(run("unzip -tq '" + *path + "' 2>&1", &out), 0) << out;
  EXPECT_EQ(run("python3 -m zipfile -t '" + *path + "' 2>&1", &out), 0) << out;
  // Prints the member list first and auth.log directly after it; the next check depends on that
  // order.
  ASSERT_EQ(run("python3 -c \"import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nfor i in z.infolist(): "
                "print(i.filename, hex(i.flag_bits), i.compress_type, "
                "i.date_time)\nprint(z.read('auth.log').decode())\n"
                "print(z.read('app.log').decode())\nprint(z.read('zustand.json').decode())\" '" +
                    *path + "'",
                &out),
            0);
  // Cuts at the first log timestamp. Member dates are printed as "2026, 1, 1" and cannot match it.
  // 0x800 is the flag for UTF-8 names and 8 is deflate; the date is the same constant for each
  // member.
  EXPECT_EQ(out.substr(0, out.find("2026-01-01")),
            "info.txt 0x800 8 (2026, 1, 1, 0, 0, 0)\n"
            "app.log 0x800 8 (2026, 1, 1, 0, 0, 0)\n"
            "app.1.log 0x800 8 (2026, 1, 1, 0, 0, 0)\n"
            "auth.log 0x800 8 (2026, 1, 1, 0, 0, 0)\n"
            "konto.json 0x800 8 (2026, 1, 1, 0, 0, 0)\n"
            "anmeldung.json 0x800 8 (2026, 1, 1, 0, 0, 0)\n"
            "update.json 0x800 8 (2026, 1, 1, 0, 0, 0)\n"
            "zustand.json 0x800 8 (2026, 1, 1, 0, 0, 0)\n");
  EXPECT_NE(out.find("[login] [mail] angemeldet"), std::string::npos) << out;
  EXPECT_EQ(out.find("anna.maier"), std::string::npos);
  // The quoted name and the path are replaced separately, and the path ends at ": " so that "weg"
  // stays readable.
  EXPECT_NE(out.find("\"#8316ab.pdf\" in [pfad " + bundle_pseudonym("C:\\Users\\Anna\\a.txt") + "]: weg"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"modus\": \"[mail]\",\n  \"name\": \"Projekt\""), std::string::npos) << out;
}

// Steps through the choice of folder from the last resort upwards: data folder, Desktop, then a
// chosen folder, followed by the two ways to fail.
TEST_F(Bundle, FewestMembersFallbacksAndFailures) {
  put(data / "app.log", "x\n");
  auto path = app_log_bundle(env, "{}");
  ASSERT_TRUE(path) << path.error();
  // No Downloads folder: the Desktop, which does not exist either, so the data folder.
  EXPECT_EQ(fs::path(*path).parent_path(), data);
  std::string out;
  ASSERT_EQ(run("python3 -c \"import sys,zipfile\nprint([i.filename for i in "
                "zipfile.ZipFile(sys.argv[1]).infolist()])\" '" +
                    *path + "'",
                &out),
            0);
  // With one log and no account or settings files these three remain; info.txt and zustand.json do
  // not depend on any source file.
  EXPECT_EQ(out, "['info.txt', 'app.log', 'zustand.json']\n");
  // The same minute again replaces the file.
  ASSERT_TRUE(app_log_bundle(env, "{\"b\": 1}"));
  size_t zips = 0;
  // Adds a bool, so it counts the entries that end in ".zip".
  for (auto& e : fs::directory_iterator(data)) zips += e.path().extension() == ".zip";
  EXPECT_EQ(zips, 1u);

  fs::create_directories(root / "home/Desktop");
  EXPECT_EQ(fs::path(*app_log_bundle(env, "{}")).parent_path(), root / "home/Desktop");
  // A downloads folder the person chose comes before the system's folders.
  env.chosen_downloads = root / "home";
  EXPECT_EQ(fs::path(*app_log_bundle(env, "{}")).parent_path(), root / "home");
  // Without this reset the next bundle would go to the chosen folder and miss the obstacle
  // prepared on the Desktop.
  env.chosen_downloads.reset();

  // The archive written above has to go first, because a folder of the same name takes its place.
  // Opening a folder for writing fails with EISDIR, which is 21 on Linux.
  fs::remove(root / "home/Desktop/tolvenar-protokoll-2026-03-04-0506.zip");
  fs::create_directories(root / "home/Desktop/tolvenar-protokoll-2026-03-04-0506.zip/x");
  auto failed = app_log_bundle(env, "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (root / "home/Desktop/tolvenar-protokoll-2026-03-04-0506.zip").string() +
                                ": Is a directory (os error 21)");

  // Without a data folder the command gives up before it collects or writes anything.
  env.data.reset();
  EXPECT_EQ(app_log_bundle(env, "{}"), std::unexpected<Error>("kein Datenordner"));
}

// Even an empty member needs a complete local header, which has 30 fixed bytes before the name.
TEST(Zip, EmptyMemberAndExactHeader) {
  ZipWriter z;
  z.add("a", "");
  std::string bytes = z.finish();
  ASSERT_GE(bytes.size(), 30u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  // Fields are little-endian: version 20, flags 0x0800, method 8, time 0, date 0x5C21. The date
  // splits into 46 years after 1980, month 1, day 1, so 2026-01-01. The explicit length is needed
  // because the text contains zero bytes.
  EXPECT_EQ(bytes.substr(4, 10), std::string("\x14\x00\x00\x08\x08\x00\x00\x00\x21\x5C", 10));
  // The end record is 22 bytes long when the archive has no comment, so it must begin exactly
  // there.
  EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
}

}  // namespace
}  // namespace tolvenar::diagzip
