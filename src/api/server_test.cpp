/*
 * Checks the local API's state against real files, fixed times and recorded events: text helpers,
 * settings, stored clients and their tokens, the request log, and the waits for an answer from the
 * app page. The fixture supplies a temporary directory, a clock stepped by hand and an emitter
 * that keeps what was announced, so results can be compared exactly. Tests of a blocking call run
 * it on a second thread, wait until its event is recorded, and then answer it, advance the clock
 * or end the page. Locks broken on purpose show what calls return once their guarded data can't be
 * used.
 */
#include "api/server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <sstream>

#include "api/codec.h"
#include "api/testing.h"

namespace tolvenar::api {
namespace {

namespace fs = std::filesystem;
using testing::ManualClock;
using testing::RecordingEmitter;

// Binary mode keeps the bytes as they are on disk for exact comparison. A missing file gives an
// empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary destroyed at the end of its statement, so the text is flushed and
// closed before the caller goes on to read the file.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Leaves a guarded value in the state that broken() reports: the guard is still alive when the
// exception is thrown, so unwinding destroys it instead of a normal scope exit. Later lock() calls
// still return, which lets the tests go on using the same object.
template <class T>
void break_lock(Guarded<T>& g) {
  try {
    auto l = g.lock();
    throw 1;
  } catch (int) {
  }
}

// States made here use clock_ through a pointer and share emitter_, so they must not outlive the
// fixture; the tests keep them in local variables.
class ApiStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected error texts are English, so the language is set again before each test instead
    // of being left to whatever ran earlier.
    set_locale("en");
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tv-api-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Builds a new state over the same directory, so a second make() reads back what the first one
  // saved. Variables come from the given map alone, which keeps a port set in the real environment
  // from changing a result. The lambda owns a copy of the map because the options may outlive this
  // parameter.
  std::shared_ptr<ApiState> make(std::map<std::string, std::string> env = {}) {
    ApiState::Options o;
    o.clock = &clock_;
    o.env = [env](const char* n) -> std::optional<std::string> {
      auto it = env.find(n);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    return ApiState::create(dir_, "1.2.3", emitter_, o);
  }
  fs::path dir_;
  ManualClock clock_;
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
};

TEST(ApiCodec, TimesTokensAndText) {
  EXPECT_EQ(format_api_time(1772694249), "2026-03-05T07:04:09Z");
  // Times before 1970 are clamped to the epoch instead of giving an earlier date.
  EXPECT_EQ(format_api_time(-5), "1970-01-01T00:00:00Z");
  // A leap day in a century year: 2000 is divisible by 400 and so has a February 29.
  EXPECT_EQ(format_api_time(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The literal is split because a hex escape takes in as many hex digits as follow; without the
  // break, the "be" of the next part would be read as part of \x9c.
  EXPECT_EQ(base64_standard("\xc3\x9c"
                            "bersicht"),
            "w5xiZXJzaWNodA==");
  // The 16 bits split into 62, 63 and a padded 60, which are "-", "_" and "8" in the URL alphabet;
  // no "=" is appended.
  EXPECT_EQ(base64_url("\xfb\xff"), "-_8");
  // The trimmed ends include U+3000 and U+00A0, which a plain ASCII trim would leave; the space
  // between the letters stays.
  EXPECT_EQ(trim_unicode("\xe3\x80\x80 a b\xc2\xa0\t"), "a b");
  // The limit counts characters, not bytes: two of the three umlauts are kept, which is four
  // bytes.
  EXPECT_EQ(cut_chars("\xc3\xa4\xc3\xb6\xc3\xbc", 2), "\xc3\xa4\xc3\xb6");
  EXPECT_EQ(lossy_utf8("a\xff"), "a\xef\xbf\xbd");
}

TEST_F(ApiStateTest, SettingsFileAndPortOverride) {
  // A defect anywhere discards the whole file, not just the bad field: with port 70000 the valid
  // "enabled":true is lost too and the result is disabled on 47821. A missing port, a repeated key
  // and trailing text count as defects, an unknown key does not. An array is read by position.
  const std::pair<const char*, Settings> files[] = {
      {R"({"enabled":true})", {false, 47821}},
      {R"({"enabled":true,"port":5000,"x":1})", {true, 5000}},
      {R"([true,6000])", {true, 6000}},
      {R"({"enabled":true,"port":5000,"port":5001})", {false, 47821}},
      {R"({"enabled":true,"port":70000})", {false, 47821}},
      {R"({"enabled":true,"port":5000} x)", {false, 47821}},
  };
  for (auto& [text, want] : files) {
    put(dir_ / "api.json", text);
    auto got = read_api_settings(dir_);
    EXPECT_EQ(got.enabled, want.enabled) << text;
    EXPECT_EQ(got.port, want.port) << text;
  }
  EXPECT_EQ(settings_file_text({true, 1024}), "{\n  \"enabled\": true,\n  \"port\": 1024\n}");
  put(dir_ / "api.json", R"({"enabled":true,"port":5000})");
  // The file says 5000, so a 5000 in this table means the override was ignored. "+" has no digits
  // left after its sign, " 8080" starts with something that is no digit, and "70000" has an
  // allowed length but exceeds 65535. "0" is a valid override.
  const std::pair<const char*, uint16_t> overrides[] = {{"80", 80},    {"+81", 81},     {"0", 0},
                                                        {"abc", 5000}, {" 8080", 5000}, {"70000", 5000},
                                                        {"+", 5000},   {"", 5000}};
  for (auto& [v, want] : overrides) EXPECT_EQ(make({{"TOLVENAR_API_PORT", v}})->settings().port, want) << v;
}

TEST_F(ApiStateTest, CreateClientFormsAndSavesOnlyTheHash) {
  auto s = make();
  using enum Scope;
  // A list without read gets it put in front; a list that has it keeps its order and its
  // duplicates.
  const std::pair<std::vector<Scope>, std::vector<Scope>> scopes[] = {{{}, {kRead}},
                                                                      {{kWrite}, {kRead, kWrite}},
                                                                      {{kWrite, kRead}, {kWrite, kRead}},
                                                                      {{kRead, kRead}, {kRead, kRead}}};
  for (auto& [in, want] : scopes) {
    auto r = api_client_create(*s, "n", in, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->client.scopes, want);
  }
  // The spaces go first and the cut to 80 comes after, so the padding doesn't count towards the
  // limit.
  auto r = api_client_create(*s, "  " + std::string(100, 'x') + " ", {}, Confirm::kNone);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->client.name, std::string(80, 'x'));
  // 4 characters of prefix plus 43 for 32 random bytes in unpadded base64 (256 bits at 6 per
  // character, rounded up).
  EXPECT_EQ(r->token.size(), 47u);
  EXPECT_TRUE(r->token.starts_with("tnp_"));
  // The letter "c" and 8 random bytes as 16 hex digits.
  EXPECT_EQ(r->client.id.size(), 17u);
  EXPECT_TRUE(r->client.hash.empty());
  EXPECT_EQ(r->client.created_at, "2026-03-05T07:04:09Z");
  // Refused before anything is added, so the count below stays at five: four from the loop and the
  // long-named one.
  EXPECT_EQ(api_client_create(*s, " \t ", {}, std::nullopt).error(), "Name missing.");
  std::string file = slurp(dir_ / "api-clients.json");
  EXPECT_NE(file.find(token_hash(r->token)), std::string::npos);
  EXPECT_EQ(file.find(r->token), std::string::npos);
  EXPECT_NE(file.find("\n      \"read\"\n"), std::string::npos);  // one scope per line
  EXPECT_EQ(make()->status().clients.size(), 5u);                 // read back
}

// The second record lacks createdAt, and that one gap makes the whole file unreadable: c1 isn't
// loaded either.
TEST_F(ApiStateTest, UnreadableClientsFileIsKeptAndStartsEmpty) {
  const char* bad =
      R"([{"id":"c1","name":"a","scopes":["read"],"createdAt":"t"},{"id":"c2","name":"b","scopes":[]}])";
  put(dir_ / "api-clients.json", bad);
  auto s = make();
  EXPECT_TRUE(s->status().clients.empty());
  EXPECT_EQ(slurp(dir_ / "api-clients.json.unreadable"), bad);
  // This save replaces api-clients.json with a list holding just the new client, so from here on
  // the old records exist in the copy alone.
  ASSERT_TRUE(api_client_create(*s, "new", {}, std::nullopt));
  EXPECT_EQ(slurp(dir_ / "api-clients.json.unreadable"), bad);
  EXPECT_EQ(read_clients_file(dir_ / "api-clients.json")->size(), 1u);
}

TEST_F(ApiStateTest, ClientWithoutHashNeverAuthenticatesAndIsWrittenWithoutIt) {
  put(dir_ / "api-clients.json", R"([{"id":"c1","name":"a","scopes":["read"],"createdAt":"t"}])");
  auto s = make();
  // The bare prefix passes the prefix check and is hashed like a longer token, but the stored hash
  // is empty and differs in length, so the record is skipped.
  EXPECT_FALSE(s->authenticate("tnp_"));
  // A blank name keeps the old one without failing the call, and the confirm value given beside it
  // is still applied.
  ASSERT_TRUE(api_client_update(*s, "c1", std::string("   "), std::nullopt, Confirm::kDelete));
  std::string file = slurp(dir_ / "api-clients.json");
  EXPECT_EQ(file.find("hash"), std::string::npos);
  EXPECT_NE(file.find("\"name\": \"a\""), std::string::npos);
  EXPECT_NE(file.find("\"confirm\": \"delete\""), std::string::npos);
}

TEST_F(ApiStateTest, UpdateAndRevokeTables) {
  put(dir_ / "api-clients.json",
      R"([{"id":"c1","name":"a","scopes":["read"],"createdAt":"t"},{"id":"c1","name":"b","scopes":["read"],"createdAt":"t"}])");
  auto s = make();
  // Ids are compared exactly, so a different letter case finds nothing.
  EXPECT_EQ(api_client_update(*s, "C1", std::nullopt, std::nullopt, std::nullopt).error(),
            "Connection not found.");
  auto u = api_client_update(*s, "c1", std::string(" " + std::string(90, 'y')),
                             std::vector<Scope>{Scope::kWrite}, std::nullopt);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->name, std::string(80, 'y'));
  EXPECT_EQ(u->scopes, (std::vector<Scope>{Scope::kRead, Scope::kWrite}));
  EXPECT_EQ(s->status().clients[1].name, "b");  // the first of two equal ids changes
  // Repeated ids are no reading error, so the file was loaded as it stands and no copy was put
  // aside.
  EXPECT_FALSE(fs::exists(dir_ / "api-clients.json.unreadable"));
  auto before = slurp(dir_ / "api-clients.json");
  EXPECT_EQ(api_client_revoke(*s, "nope").error(), "Connection not found.");
  EXPECT_EQ(slurp(dir_ / "api-clients.json"), before);
  // Unlike an update, a revoke removes all records with the id, so both entries go at once.
  ASSERT_TRUE(api_client_revoke(*s, "c1"));
  EXPECT_TRUE(s->status().clients.empty());
  set_locale("de");
  EXPECT_EQ(api_client_revoke(*s, "c1").error(), "Zugang nicht gefunden.");
  set_locale("en");
}

TEST_F(ApiStateTest, AuthenticationSavesLastUseOnceAMinute) {
  auto s = make();
  auto r = api_client_create(*s, "n", {}, std::nullopt);
  ASSERT_TRUE(r);
  // Returns the file's whole text, so equal results mean that no byte of it changed.
  auto mtime = [&] { return slurp(dir_ / "api-clients.json"); };
  auto first = s->authenticate(r->token);
  ASSERT_TRUE(first);
  // The returned client shows the use before this one, and a new client has none; the file already
  // holds the current time.
  EXPECT_FALSE(first->last_used_at);
  std::string after_first = mtime();
  EXPECT_NE(after_first.find("lastUsedAt\": \"2026-03-05T07:04:09Z"), std::string::npos);
  clock_.advance(std::chrono::seconds(30));  // 07:04:39, same minute
  auto second = s->authenticate(r->token);
  EXPECT_EQ(second->last_used_at, "2026-03-05T07:04:09Z");
  EXPECT_EQ(mtime(), after_first);
  EXPECT_EQ(s->authenticate(r->token)->last_used_at, "2026-03-05T07:04:39Z");  // memory is current
  // Now 07:05:09. The minute differs from the stored 07:04:39, so the file is written again
  // although just 30 seconds passed since the last use.
  clock_.advance(std::chrono::seconds(30));
  (void)s->authenticate(r->token);
  EXPECT_NE(mtime().find("07:05:09Z"), std::string::npos);
  // The prefix is case-sensitive, one extra character changes the hash, and the last value is
  // shorter than the prefix.
  for (auto bad : {std::string("TNP_") + r->token.substr(4), r->token + "x", std::string("tn")})
    EXPECT_FALSE(s->authenticate(bad)) << bad;
  // With the client list unusable, even the valid token is turned away.
  break_lock(s->clients);
  EXPECT_FALSE(s->authenticate(r->token));
  EXPECT_EQ(api_client_create(*s, "n", {}, std::nullopt).error(), kPoisoned);
  EXPECT_TRUE(s->status().clients.empty());
}

TEST_F(ApiStateTest, LogKeepsNewest200AndAnswersNewestFirst) {
  auto s = make();
  // The status doubles as a sequence number from 0 to 200, so the dropped entry can be identified:
  // status 0, the oldest.
  for (uint16_t i = 0; i < 201; ++i) s->log_request(ApiLogEntry{"t", std::nullopt, "c", "GET", "/x", i, 0});
  auto entries = api_log(*s);
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().status, 200);
  EXPECT_EQ(entries.back().status, 1);
  EXPECT_EQ(emitter_->names().size(), 201u);
  EXPECT_EQ(json::to_text(entries.front()),
            R"({"at":"t","clientId":null,"client":"c","method":"GET","target":"/x","status":200,"ms":0})");
  api_log_clear(*s);
  EXPECT_TRUE(api_log(*s).empty());
  // Clearing announced nothing, so the single call after this brings the count from 201 to 202.
  break_lock(s->log);
  s->log_request(ApiLogEntry{});
  EXPECT_TRUE(api_log(*s).empty());
  EXPECT_EQ(emitter_->names().size(), 202u);  // still announced
}

TEST_F(ApiStateTest, StatusShape) {
  auto s = make();
  auto st = s->status();
  std::string text = json::to_text(st);
  // Compared up to the opening quote of "exe", because the path after it depends on where the test
  // binary lies.
  EXPECT_TRUE(text.starts_with(
      R"({"enabled":false,"port":47821,"running":false,"url":"http://127.0.0.1:47821","clients":[],"attached":false,"exe":")"))
      << text;
  EXPECT_TRUE(fs::path(st.exe).is_absolute());
  // Reading falls back to the default settings, while a change is refused with the error.
  break_lock(s->settings_value);
  EXPECT_EQ(s->settings().port, 47821);
  EXPECT_EQ(api_configure(s, true, std::nullopt).error(), kPoisoned);
}

TEST_F(ApiStateTest, ForwardWaitsForTheReplyOrTimesOut) {
  auto s = make();
  ApiRequest rq;
  rq.kind = "rest";
  // Without an attached page the refusal is immediate. It uses up no id either, since the first
  // request announced below gets id 1.
  EXPECT_EQ(s->forward_to_app(rq).status, 503);
  EXPECT_TRUE(emitter_->names().empty());
  api_attach(*s, true);
  EXPECT_FALSE(api_respond(*s, 1, Reply{200, {}, "x"}));  // never given
  auto waiting = std::async(std::launch::async, [&] { return s->forward_to_app(rq); });
  // Once the event is out, a reply may come at once. The request therefore has to be registered
  // before it is announced, or the next call would find nobody waiting.
  std::string payload = emitter_->wait_for("api-request");
  EXPECT_TRUE(payload.starts_with(R"({"id":1,"kind":"rest")")) << payload;
  EXPECT_TRUE(api_respond(*s, 1, Reply{202, {}, ""}));
  EXPECT_FALSE(api_respond(*s, 1, Reply{200, {}, ""}));
  EXPECT_EQ(waiting.get().status, 202);

  auto late = std::async(std::launch::async, [&] { return s->forward_to_app(rq); });
  // The emitter never forgets events, so the count includes the first request; waiting for one
  // would return immediately.
  emitter_->wait_for("api-request", 2);
  // The deadline is the clock's time at the start of the wait plus the timeout. Advancing before
  // that would move the deadline along, and the wait would never end.
  clock_.advance_when_waiting(kReplyWait);
  Reply r = late.get();
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, R"({"error":"No response from the app (timeout)."})");
  EXPECT_FALSE(api_respond(*s, 2, Reply{200, {}, ""}));

  break_lock(s->replies);  // announced, but no reply can reach it
  auto lost = std::async(std::launch::async, [&] { return s->forward_to_app(rq); });
  emitter_->wait_for("api-request", 3);
  EXPECT_FALSE(api_respond(*s, 3, Reply{200, {}, ""}));
  clock_.advance_when_waiting(kReplyWait);
  EXPECT_EQ(lost.get().status, 504);
}

// A page whose web process ended answers nothing: every request and the pairing that wait for it
// end at once with the not-ready answer (a late reply finds none), new ones get it without an
// event, and a page attached again is answered.
TEST_F(ApiStateTest, PageGoneEndsEveryWaitAtOnceUntilAttachedAgain) {
  auto s = make();
  api_attach(*s, true);
  ApiRequest rq;
  rq.kind = "mcp";
  std::vector<std::future<Reply>> requests;
  for (int i = 0; i < 3; ++i)
    requests.push_back(std::async(std::launch::async, [&] { return s->forward_to_app(rq); }));
  // Waiting for all three requests before starting the pairing gives them ids 1 to 3 and the
  // pairing id 4, which the checks below depend on.
  emitter_->wait_for("api-request", 3);
  auto pairing = std::async(std::launch::async, [&] { return s->pair("p", {Scope::kRead}); });
  emitter_->wait_for("api-pair");
  api_page_gone(*s);
  // No clock advances: only the page's end can end these waits.
  const std::string not_ready =
      R"({"error":"Tolvenar Doraduza isn't ready yet (the app is starting or not signed in)."})";
  for (auto& r : requests) {
    // A real-time bound: the manual clock stands still, but its wait looks at its condition again
    // about every millisecond.
    ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Reply got = r.get();
    EXPECT_EQ(got.status, 503);
    EXPECT_EQ(got.body, not_ready);
  }
  ASSERT_EQ(pairing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto refused = pairing.get().error();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.message, "Tolvenar Doraduza isn't ready yet.");
  EXPECT_EQ(emitter_->wait_for("api-pair-closed"), R"({"id":4})");
  for (uint64_t id = 1; id <= 3; ++id) EXPECT_FALSE(api_respond(*s, id, Reply{200, {}, "late"}));
  EXPECT_FALSE(api_pair_answer(*s, 4, PairAnswer{true, {}, {}, {}}));
  EXPECT_TRUE(s->status().clients.empty());

  // Counted before the two refused calls, to show that neither of them announces anything. Their
  // German texts show that the language is looked up at the time of refusal.
  const size_t events = emitter_->names().size();
  set_locale("de");
  EXPECT_EQ(
      s->forward_to_app(rq).body,
      R"({"error":"Tolvenar Doraduza ist noch nicht bereit (App startet bzw. ist nicht angemeldet)."})");
  EXPECT_EQ(s->pair("p", {}).error().message, "Tolvenar Doraduza ist noch nicht bereit.");
  set_locale("en");
  EXPECT_EQ(emitter_->names().size(), events);

  api_attach(*s, true);
  // The hook runs inside emit() on the calling thread, so the answer arrives before forward_to_app
  // starts to wait. That works as long as no lock needed by api_respond is held during the emit.
  emitter_->on_event = [&](const std::string& event, const std::string& payload) {
    if (event == "api-request")
      api_respond(*s, json::parse(payload)->value("id", uint64_t{0}), Reply{200, {}, "again"});
  };
  EXPECT_EQ(s->forward_to_app(rq).body, "again");
  // The hook refers to the local `s`, while the emitter belongs to the fixture and lives longer.
  emitter_->on_event = nullptr;
}

TEST_F(ApiStateTest, PairingOutcomes) {
  auto s = make();
  EXPECT_EQ(s->pair("x", {}).error().status, 503);
  api_attach(*s, true);
  // The thread goes on after this lambda has returned, so it holds its own copies of the name and
  // the shared pointer.
  auto ask = [&](std::string name) {
    return std::async(std::launch::async, [s, name] { return s->pair(name, {Scope::kWrite}); });
  };
  // Approved with nothing else: announced name, requested scopes with "read" in front.
  auto a = ask("  " + std::string(100, 'n'));
  std::string req = emitter_->wait_for("api-pair");
  // The page sees the trimmed and cut name but the scopes just as requested; read is added when
  // the client is created.
  EXPECT_EQ(req, R"({"id":1,"name":")" + std::string(80, 'n') + R"(","scopes":["write"]})");
  EXPECT_EQ(s->pair("second", {}).error().status, 429);  // at once, no event
  EXPECT_TRUE(api_pair_answer(*s, 1, PairAnswer{true, {}, {}, {}}));
  auto ok = a.get();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->client.paired);
  EXPECT_EQ(ok->client.scopes, (std::vector<Scope>{Scope::kRead, Scope::kWrite}));
  EXPECT_EQ(ok->client.confirm, Confirm::kAll);
  // The order matters too: the request is closed before the changed client list is announced.
  EXPECT_EQ(emitter_->names(), (std::vector<std::string>{"api-pair", "api-pair-closed", "api-clients"}));

  auto d = ask("   ");
  EXPECT_NE(emitter_->wait_for("api-pair", 2).find(R"("name":"MCP-Client")"), std::string::npos);
  // Id 3, not 2: the call refused with 429 used up a number without an event, whereas the one
  // refused before attaching did not.
  EXPECT_TRUE(api_pair_answer(*s, 3, PairAnswer{false, {}, {}, {}}));
  EXPECT_EQ(d.get().error().message, "Declined in the app.");

  auto blank = ask("b");
  emitter_->wait_for("api-pair", 3);
  // A name in the answer replaces the requested "b". As it is blank, creation fails after the
  // approval and the caller gets a 500.
  EXPECT_TRUE(api_pair_answer(*s, 4, PairAnswer{true, {}, {}, std::string(" ")}));
  auto e = blank.get().error();
  EXPECT_EQ(e.status, 500);
  EXPECT_EQ(e.message, "Name missing.");

  auto t = ask("t");
  emitter_->wait_for("api-pair", 4);
  clock_.advance_when_waiting(kPairWait);
  EXPECT_EQ(t.get().error().status, 408);
  // The fourth closing event: approval, refusal, failed creation and timeout each produce one.
  EXPECT_EQ(emitter_->wait_for("api-pair-closed", 4), R"({"id":5})");
  EXPECT_FALSE(api_pair_answer(*s, 5, PairAnswer{true, {}, {}, {}}));
  EXPECT_EQ(s->status().clients.size(), 1u);
}

TEST(ApiRecords, ReplyAndPairAnswerReaders) {
  auto r = read_reply(*json::parse_strict(R"({"status":202})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "");
  EXPECT_FALSE(r->content_type);
  // 70000 doesn't fit into 16 bits and is refused rather than wrapped to 4464.
  EXPECT_EQ(read_reply(*json::parse_strict(R"({"status":70000})")).error(),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(read_reply(*json::parse_strict(R"({"body":"x"})")).error(), "missing field `status`");
  // Array form goes by position: status, content type, body.
  EXPECT_EQ(read_reply(*json::parse_strict(R"([200,null,"b"])"))->body, "b");
  EXPECT_FALSE(read_reply(*json::parse_strict(R"({"status":1,"status":2})")));
  // A null field reads like an absent one.
  EXPECT_EQ(read_pair_answer(*json::parse_strict(R"({"approve":true,"scopes":null,"name":"x"})"))->name, "x");
  EXPECT_EQ(read_pair_answer(*json::parse_strict(R"({})")).error(), "missing field `approve`");
  EXPECT_EQ(error_response(400, "ä").body, R"({"error":"ä"})");
}

}  // namespace
}  // namespace tolvenar::api
