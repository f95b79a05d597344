/*
 * Drives the update commands end to end against a fake updater, a fake installer, a clock that
 * moves only by hand and an emitter that records. Table tests cover the pure functions for names,
 * versions, addresses and the channel file. The fixture tests give each case its own folder, build
 * an `Updates` from what lies in it, run commands and then compare the answer with the files, the
 * log, the events and the fakes' counters. A restart is played by changing `app.version` and
 * building a second `Updates` over the same folder, so whatever has to survive must be on disk.
 */
#include "update/update.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "platform/updater/fake_updater.h"

namespace tolvenar::update {
namespace {

namespace upd = platform::updater;

// A file that is missing or cannot be opened reads as an empty string, so compare with expected
// content or use `fs::exists` when presence matters.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Replaces the whole file and reports no failure; the parent folder must exist. The temporary
// stream closes at the end of the statement, so the bytes are readable from the next line on.
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// True only for a success that carries no update. A failure gives false, so a test using this
// cannot mistake an error for "nothing found".
bool is_null(const Res<std::optional<UpdateInfo>>& r) { return r && !*r; }

// Monotonic time stands still until a test adds to `t`. Wall time is fixed at 1'700'000'000'000
// ms, which is where the 1700000000 seconds in the expected backup folder name come from.
struct StepClock : Clock {
  std::chrono::steady_clock::time_point t{};
  int64_t now_unix_ms() const override { return 1'700'000'000'000; }
  std::chrono::steady_clock::time_point steady_now() const override { return t; }
};

// Keeps each event as one string, name and payload joined by a space, so a single vector
// comparison checks order, count and content together.
struct Events : Emitter {
  std::vector<std::string> got;
  bool emit(std::string_view event, std::string payload) override {
    got.push_back(std::string(event) + " " + payload);
    return true;
  }
};

class UpdatesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(testing::TempDir()) / ("upd-" + std::to_string(::getpid()) + "-" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left; leftovers such as
    // "state.json" would change the channel chosen at start.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Several tests switch to "de" and end that way, so the language has to be set again before
    // each test that compares message texts.
    set_locale("en");
    // Looks in the map at each call, so a test can set or erase a variable after `SetUp` and the
    // next command or `make()` sees it.
    app.env = [this](const char* k) -> std::optional<std::string> {
      auto it = env.find(k);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    app.endpoints = {"https://updates.example/{{channel}}/latest.json"};
    app.version = "1.2.0";
    app.cache = dir / "cache";
    // The services share the fakes with the fixture, so results set through `factory` or
    // `installer` reach the commands, and counters can be read back afterwards.
    app.factory = factory;
    app.installer = installer;
    app.emitter = events;
    app.clock = &clock;
    app.log = [this](std::string_view level, std::string_view msg) {
      logged.push_back(fmt::format("{} {}", level, msg));
    };
  }
  void TearDown() override { fs::remove_all(dir); }

  // Stands for one application start. It reads the folder again and, when no valid channel is
  // found there or in the environment, writes "update.json", so tests that need an odd file must
  // put it there at the right moment.
  std::shared_ptr<Updates> make() { return Updates::create(dir, app.env, app.log); }
  // `raw` is the manifest text from which `update_info_from` takes "notesI18n" and
  // "stateVersions". The current version is copied from `app.version` at the time of the call.
  Release release(std::string version, std::string raw = "{}") {
    Release r;
    r.version = std::move(version);
    r.current_version = app.version;
    r.raw = skarnel::json::Json::parse(raw);
    return r;
  }

  // A pending update whose package file holds `bytes`.
  Pending pending(Release r, std::string_view bytes) {
    // Each package gets its own name (p1, p2, ...) because `PackageFile` deletes its path when
    // dropped; with a shared name, replacing one pending update could delete the file of the next.
    fs::path p = dir / "cache" / fmt::format("p{}", ++packages);
    fs::create_directories(p.parent_path());
    put(p, bytes);
    return Pending{std::move(r), PackageFile(p)};
  }

  fs::path dir;
  int packages = 0;
  std::map<std::string, std::string> env;
  std::shared_ptr<upd::FakeUpdaterFactory> factory = std::make_shared<upd::FakeUpdaterFactory>();
  std::shared_ptr<upd::FakeInstaller> installer = std::make_shared<upd::FakeInstaller>();
  std::shared_ptr<Events> events = std::make_shared<Events>();
  StepClock clock;
  std::vector<std::string> logged;
  UpdateServices app;
};

// Spaces around the name are trimmed, Unicode ones such as U+00A0 and U+3000 included. What
// remains must be 1 to 32 ASCII letters, digits, "-" or "_": 32 times "a" passes, 33 times does
// not. Case is kept.
TEST(ChannelName, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"stable", "stable"},
      {"  Beta_2 \t", "Beta_2"},
      {"\u00a0test\u3000", "test"},
      {"a b", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(33, 'a'), std::nullopt},
      {"x.y", std::nullopt},
      {"über", std::nullopt},
      {"a-b_9", "a-b_9"},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_channel_name(c.in), c.out) << c.in;
}

