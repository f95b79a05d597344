// The update commands against the real updater component: a release server on 127.0.0.1 made
// by the test, keys and signatures from the minisign tool at test time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "update/update.h"

namespace tolvenar::update {
namespace {

namespace upd = platform::updater;

// A file that can't be opened gives an empty string, so a comparison with the expected content
// fails instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Collects standard output only; callers that want the tool's error text in the way too add 2>&1.
// A non-zero exit marks the test as failed, but the output read so far is still returned.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  EXPECT_EQ(::pclose(f), 0) << cmd;
  return out;
}

// Serves fixed answers by path; one request per connection.
class ReleaseServer {
 public:
  struct Route {
    // Not explicit, so that tests can pass a braced list to set(): {package, false} is the body
    // without a Content-Length.
    Route(std::string body, bool with_length = true, std::optional<uint64_t> announced = std::nullopt)
        : body(std::move(body)), with_length(with_length), announced(announced) {}
    std::string body;
    bool with_length;
    std::optional<uint64_t> announced;  // a Content-Length other than the body's
  };
  ReleaseServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so sin_port is 0 and the kernel picks a free port. Tests running side by side
    // therefore don't compete for one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // Read back before the thread starts, so url() gives the real port as soon as the constructor
    // is done.
    port_ = ntohs(a.sin_port);
    // Started last, when fd_ and port_ are set. Clients that connect before the first accept4 wait
    // in the listen queue.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: shutdown makes an accept4 blocked on the listening socket return with an
  // error, serve() then returns, and only then can join() finish.
  ~ReleaseServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  void set(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    routes_.insert_or_assign(path, std::move(r));
  }
  // The count covers requests for unknown paths too, since serve() raises it before looking at the
  // route.
  int requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[2048];
      // A request may arrive in pieces, so it is read up to the blank line that ends the header. A
      // client that hangs up early ends the loop with what has come so far.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, n);
      }
      // For "GET /pkg HTTP/1.1" the spaces are at 3 and 8, so substr(4, 4) gives "/pkg". A query
      // string would stay part of the path.
      size_t sp = req.find(' '), sp2 = req.find(' ', sp + 1);
      std::string path = sp == std::string::npos ? "" : req.substr(sp + 1, sp2 - sp - 1);
      // The route is copied under the lock, so set() can replace it from the test thread while the
      // old answer is still being sent.
      std::optional<Route> r;
      {
        std::lock_guard lock(mu_);
        ++requests_;
        if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
      }
      // Without a Content-Length the client learns the end of the body from the closed connection,
      // which is why each answer says Connection: close and the socket is closed after it.
      std::string head = !r ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                            : (r->with_length ? fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n",
                                                            r->announced.value_or(r->body.size()))
                                              : std::string("HTTP/1.1 200 OK\r\n"));
      head += "Connection: close\r\n\r\n";
      std::string all = head + (r ? r->body : "");
      for (size_t done = 0; done < all.size();) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // stops reading, as with a refused large answer, into an error here instead of a SIGPIPE
        // that would end the test process.
        ssize_t n = ::send(c, all.data() + done, all.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += n;
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // Guards routes_ and requests_, which the test thread and the server thread share.
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  int requests_ = 0;
  std::thread thread_;
};

// Records the payloads in order and drops the event name. The tests look at them after the command
// has returned.
struct Events : Emitter {
  std::mutex mu;
  std::vector<std::string> got;
  bool emit(std::string_view, std::string payload) override {
    std::lock_guard lock(mu);
    got.push_back(std::move(payload));
    return true;
  }
};

