// The state and key-value commands through the dispatcher, as the front end calls them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "applog/applog.h"
#include "fsops/roots.h"

#include "lib/invoke.h"
#include "lib/setup.h"
#include "lib/test_app.h"
#include "skarnel/common/json.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;

// Drives the commands with one-line JSON calls and compares the text of the answers, which start
// with "ok ", "err " or "raw ". Binary bodies go in as hex and raw answers come back as hex, so
// the helpers here convert both ways. One fixture fixes the language, and a second one builds on
// it with a gate that makes file commands hang on demand. The tests rely on the order of their
// calls, since each call sees what earlier ones stored.
std::string hex(std::string_view bytes) {
  std::string out;
  skarnel::json::append_hex(out, bytes, bytes.size());
  return out;
}

// Takes two digits at a time: "7b7d" gives the pairs 7b and 7d, thus "{}". Empty input gives an
// empty string, and a single digit left at the end is ignored.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

class StateCommands : public testing::HeadlessAppTest {
 protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    // Some expected error texts are German, so the language is set after the base setup for each
    // test.
    set_locale("de");
  }
  // Cuts the four characters of "raw " and decodes the rest. The check is an EXPECT because
  // gtest's fatal assertions need a function that returns void.
  std::string raw(const std::string& line) {
    std::string answer = call(line);
    EXPECT_TRUE(answer.starts_with("raw ")) << answer;
    return unhex(answer.substr(4));
  }
};

TEST_F(StateCommands, DriverSequence) {
  const std::string state = R"({"seq":7,"projekte":["P1"]})";
  EXPECT_EQ(
      call(R"({"name":"state_append","bodyHex":")" + hex("{\"seq\":7}\n{\"seq\":8,\"op\":\"c\"}") + "\"}"),
      "ok null");
  EXPECT_EQ(
      call(R"({"name":"state_save","bodyHex":")" + hex(state) + R"(","headers":{"X-Tolvenar-Seq":"+7"}})"),
      "ok null");
  EXPECT_EQ(call(R"({"name":"state_append","body":{"text":"{\"seq\":9}"}})"), "ok null");
  // 1f 8b marks gzip data and 08 its deflate method, so this shows that the answer is compressed
  // without depending on the exact bytes.
  EXPECT_TRUE(raw(R"({"name":"state_load","body":{"gzip":true}})").starts_with("\x1f\x8b\x08"));
  const std::string journal = "{\"seq\":8,\"op\":\"c\"}\n{\"seq\":9}\n";
  EXPECT_EQ(raw(R"({"name":"state_journal"})"), journal);
  std::string kept = call(R"({"name":"state_keep","body":{"reason":"ab melden!","account":"anna"}})");
  EXPECT_TRUE(kept.starts_with("ok \"vorher-")) << kept;
  // The reason "ab melden!" ends up in the name as "abmelden", without the space and the
  // exclamation mark.
  EXPECT_TRUE(kept.ends_with("-abmelden\"")) << kept;
  // The numbers 123 and 125 are the bytes of "{}", so this also covers a body sent as a list of
  // bytes. The restore that follows has to bring back both the state and its journal.
  EXPECT_EQ(call(R"({"name":"state_save","body":[123,125]})"), "ok null");  // starting over
  EXPECT_EQ(call(R"({"name":"state_restore_kept","body":{"account":"anna"}})"), "ok true");
  EXPECT_EQ(raw(R"({"name":"state_load","body":{"gzip":null}})"), state);
  EXPECT_EQ(raw(R"({"name":"state_journal"})"), journal);
}