// Separates a readable file without a channel (null, or no key at all) from an unreadable one. A
// wrong type, a key given twice even if it is otherwise ignored, text after the object and a
// non-object are refused; trailing spaces are not.
TEST(ChannelFileForms, Table) {
  struct Case {
    std::string text;
    bool readable;
    std::optional<std::string> channel, skip;
  } cases[] = {
      {R"({"skip":"1.0.0","channel":"test"})", true, "test", "1.0.0"},
      {R"({"channel":null,"other":5})", true, std::nullopt, std::nullopt},
      {R"({})", true, std::nullopt, std::nullopt},
      {R"({"channel":5})", false, {}, {}},
      {R"({"channel":"a","channel":"b"})", false, {}, {}},
      {R"({"x":1,"x":2,"channel":"a"})", false, {}, {}},
      {R"({"channel":"a"} x)", false, {}, {}},
      {R"({"channel":"a"}  )", true, "a", std::nullopt},
      {R"(["a"])", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto f = parse_channel_file(c.text);
    ASSERT_EQ(f.has_value(), c.readable) << c.text;
    if (!f) continue;
    EXPECT_EQ(f->channel, c.channel) << c.text;
    EXPECT_EQ(f->skip, c.skip) << c.text;
  }
  // Absent values are left out rather than written as null, so an empty choice becomes "{}".
  EXPECT_EQ(channel_file_text({}), "{}");
  EXPECT_EQ(channel_file_text({"stable", "1.0.0"}),
            "{\n  \"channel\": \"stable\",\n  \"skip\": \"1.0.0\"\n}");
}

// True means `a` is newer than `b`. Numeric parts compare as numbers (rc.11 beats rc.2) and words
// rank above numbers. Build metadata breaks ties, which plain semantic versioning precedence does
// not do. If either side is malformed the answer is false; those rows pair it with a lower
// version, so a lenient parser that accepted "v1.0.1" or "1.2" would answer true and fail here.
TEST(Versions, CompareTable) {
  struct Case {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"1.0.1", "1.0.0", true},
      {"1.0.0", "1.0.0", false},
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-rc.1", "1.0.0", false},
      {"1.0.0-rc.11", "1.0.0-rc.2", true},
      {"1.0.0-rc", "1.0.0-2", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0+2", "1.0.0+1", true},
      {"1.0.0+1", "1.0.0", true},
      {"1.0.0", "1.0.0+1", false},
      {"1.0.0+b", "1.0.0+10", true},
      {"v1.0.1", "1.0.0", false},
      {"1.0.1", "v1.0.0", false},
      {"1.2", "1.0.0", false},
      {"01.0.0", "0.0.1", false},
      {"1.0.0-01", "0.0.1", false},
      {"10.0.0", "9.99.99", true},
      {"1.0.0-", "0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Only the end of the path is replaced, and the query stays as it is even where it contains
// "latest.json" too. The match is on the ending and not on a whole segment, hence "mylatest.json"
// becomes "myprevious.json", while a trailing slash gives no address.
TEST(PreviousAddress, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"https://u.example/stable/latest.json", "https://u.example/stable/previous.json"},
      {"https://u.example/stable/latest.json?k=1&latest.json",
       "https://u.example/stable/previous.json?k=1&latest.json"},
      {"https://u.example/stable/latest.json/", std::nullopt},
      {"https://u.example/stable/other.json", std::nullopt},
      {"https://u.example/stable/mylatest.json", "https://u.example/stable/myprevious.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(previous_manifest_url(c.in), c.out) << c.in;
}

// The placeholder is filled in both its plain and its percent-encoded form, and only the first
// endpoint counts. The override from the environment is taken literally, placeholder included, and
// an invalid one gives no address instead of falling back to the configured endpoint.
TEST_F(UpdatesTest, EndpointPlaceholdersAndOverride) {
  struct Case {
    std::vector<std::string> endpoints;
    std::optional<std::string> env_url;
    std::optional<std::string> out;
  } cases[] = {
      {{"https://u.example/{{channel}}/latest.json"}, {}, "https://u.example/test/latest.json"},
      {{"https://u.example/%7B%7Bchannel%7D%7D/{{channel}}.json"}, {}, "https://u.example/test/test.json"},
      {{"https://u.example/a", "https://other/{{channel}}"}, {}, "https://u.example/a"},
      {{}, {}, std::nullopt},
      {{"not a url {{channel}}"}, {}, std::nullopt},
      {{"https://u.example/{{channel}}"},
       "http://127.0.0.1:9/{{channel}}/latest.json",
       "http://127.0.0.1:9/{{channel}}/latest.json"},
      {{"https://u.example/{{channel}}"}, "::nope", std::nullopt},
  };
  for (const auto& c : cases) {
    app.endpoints = c.endpoints;
    // Without this, the override of one row would still apply to the next.
    env.erase("TOLVENAR_UPDATE_URL");
    if (c.env_url) env["TOLVENAR_UPDATE_URL"] = *c.env_url;
    EXPECT_EQ(update_endpoint(app, "test"), c.out) << (c.endpoints.empty() ? "" : c.endpoints[0]);
  }
}

// A valid channel in the environment wins over the file and fixes the choice.
TEST_F(UpdatesTest, ChannelChoiceAtStart) {
  env["TOLVENAR_UPDATE_CHANNEL"] = "  Beta_2  ";
  put(dir / "update.json", R"({"channel":"test","skip":"9.9.9"})");
  auto u = make();
  EXPECT_EQ(u->channel(), "Beta_2");
  EXPECT_TRUE(u->fixed);
  EXPECT_EQ(u->skip, "9.9.9");
  // A fixed channel is not saved: the file keeps its own channel and even its compact layout,
  // though the skipped version is still read from it.
  EXPECT_EQ(slurp(dir / "update.json"), R"({"channel":"test","skip":"9.9.9"})");

  // One name has an inner space, the other exceeds 32 characters. Both are ignored as if unset,
  // and the file's "test" applies.
  for (const char* bad : {"a b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    env["TOLVENAR_UPDATE_CHANNEL"] = bad;
    auto v = make();
    EXPECT_FALSE(v->fixed) << bad;
    EXPECT_EQ(v->channel(), "test") << bad;
  }
  env.erase("TOLVENAR_UPDATE_CHANNEL");

  put(dir / "update.json", R"({"channel":"nightly"})");
  // At start any well-formed name in the file is accepted, although `update_set_channel` refuses
  // this same name.
  EXPECT_EQ(make()->channel(), "nightly");

  // An invalid channel: a first run again, which keeps the skipped version.
  put(dir / "update.json", R"({"channel":"ni ght","skip":"1.0.0","x":1})");
  EXPECT_EQ(make()->channel(), "stable");
  // The rewrite holds the known fields only; the extra key "x" is gone.
  EXPECT_EQ(slurp(dir / "update.json"), "{\n  \"channel\": \"stable\",\n  \"skip\": \"1.0.0\"\n}");
}

// With no "update.json", any trace of earlier use in the folder selects "test" and an empty folder
// selects "stable". The choice is written at once, so markers that appear later no longer
// influence it. A trailing slash in the table stands for a folder.
TEST_F(UpdatesTest, FirstRunMarkers) {
  for (const char* marker : {"", "state.json", "state.journal", "backups/", "update-backups/"}) {
    // Starts each row from nothing, since the "update.json" written by the previous row would
    // otherwise decide this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string m = marker;
    if (m.ends_with('/'))
      fs::create_directories(dir / m);
    else if (!m.empty())
      put(dir / m, "{}");
    auto u = make();
    EXPECT_EQ(u->channel(), m.empty() ? "stable" : "test") << m;
    EXPECT_EQ(slurp(dir / "update.json"), fmt::format("{{\n  \"channel\": \"{}\"\n}}", u->channel())) << m;
  }
}

// A damaged file is kept aside before the choice made anew replaces it, at start and on a change.
TEST_F(UpdatesTest, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
  // The text stops inside a string, as after an interrupted write, so the parser refuses it.
  const std::string cut = R"({"channel":"nigh)";
  put(dir / "update.json", cut);
  auto u = make();
  EXPECT_EQ(u->channel(), "stable");
  auto kept = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("update.json.defekt-")) out.push_back(slurp(e.path()));
    return out;
  };
  EXPECT_EQ(kept(), std::vector<std::string>{cut});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("warn [update] update.json ohne lesbaren Kanal, beiseitegelegt: update.json.defekt-"));
  // Removes the first kept copy so that the check below sees only the one made by `save_choice`.
  fs::remove(*std::find_if(fs::directory_iterator(dir), fs::directory_iterator(), [](const auto& e) {
    return e.path().filename().string().starts_with("update.json.defekt-");
  }));
  // A lone 0xff byte is not valid UTF-8. The choice in memory is still good, but saving it must
  // not destroy the unreadable content it replaces.
  put(dir / "update.json", "\xff");
  ASSERT_TRUE(u->save_choice());
  EXPECT_EQ(kept(), std::vector<std::string>{"\xff"});
}

TEST_F(UpdatesTest, FirstRunWriteFailureIsLoggedAndStartContinues) {
  fs::create_directories(dir / "update.json" / "x");  // a folder where the file would go
  auto u = make();
  EXPECT_EQ(u->channel(), "stable");
  // Exactly one line: the failed write is reported, and the folder in the file's place is not also
  // reported as a damaged file set aside.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("warn [update] Kanal nicht gespeichert: ")) << logged[0];
}

TEST_F(UpdatesTest, SetChannelRules) {
  auto u = make();
  u->pending = pending(release("2.0.0"), "bytes");
  EXPECT_EQ(update_set_channel(app, *u, "stable"), "stable");  // same channel: keeps pending, logs nothing
  EXPECT_TRUE(u->pending);
  EXPECT_TRUE(logged.empty());
  // Names are case-sensitive here, and the message quotes the input untrimmed, as the leading
  // space in the German case shows.
  EXPECT_EQ(update_set_channel(app, *u, "Test"), std::unexpected<Error>("Unknown channel: Test"));
  set_locale("de");
  EXPECT_EQ(update_set_channel(app, *u, " nightly"), std::unexpected<Error>("Unbekannter Kanal:  nightly"));
  set_locale("en");
  // Holds the flag as a running check would. Changing the channel must wait, or that check could
  // still store a release from the channel just left.
  ASSERT_TRUE(u->begin_check());
  EXPECT_EQ(update_set_channel(app, *u, "test"), std::unexpected<Error>("Already checking for updates."));
  u->end_check();
  // The input is trimmed before it is compared. A real change drops the pending release, which
  // came from the old channel.
  EXPECT_EQ(update_set_channel(app, *u, " test "), "test");
  EXPECT_FALSE(u->pending);
  EXPECT_EQ(logged, std::vector<std::string>{"info [update] Kanal stable → test"});
  EXPECT_EQ(read_channel_file(dir)->channel, "test");

  env["TOLVENAR_UPDATE_CHANNEL"] = "stable";
  auto f = make();
  // A fixed channel refuses even the value it already has, unlike the unchanged "stable" above,
  // which succeeds.
  set_locale("de");
  EXPECT_EQ(update_set_channel(app, *f, "stable"),
            std::unexpected<Error>("Der Kanal ist für diesen Rechner fest vorgegeben."));
}

TEST_F(UpdatesTest, SetChannelUndoneWhenTheFileCannotBeWritten) {
  auto u = make();
  // Done after `make()`, which has just written the file. The folder makes the save fail, and the
  // channel in memory must then return to "stable" so that it agrees with what could be stored.
  fs::remove(dir / "update.json");
  fs::create_directories(dir / "update.json" / "x");
  auto r = update_set_channel(app, *u, "test");
  ASSERT_FALSE(r);
  EXPECT_EQ(u->channel(), "stable");
}

// German notes fall back to the plain notes, and English ones to the resulting German text: with
// only "Neu" given, both read "Neu" and "plain" is unused. One bad entry in "stateVersions"
// discards the whole list; 4294967296 is one more than a `uint32_t` holds.
TEST_F(UpdatesTest, InfoNotesAndStateVersions) {
  struct Case {
    std::string raw;
    std::optional<std::string> notes;
    std::string de, en;
    std::optional<std::vector<uint32_t>> states;
  } cases[] = {
      {R"({"notesI18n":{"de":"Neu"}})", "plain", "Neu", "Neu", std::nullopt},
      {R"({})", std::nullopt, "", "", std::nullopt},
      {R"({"notesI18n":{"de":5,"en":"New"},"stateVersions":[2,3]})", "plain", "plain", "New",
       std::vector<uint32_t>{2, 3}},
      {R"({"stateVersions":[2,-1]})", std::nullopt, "", "", std::nullopt},
      {R"({"stateVersions":[4294967296]})", std::nullopt, "", "", std::nullopt},
      {R"({"stateVersions":[1.5]})", std::nullopt, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    Release r = release("2.0.0", c.raw);
    r.notes = c.notes;
    auto info = update_info_from(r);
    EXPECT_EQ(info.notes.de, c.de) << c.raw;
    EXPECT_EQ(info.notes.en, c.en) << c.raw;
    EXPECT_EQ(info.state_versions, c.states) << c.raw;
  }
  Release r = release("2.0.0");
  for (auto [pub, date] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{"2026-03-04T05:06:07Z", "2026-03-04"},
                                                                       {"2026-03-04", "2026-03-04"},
                                                                       {"yesterday", std::nullopt}}) {
    r.pub_date = pub;
    EXPECT_EQ(update_info_from(r).date, date) << pub;
  }
  r.pub_date.reset();
  // Without a date or state versions, their keys are missing from the JSON instead of being null.
  EXPECT_EQ(skarnel::json::to_text(update_info_from(r)),
            R"({"version":"2.0.0","currentVersion":"1.2.0","notes":{"de":"","en":""}})");
}

TEST_F(UpdatesTest, CheckSkipsOnlyPeriodicAndReusesPending) {
  auto u = make();
  u->skip = "2.0.0";
  factory->check_result = std::optional<Release>(release("2.0.0"));
  factory->download_result = std::string("pkg");
  factory->chunks = {3};
  factory->total = 3;
  // The skipped version is hidden from the periodic check (`manual` false) before anything is
  // downloaded. The manual check below offers it all the same and leaves `skip` set.
  EXPECT_TRUE(is_null(update_check(app, *u, false)));
  EXPECT_EQ(factory->downloads, 0);
  auto got = update_check(app, *u, true);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->version, "2.0.0");
  // The clock has not moved, so this one event is due only to the count reaching the total.
  EXPECT_EQ(events->got, std::vector<std::string>{R"(update-progress {"downloaded":3,"total":3})"});
  EXPECT_EQ(slurp(u->pending->package.path()), "pkg");
  EXPECT_EQ(factory->made.back().timeout, std::chrono::seconds(900));
  EXPECT_FALSE(factory->made.back().rule);  // the component's default: newer only
  // The same version again: no download, no events.
  ASSERT_TRUE(update_check(app, *u, true));
  EXPECT_EQ(factory->downloads, 1);
  EXPECT_EQ(events->got.size(), 1u);
  EXPECT_FALSE(u->checking);
  auto status = skarnel::json::to_text(update_status(app, *u));
  EXPECT_NE(status.find(R"("skip":"2.0.0","ready":{"version":"2.0.0")"), std::string::npos) << status;
}