// Each test gets its own folder with a data folder, an app file, a package and two fresh key
// pairs: k is the one the updater is given, o is a stranger's.
class Loopback : public testing::Test {
 protected:
  void SetUp() override {
    const char* tool = std::getenv("TV_MINISIGN");
    // Skipping here leaves root empty, which TearDown checks before it deletes anything.
    if (!tool || ::access(tool, X_OK) != 0) GTEST_SKIP() << "minisign not installed";
    minisign = tool;
    root = fs::path(testing::TempDir()) / ("upd-loop-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "data");
    dir = root / "data";
    set_locale("en");
    // -W makes a key without a password, so minisign doesn't stop to ask for one.
    run(fmt::format("{} -G -W -p {}/k.pub -s {}/k.sec 2>&1", minisign, root.string(), root.string()));
    run(fmt::format("{} -G -W -p {}/o.pub -s {}/o.sec 2>&1", minisign, root.string(), root.string()));
    std::string pkg;
    // A repeatable pattern, for instance byte 1 is 7919 >> 3 = 989, cut to 0xDD. The product stays
    // below 2^32 for all 300000 steps.
    for (uint32_t i = 0; i < 300000; ++i) pkg.push_back(static_cast<char>((i * 7919u) >> 3));
    package = pkg;
    put(root / "pkg", pkg);
    // The old build gets mode 0700, so the 0755 expected after the install can't be left over from
    // it.
    put(root / "app.AppImage", "old build");
    ::chmod((root / "app.AppImage").c_str(), 0700);
    env["TOLVENAR_UPDATE_URL"] = server.url("/stable/latest.json");
    env["APPIMAGE"] = (root / "app.AppImage").string();
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }

  // base64 of the signature file for `file`, signed by key `key` with `comment`.
  std::string sign(const fs::path& file, const std::string& comment, const char* key = "k",
                   bool legacy = false) {
    // Each call overwrites this file; the result is returned as text, so earlier signatures stay
    // usable.
    fs::path sig = root / "sig.minisig";
    // The text after -t is the trusted comment, which minisign signs along with the file. It
    // stands in single quotes for the shell and so must not contain one.
    run(fmt::format("{} -S {} -s {}/{}.sec -m {} -x {} -t '{}' 2>&1", minisign, legacy ? "-l" : "",
                    root.string(), key, file.string(), sig.string(), comment));
    // -w0 keeps the base64 on one line, as it goes into a JSON string unescaped.
    return run("base64 -w0 " + sig.string());
  }
  // notesI18n names German only, so the expected English notes are "Neu" as well, not the
  // top-level "plain".
  std::string document(const std::string& version, const std::string& signature,
                       const std::string& pkg_path = "/pkg") {
    return fmt::format(
        R"({{"version":"{}","notes":"plain","pub_date":"2026-01-02T03:04:05Z","notesI18n":{{"de":"Neu"}},)"
        R"("platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
        version, server.url(pkg_path), signature);
  }
  // Calling this again with another version plays the part of a newly started program on the same
  // folders.
  UpdateServices services(const std::string& version, bool with_key = true) {
    UpdateServices app;
    app.cache = root / "cache";
    // Looks in the test's map at each call, not in the process environment, so later changes to
    // env are seen.
    app.env = [this](const char* k) -> std::optional<std::string> {
      auto it = env.find(k);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    app.version = version;
    std::string pub = with_key ? run(fmt::format("base64 -w0 {}/k.pub", root.string())) : "";
    app.factory = upd::make_http_updater_factory({pub, true, version});
    app.installer =
        upd::make_appimage_installer(app.env, [this](const std::string& file) { restarted = file; });
    app.emitter = events;
    app.log = [](std::string_view, std::string_view) {};
    return app;
  }

  std::string minisign;
  fs::path root, dir;
  std::string package;
  std::map<std::string, std::string> env;
  ReleaseServer server;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  // The path given to the restart callback; empty as long as no restart was asked for. Nothing is
  // really started.
  std::string restarted;
};

TEST_F(Loopback, CheckDownloadInstallRestartAndReportOnce) {
  server.set("/stable/latest.json", {document("2.0.0", sign(root / "pkg", "version:2.0.0"))});
  server.set("/pkg", {package});
  auto app = services("1.0.0");
  auto u = Updates::create(dir, app.env, app.log);
  auto info = update_check(app, *u, true);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(*info);
  EXPECT_EQ((*info)->date, "2026-01-02");
  EXPECT_EQ((*info)->notes.en, "Neu");
  ASSERT_FALSE(events->got.empty());
  // The last chunk is reported whatever the time since the one before, so the final event has both
  // numbers equal to the package size, 300000.
  EXPECT_EQ(events->got.back(), fmt::format(R"({{"downloaded":{0},"total":{0}}})", package.size()));
  EXPECT_NE(skarnel::json::to_text(update_status(app, *u)).find(R"("ready":{"version":"2.0.0")"),
            std::string::npos);

  ASSERT_TRUE(update_install(app, *u));
  EXPECT_EQ(slurp(root / "app.AppImage"), package);
  struct stat st {};
  ASSERT_EQ(::stat((root / "app.AppImage").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(restarted, (root / "app.AppImage").string());
  // The folder name ends in the time in seconds, so only its start is compared. The update.json
  // inside comes from Updates::create, which wrote it into the data folder.
  bool backup = false;
  for (auto& e : fs::directory_iterator(dir / "update-backups"))
    backup |=
        e.path().filename().string().starts_with("1.0.0-2.0.0-") && fs::exists(e.path() / "update.json");
  EXPECT_TRUE(backup);

  // From here on the new version runs: a fresh Updates on the same folder finds the notice that
  // the install left. The first status query uses it up, the second gets none.
  auto after = services("2.0.0");
  auto v = Updates::create(dir, after.env, after.log);
  EXPECT_EQ(update_status(after, *v).just_updated, (Notice{"1.0.0", "2.0.0", {"Neu", "Neu"}}));
  EXPECT_FALSE(update_status(after, *v).just_updated);
}

TEST_F(Loopback, WithoutLengthEveryReportHasNoTotal) {
  server.set("/stable/latest.json", {document("2.0.0", sign(root / "pkg", "version:2.0.0"), "/pkg-nolen")});
  server.set("/pkg-nolen", {package, false});
  auto app = services("1.0.0");
  auto u = Updates::create(dir, app.env, app.log);
  auto info = update_check(app, *u, true);
  ASSERT_TRUE(info && *info) << (info ? "" : info.error());
  // Without a total, reports depend only on the 150 ms interval. A quick download may send none,
  // and the loop then has nothing to check.
  for (const auto& e : events->got) EXPECT_NE(e.find(R"("total":null)"), std::string::npos) << e;
  EXPECT_EQ(slurp(u->pending->package.path()), package);
}

TEST_F(Loopback, WithoutAKeyNoRequestIsMade) {
  server.set("/stable/latest.json", {document("2.0.0", sign(root / "pkg", "version:2.0.0"))});
  server.set("/pkg", {package});
  auto app = services("1.0.0", false);
  auto u = Updates::create(dir, app.env, app.log);
  // The refusal comes before the check begins, so the server counts no request and the cache
  // folder, which only a download creates, doesn't exist.
  EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("No update key configured."));
  EXPECT_EQ(server.requests(), 0);
  EXPECT_FALSE(fs::exists(root / "cache"));
}

TEST_F(Loopback, OversizedAnswersAreRefusedUnread) {
  auto app = services("1.0.0");
  auto u = Updates::create(dir, app.env, app.log);
  std::string big_doc = document("2.0.0", sign(root / "pkg", "version:2.0.0"));
  // Position 1 is just after the opening brace, so the document stays valid JSON and is too big
  // only because of the padding.
  big_doc.insert(1, fmt::format(R"("pad":"{}",)", std::string(upd::kMaxReleaseDocumentBytes, ' ')));
  // The same refusal must come whether the size is announced or shows only while reading.
  for (bool with_length : {true, false}) {
    server.set("/stable/latest.json", {big_doc, with_length});
    set_locale("de");
    EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("Update-Angaben zu groß.")) << with_length;
    set_locale("en");
    EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("Update information too large."));
  }
  // A package announced above the limit: refused from its header, nothing kept.
  server.set("/stable/latest.json", {document("2.0.0", sign(root / "pkg", "version:2.0.0"))});
  // The body is still the small package; only the announced length is one byte above the limit.
  server.set("/pkg", {package, true, upd::kMaxPackageBytes + 1});
  EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("the update package is larger than 1 GiB"));
  EXPECT_FALSE(u->pending);
  // The download creates the folder before it asks for the package, so it exists here and must be
  // empty.
  EXPECT_TRUE(fs::is_empty(root / "cache" / "updates"));
}

