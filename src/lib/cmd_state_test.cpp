// The state and key-value commands through the dispatcher, as the front end calls them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "applog/applog.h"

#include "lib/invoke.h"
#include "lib/setup.h"
#include "skarnel/common/json.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;

// The log folder is set once per process: give this test program one of its own, removed at exit,
// before any setup() would make it a test's data folder (which the test then deletes).
const fs::path* const kLogDir = [] {
  char tmpl[] = "/tmp/tv-liblog-XXXXXX";
  auto* dir = new fs::path(mkdtemp(tmpl));
  applog::applog_init(*dir);
  std::atexit([] { fs::remove_all(*kLogDir); });
  return dir;
}();

std::string hex(std::string_view bytes) {
  std::string out;
  skarnel::json::append_hex(out, bytes, bytes.size());
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

class StateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-statecmd-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::map<std::string, std::string> vars = {{"TOLVENAR_DATA_DIR", (dir_ / "data").string()},
                                               {"HOME", (dir_ / "home").string()}};
    SetupOptions options;
    options.env = [vars](const char* n) -> std::optional<std::string> {
      auto it = vars.find(n);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    ASSERT_TRUE(setup(app_, options));
    set_locale("de");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string call(const std::string& line) { return invoke_line(app_, line); }
  std::string raw(const std::string& line) {
    std::string answer = call(line);
    EXPECT_TRUE(answer.starts_with("raw ")) << answer;
    return unhex(answer.substr(4));
  }

  fs::path dir_;
  App app_;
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
  EXPECT_TRUE(raw(R"({"name":"state_load","body":{"gzip":true}})").starts_with("\x1f\x8b\x08"));
  const std::string journal = "{\"seq\":8,\"op\":\"c\"}\n{\"seq\":9}\n";
  EXPECT_EQ(raw(R"({"name":"state_journal"})"), journal);
  std::string kept = call(R"({"name":"state_keep","body":{"reason":"ab melden!","account":"anna"}})");
  EXPECT_TRUE(kept.starts_with("ok \"vorher-")) << kept;
  EXPECT_TRUE(kept.ends_with("-abmelden\"")) << kept;
  EXPECT_EQ(call(R"({"name":"state_save","body":[123,125]})"), "ok null");  // starting over
  EXPECT_EQ(call(R"({"name":"state_restore_kept","body":{"account":"anna"}})"), "ok true");
  EXPECT_EQ(raw(R"({"name":"state_load","body":{"gzip":null}})"), state);
  EXPECT_EQ(raw(R"({"name":"state_journal"})"), journal);
}

TEST_F(StateCommands, ErrorsAndTheKeyValueStore) {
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

}  // namespace
}  // namespace tolvenar::lib