TEST_F(UpdatesTest, ProgressFollowsThe150msRule) {
  auto u = make();
  factory->check_result = std::optional<Release>(release("2.0.0"));
  // steps before each chunk, in ms: reports after strictly more than 150 ms, and at the total
  std::vector<int> steps = {10, 140, 1, 200, 10, 10};
  size_t i = 0;
  // Moves the clock before each of the six chunks. Time since the start runs 10, 150, 151: 150 is
  // not more than 150, so the first report comes at 151 with 3 bytes. Another 200 ms give the
  // report at 4, and the last two steps add only 20 ms. With no total known, the sixth byte goes
  // unreported; with a total of 6 it is reported.
  factory->before_chunk = [&] { clock.t += std::chrono::milliseconds(steps[i++]); };
  factory->chunks = {1, 1, 1, 1, 1, 1};
  factory->total = std::nullopt;
  ASSERT_TRUE(update_check(app, *u, true));
  EXPECT_EQ(events->got, (std::vector<std::string>{R"(update-progress {"downloaded":3,"total":null})",
                                                   R"(update-progress {"downloaded":4,"total":null})"}));
  events->got.clear();
  // Otherwise the second check would reuse the pending 2.0.0 and download nothing. The step index
  // must go back to 0 for the same six chunks.
  u->pending.reset();
  i = 0;
  factory->total = 6;
  ASSERT_TRUE(update_check(app, *u, true));
  EXPECT_EQ(events->got, (std::vector<std::string>{R"(update-progress {"downloaded":3,"total":6})",
                                                   R"(update-progress {"downloaded":4,"total":6})",
                                                   R"(update-progress {"downloaded":6,"total":6})"}));
}

