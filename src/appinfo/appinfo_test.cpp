/*
 * Checks the installation id, the info record, the test-fault switch and the added-files queue.
 * `TempDir` gives a test its own folder and removes it at the end, while `env_of` turns a map into
 * an environment function, so the variables of the real process do not influence the results.
 */
#include "appinfo/appinfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace tolvenar::appinfo {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // `mkdtemp` replaces the X characters in place, which needs a writable array instead of a
    // string literal.
    char tmpl[] = "/tmp/tv-appinfo-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

EnvFn env_of(std::map<std::string, std::string> vars) {
  // The map is captured by copy because the returned function outlives the parameter.
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The temporary stream is closed at the end of the statement, so the content is in the file before
// the next line of a test reads it.
void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(DeviceId, KeepsTrimmedIdReplacesBlankAndIsStable) {
  TempDir dir;
  put(dir.path / "device-id", "0123456789abcdef\n");
  EXPECT_EQ(device_id(dir.path), "0123456789abcdef");
  put(dir.path / "device-id", "  \n\n");
  std::string fresh = device_id(dir.path);
  EXPECT_EQ(fresh.size(), 16u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(device_id(dir.path), fresh);
  fs::remove(dir.path / "device-id");
  // Neither folder exists yet. The second call can return the same id only if storing the first
  // one created them.
  fs::path nested = dir.path / "a" / "b";
  std::string made = device_id(nested);
  EXPECT_EQ(device_id(nested), made);
}

TEST(AppInfoRecord, HostUserAndTestMode) {
  TempDir dir;
  auto info = app_info(dir.path, "1.2.3",
                       env_of({{"COMPUTERNAME", "  "}, {"HOSTNAME", "box"}, {"TOLVENAR_E2E", ""}}));
  // The blank COMPUTERNAME counts as set, so "box" is not consulted and the default name appears.
  EXPECT_EQ(info.host_name, "Computer");
  EXPECT_EQ(info.user_name, "");
  EXPECT_TRUE(info.e2e);
  auto other = app_info(dir.path, "1.2.3",
                        env_of({{"HOSTNAME", " box\n"}, {"USER", " me "}, {"LANG", "de_DE.UTF-8"}}));
  EXPECT_EQ(other.host_name, "box");
  EXPECT_EQ(other.user_name, " me ");
  EXPECT_FALSE(other.e2e);
  std::string out;
  skarnel::json::Writer w(out);
  write_json(w, other);
  EXPECT_EQ(
      out, fmt::format(
               R"({{"deviceId":"{}","hostName":"box","userName":" me ","platform":"linux","version":"1.2.3",)"
               R"("sep":"/","mobile":false,"e2e":false,"locales":["de-DE"]}})",
               other.device_id));
}

TEST(TestFault, OnlyExactOne) {
  // `nullopt` stands for a variable that is absent, which differs from one with an empty value.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true}, {"0", false}, {"true", false}, {"01", false}, {"1 ", false}, {std::nullopt, false}};
  for (const auto& [value, want] : cases) {
    std::map<std::string, std::string> vars;
    if (value) vars["TOLVENAR_TEST_FAULT"] = *value;
    EXPECT_EQ(app_test_fault(env_of(vars)), want) << value.value_or("<unset>");
  }
}

TEST(AddedFiles, TakeReturnsBatchesInOrderThenEmpty) {
  AddedFilesState state;
  state.append({"r", {"a.txt"}});
  state.append({"r", {"b.txt", "c.txt"}});
  auto taken = state.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].rels[1], "c.txt");
  // The first `take` emptied the list, so nothing is delivered twice.
  EXPECT_TRUE(state.take().empty());
}

}  // namespace
}  // namespace tolvenar::appinfo