TEST_F(Loopback, LegacySignatureIsAccepted) {
  // The last argument adds -l, with which minisign signs the file itself instead of its hash.
  server.set("/stable/latest.json", {document("2.0.0", sign(root / "pkg", "version:2.0.0", "k", true))});
  server.set("/pkg", {package});
  auto app = services("1.0.0");
  auto u = Updates::create(dir, app.env, app.log);
  auto info = update_check(app, *u, true);
  ASSERT_TRUE(info && *info) << (info ? "" : info.error());
}

TEST_F(Loopback, RefusedWithNothingStaged) {
  std::string flipped = package;
  // Changes one bit and keeps the length, so only the signature can tell the difference.
  flipped[1234] ^= 1;
  put(root / "flipped", flipped);
  // The error has to contain error_part; the rest of the message is left open.
  struct Case {
    std::string name;
    std::string doc;
    std::string served;
    std::string error_part;
  } cases[] = {
      {"flipped byte", document("2.0.0", sign(root / "pkg", "version:2.0.0")), flipped, "does not match"},
      {"other key", document("2.0.0", sign(root / "pkg", "version:2.0.0", "o")), package, "another key"},
      {"no version", document("2.0.0", sign(root / "pkg", "built today")), package, "version 2.0.0"},
      {"other version", document("2.0.0", sign(root / "pkg", "version:2.0.1")), package, "version 2.0.0"},
      {"broken base64", document("2.0.0", "!!!notbase64"), package, "not valid base64"},
      {"escaping version", document("../../x", sign(root / "pkg", "version:../../x")), package,
       "semantic version"},
      {"short version", document("1.2", sign(root / "pkg", "version:1.2")), package, "semantic version"},
  };
  auto app = services("1.0.0");
  auto u = Updates::create(dir, app.env, app.log);
  // All cases share one Updates. A case that left a pending 2.0.0 behind would make the next one
  // return early without a download, so pending is checked each time.
  for (const auto& c : cases) {
    server.set("/stable/latest.json", {c.doc});
    server.set("/pkg", {c.served});
    auto r = update_check(app, *u, true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
    EXPECT_FALSE(u->pending) << c.name;
    EXPECT_FALSE(fs::exists(dir / "update-backups")) << c.name;
  }
  EXPECT_EQ(slurp(root / "app.AppImage"), "old build");
}

TEST_F(Loopback, RollbackFailingInTheInstallerKeepsSkipAndStagesNothing) {
  put(root / "old", "older build");
  server.set("/stable/previous.json", {document("0.9.0", sign(root / "old", "version:0.9.0"), "/old")});
  server.set("/old", {"older build"});
  // Without APPIMAGE the installer refuses, which happens only after the download, the backup, the
  // new skip and the notice.
  env.erase("APPIMAGE");
  auto app = services("1.0.0");
  auto u = Updates::create(dir, app.env, app.log);
  // Set in memory only. The rollback replaces it with "1.0.0" and saves that; after the
  // installer's refusal "0.5.0" must be back both here and in update.json.
  u->skip = "0.5.0";
  auto prev = update_previous(app, *u);
  ASSERT_TRUE(prev && *prev) << (prev ? "" : prev.error());
  EXPECT_EQ((*prev)->version, "0.9.0");
  auto r = update_rollback(app, *u);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("does not update itself"), std::string::npos) << r.error();
  EXPECT_EQ(u->skip, "0.5.0");
  EXPECT_EQ(read_channel_file(dir)->skip, "0.5.0");
  EXPECT_FALSE(fs::exists(dir / "update-notice.json"));
  EXPECT_FALSE(u->pending);
  EXPECT_TRUE(restarted.empty());
}

}  // namespace
}  // namespace tolvenar::update