TEST_F(UpdatesTest, CheckFailuresAndTheirTexts) {
  auto u = make();
  app.endpoints.clear();
  EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("Updates aren't possible here: config"));
  set_locale("de");
  EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("Updates sind hier nicht möglich: config"));
  // A failed check has to release the flag as well, or every later check would be refused.
  EXPECT_FALSE(u->checking);
  EXPECT_EQ(skarnel::json::to_text(update_status(app, *u)).find(R"({"supported":false,"reason":"config",)"),
            0u);
  app.endpoints = {"https://u.example/{{channel}}/latest.json"};
  factory->check_result = std::unexpected(std::string("server down"));
  EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("server down"));
  factory->check_result = std::optional<Release>(release("2.0.0"));
  factory->download_result = std::unexpected(std::string("the package signature does not match"));
  // Version 1.9.0 differs from the 2.0.0 on offer, so a download is tried. Its failure must leave
  // the older pending release and its file untouched.
  u->pending = pending(release("1.9.0"), "old");
  EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("the package signature does not match"));
  EXPECT_EQ(slurp(u->pending->package.path()), "old");
  ASSERT_TRUE(u->begin_check());
  EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("Die Suche nach Updates läuft schon."));
  EXPECT_EQ(update_rollback(app, *u), std::unexpected<Error>("Die Suche nach Updates läuft schon."));
}