TEST_F(StateCommands, ErrorsAndTheKeyValueStore) {
  // The cases run in this order against one app. The first durable_all sees an empty store, the
  // second sees the puts between them: the empty key is listed, the one put with null is not.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"state_save","body":5})", "err Zustand als Rohdaten erwartet."},
      {R"({"name":"state_save","body":{"text":"[]"}})", "err state is not a JSON object"},
      {R"({"name":"state_append","body":{"text":"{}"}})", "err journal line without seq"},
      {R"({"name":"state_load"})", "raw "},
      {R"({"name":"state_kept","body":{"account":"x"}})", "ok null"},
      {R"({"name":"state_restore_kept","body":{"account":"x"}})", "ok false"},
      {R"({"name":"state_keep","body":{"reason":"r"}})", "ok null"},
      {R"({"name":"state_forget","body":{"account":"x"}})", "ok 0"},
      {R"({"name":"durable_all"})", "ok {}"},
      {R"({"name":"durable_put","body":{"key":"a/b","value":"x"}})", "ok null"},
      {R"({"name":"durable_put","body":{"key":"","value":""}})", "ok null"},
      {R"({"name":"durable_put","body":{"key":"gone","value":null}})", "ok null"},
      {R"({"name":"durable_all"})", R"(ok {"":"","a/b":"x"})"},
      {R"({"name":"app_log","body":{"lines":[["error","[fe] b"],{"level":"WARN","msg":"[fe] a"}]}})",
       "ok null"},
      {R"({"name":"app_log","body":{"lines":["x"]}})",
       "err invalid args `lines` for command `app_log`: invalid type: string \"x\", expected struct LogLine"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(call(line), want) << line;
}

// File commands whose disk calls hang (a network folder that stopped answering): a gate in the
// roots' path resolution, which every file command passes first.
class HungFiles : public StateCommands {
 protected:
  void before_setup() override {
    // These roots wait at the gate before each path is resolved and then resolve it in the real
    // way, so a held call is only delayed and still gives its true answer.
    app_.states.put(std::make_shared<fsops::Roots>(fsops::kNativeRules, [this](const std::string& p) {
      std::unique_lock lock(mu_);
      // The condition is tested again after each wake-up, so a spurious one lets nobody through,
      // and an open gate is passed without waiting.
      cv_.wait(lock, [&] { return open_; });
      return fsops::resolve_real_path(p);
    }));
  }
  void TearDown() override {
    // The gate must open before the joins, or they would wait forever for callers held at it. The
    // base teardown comes last because the callers still use the app.
    release();
    for (auto& t : callers_) t.join();
    StateCommands::TearDown();
  }
  void hold() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    // Notified after the lock is dropped, so the woken threads can take it at once. All are woken,
    // as many callers may be waiting.
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // Open at first, so that setup and the setting of the roots get through.
  bool open_ = true;
  std::vector<std::thread> callers_;
  std::vector<std::string> answers_;
};

TEST_F(HungFiles, StateAppendAnswersWhileFileCommandsHang) {
  const std::string root = (dir_ / "root").string();
  fs::create_directories(root);
  ASSERT_TRUE(call(R"({"name":"files_set_roots","body":{"roots":[{"id":"r","path":")" + root + R"("}]}})")
                  .starts_with("ok ["));
  hold();
  // Two calls more than two per core: 8 cores give 18. With one core, or 0 when the number is
  // unknown, the floor of 2 gives 6.
  const size_t hung = 2 * std::max(2u, std::thread::hardware_concurrency()) + 2;
  // Sized before the threads start, so each writes only its own element and the vector never moves
  // beneath them.
  answers_.resize(hung);
  for (size_t i = 0; i < hung; ++i)
    callers_.emplace_back([this, i, root] {
      answers_[i] = call(R"({"name":"files_read","body":{"path":")" + root + R"(/a.txt"}})");
    });
  // Runs in a thread of its own, so the wait below can time out and the test can fail without
  // hanging.
  auto appended = std::async(std::launch::async, [this] {
    return call(R"({"name":"state_append","body":{"text":"{\"seq\":1}"}})");
  });
  bool answered = appended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Opened before the assertion: a failed ASSERT leaves the test, and the future's destructor then
  // waits for the append to end, which a closed gate might prevent.
  release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(appended.get(), "ok null");
  for (auto& t : callers_) t.join();
  // The threads are already joined. Without clearing, TearDown would join them a second time,
  // which throws.
  callers_.clear();
  for (const auto& a : answers_) EXPECT_TRUE(a.starts_with("err ")) << a;  // no such file
}

}  // namespace
}  // namespace tolvenar::lib