TEST_F(UpdatesTest, InstallBacksUpLeavesNoticeAndRestarts) {
  put(dir / "state.json", "{}");
  auto u = make();
  u->skip = "1.5.0";
  u->pending = pending(release("2.0.0", R"({"notesI18n":{"de":"Neu","en":"New"}})"), "PKG");
  // Returns here only because the fake installer does not replace the process; the pending release
  // is used up, so a second install finds nothing.
  ASSERT_TRUE(update_install(app, *u));
  EXPECT_EQ(installer->installed, "PKG");
  EXPECT_EQ(installer->restarts, 1);
  EXPECT_EQ(slurp(dir / "update-backups/1.2.0-2.0.0-1700000000/state.json"), "{}");
  EXPECT_EQ(
      slurp(dir / "update-notice.json"),
      "{\n  \"from\": \"1.2.0\",\n  \"to\": \"2.0.0\",\n  \"notes\": {\n    \"de\": \"Neu\",\n    \"en\": "
      "\"New\"\n  }\n}");
  EXPECT_FALSE(u->skip);
  EXPECT_FALSE(read_channel_file(dir)->skip);
  EXPECT_EQ(update_install(app, *u), std::unexpected<Error>("No update downloaded."));

  // After the restart as 2.0.0: reported once.
  app.version = "2.0.0";
  auto after = make();
  auto s = skarnel::json::to_text(update_status(app, *after));
  EXPECT_NE(s.find(R"("justUpdated":{"from":"1.2.0","to":"2.0.0","notes":{"de":"Neu","en":"New"}})"),
            std::string::npos)
      << s;
  // The first status call consumed the notice, so the message about the update appears once.
  EXPECT_EQ(skarnel::json::to_text(update_status(app, *after)).find("justUpdated"), std::string::npos);
}

TEST_F(UpdatesTest, FailedRestartIsReportedAndKeepsTheNoticeForTheNextStart) {
  auto u = make();
  u->pending = pending(release("2.0.0", R"({"notesI18n":{"de":"Neu","en":"New"}})"), "PKG");
  installer->restart_error = "Exec format error (os error 8)";
  EXPECT_EQ(update_install(app, *u),
            std::unexpected<Error>("Restart after the update failed: Exec format error (os error 8)"));
  EXPECT_EQ(installer->installed, "PKG");
  EXPECT_NE(
      std::find(logged.begin(), logged.end(),
                "error [update] Neustart nach dem Update fehlgeschlagen: Exec format error (os error 8)"),
      logged.end());
  // Still the old version running: the notice is not this start's.
  EXPECT_FALSE(update_status(app, *u).just_updated);
  EXPECT_TRUE(fs::exists(dir / "update-notice.json"));
  set_locale("de");
  u->pending = pending(release("2.0.0"), "PKG");
  EXPECT_EQ(
      update_install(app, *u),
      std::unexpected<Error>("Neustart nach dem Update fehlgeschlagen: Exec format error (os error 8)"));
  app.version = "2.0.0";
  EXPECT_TRUE(update_status(app, *make()).just_updated);
}

TEST_F(UpdatesTest, WithoutAKeyNothingIsAsked) {
  auto u = make();
  factory->key = false;
  factory->check_result = std::optional<Release>(release("2.0.0"));
  EXPECT_EQ(update_check(app, *u, true), std::unexpected<Error>("No update key configured."));
  set_locale("de");
  EXPECT_EQ(update_rollback(app, *u), std::unexpected<Error>("Kein Update-Schlüssel eingerichtet."));
  // The missing key is noticed before an updater is built, so no request can go out.
  EXPECT_TRUE(factory->made.empty());
  EXPECT_EQ(factory->downloads, 0);
  EXPECT_FALSE(u->checking);
}

TEST_F(UpdatesTest, DroppedPackagesLeaveNoFile) {
  auto u = make();
  factory->check_result = std::optional<Release>(release("2.0.0"));
  factory->download_result = std::string("pkg");
  ASSERT_TRUE(update_check(app, *u, true));
  // Copied, because the pending entry that owns the path is dropped by the next command.
  fs::path file = u->pending->package.path();
  EXPECT_EQ(file.parent_path(), dir / "cache" / "updates");
  EXPECT_EQ(slurp(file), "pkg");
  ASSERT_TRUE(update_set_channel(app, *u, "test"));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(update_check(app, *u, true));
  file = u->pending->package.path();
  ASSERT_TRUE(update_install(app, *u));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(UpdatesTest, NoticeForAnotherVersionIsConsumedWithoutEffect) {
  auto u = make();
  put(dir / "update-notice.json", R"({"from":"1.0.0","to":"9.0.0","notes":{"de":"","en":""}})");
  EXPECT_FALSE(update_status(app, *u).just_updated);
  EXPECT_FALSE(fs::exists(dir / "update-notice.json"));
  // Lacks "to" and "notes", so it cannot be read as a notice at all; a complete notice with the
  // wrong version, as above, is deleted.
  put(dir / "update-notice.json", R"({"from":"1.0.0"})");
  EXPECT_FALSE(update_status(app, *u).just_updated);
  EXPECT_TRUE(fs::exists(dir / "update-notice.json"));  // not a notice: left in place
}

TEST_F(UpdatesTest, InstallFailuresKeepWhatThePartsSay) {
  auto u = make();
  u->skip = "1.5.0";
  // Backup fails: the release stays pending.
  put(dir / "update-backups", "a file where the folder goes");
  u->pending = pending(release("2.0.0"), "PKG");
  auto r = update_install(app, *u);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Backup before the update failed: ")) << r.error();
  EXPECT_TRUE(u->pending);
  // Clears the obstacle so that the same pending release gets past the backup and reaches the
  // failing installer.
  fs::remove(dir / "update-backups");
  // Installer fails: skip back, no notice, the release dropped.
  installer->install_error = "disk full";
  EXPECT_EQ(update_install(app, *u), std::unexpected<Error>("disk full"));
  // A successful install clears the skipped version, so a failed one must restore it both in
  // memory and in the file.
  EXPECT_EQ(u->skip, "1.5.0");
  EXPECT_EQ(read_channel_file(dir)->skip, "1.5.0");
  EXPECT_FALSE(fs::exists(dir / "update-notice.json"));
  EXPECT_FALSE(u->pending);
  EXPECT_EQ(installer->restarts, 0);
}

TEST_F(UpdatesTest, PreviousAndRollback) {
  auto u = make();
  factory->check_result = std::optional<Release>(release("1.1.0"));
  factory->download_result = std::string("OLD");
  auto prev = update_previous(app, *u);
  ASSERT_TRUE(prev && *prev);
  EXPECT_EQ((*prev)->version, "1.1.0");
  EXPECT_EQ(factory->made.back().url, "https://updates.example/stable/previous.json");
  ASSERT_TRUE(factory->made.back().rule);
  // The rule takes the current version first and the candidate second, and accepts strictly older
  // ones only. The default rule of the component would reject every step back.
  EXPECT_TRUE(factory->made.back().rule("1.2.0", "1.1.0"));
  EXPECT_FALSE(factory->made.back().rule("1.2.0", "1.2.0"));

  // A failing installer: skip as before, no notice, nothing pending.
  u->skip = "0.9.0";
  u->pending = pending(release("3.0.0"), "NEW");
  installer->install_error = "cannot write";
  EXPECT_EQ(update_rollback(app, *u), std::unexpected<Error>("cannot write"));
  EXPECT_EQ(u->skip, "0.9.0");
  EXPECT_EQ(read_channel_file(dir)->skip, "0.9.0");
  EXPECT_FALSE(fs::exists(dir / "update-notice.json"));
  EXPECT_FALSE(u->pending);
  EXPECT_FALSE(u->checking);

  installer->install_error.reset();
  ASSERT_TRUE(update_rollback(app, *u));
  EXPECT_EQ(installer->installed, "OLD");
  // The version just left becomes the skipped one; otherwise the next periodic check would offer
  // 1.2.0 again and undo the step back.
  EXPECT_EQ(u->skip, "1.2.0");
  EXPECT_EQ(read_channel_file(dir)->skip, "1.2.0");
  EXPECT_NE(std::find(logged.begin(), logged.end(), "info [update] Rückweg 1.2.0 → 1.1.0"), logged.end());

  // Not older, or no previous address.
  for (const char* v : {"1.2.0", "1.3.0"}) {
    factory->check_result = std::optional<Release>(release(v));
    EXPECT_TRUE(is_null(update_previous(app, *u))) << v;
    EXPECT_EQ(update_rollback(app, *u), std::unexpected<Error>("No older version available.")) << v;
  }
  // This address does not end in "latest.json", so no previous address can be derived.
  // `update_previous` answers with nothing, while `update_rollback` treats the same case as an
  // error.
  env["TOLVENAR_UPDATE_URL"] = "https://u.example/stable/feed.json";
  EXPECT_TRUE(is_null(update_previous(app, *u)));
  set_locale("de");
  EXPECT_EQ(update_rollback(app, *u), std::unexpected<Error>("Keine ältere Version verfügbar."));
}

// Only regular files directly in the folder are copied: the subfolder, the link and the pipe stay
// out. Of the backups, the new one and the two most recent others remain.
TEST_F(UpdatesTest, BackupCopiesPlainFilesAndKeepsThreeByModificationTime) {
  put(dir / "state.json", "S");
  fs::create_directories(dir / "webstorage");
  put(dir / "webstorage/a.v", "x");
  fs::create_symlink(dir / "state.json", dir / "link.json");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir / "update-backups");
  // Names sort opposite to their times.
  const char* old[] = {"d-old", "c-older", "b-newer", "a-newest"};
  // Ten hours back, so that even the latest old folder (base plus 3 h) is older than the new
  // backup. From oldest to newest they are c-older, d-old, b-newer, a-newest; keeping by name
  // would save the wrong ones.
  auto base = fs::file_time_type::clock::now() - std::chrono::hours(10);
  for (int i = 0; i < 4; ++i) {
    fs::create_directories(dir / "update-backups" / old[i]);
    fs::last_write_time(dir / "update-backups" / old[i], base + std::chrono::hours(i == 0   ? 0
                                                                                   : i == 1 ? -1
                                                                                            : i));
  }
  put(dir / "update-backups/plain-file", "not a backup");
  auto made = backup_before_update(dir, "1.0.0", "2.0.0", 42);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, dir / "update-backups/1.0.0-2.0.0-42");
  std::set<std::string> in_backup, remaining;
  for (auto& e : fs::directory_iterator(*made)) in_backup.insert(e.path().filename());
  for (auto& e : fs::directory_iterator(dir / "update-backups")) remaining.insert(e.path().filename());
  EXPECT_EQ(in_backup, std::set<std::string>{"state.json"});
  // Five folders shrink to three. The plain file is neither counted nor removed.
  EXPECT_EQ(remaining, (std::set<std::string>{"1.0.0-2.0.0-42", "a-newest", "b-newer", "plain-file"}));
  // A negative time is written as 0 in the folder name.
  EXPECT_EQ(backup_before_update(dir, "1.0.0", "2.0.0", -5)->filename(), "1.0.0-2.0.0-0");
}

// Having no files to copy is a success with an empty backup folder, so it does not block an
// install.
TEST_F(UpdatesTest, OnlySubFoldersGiveAnEmptyBackup) {
  fs::create_directories(dir / "backups");
  auto made = backup_before_update(dir, "1.0.0", "2.0.0", 7);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_empty(*made));
}

}  // namespace
}  // namespace tolvenar::update
