/*
 * Sends JSON command lines to a headless app and compares the answer text, which starts with "ok"
 * or "err". The fixture lays out a small folder tree and puts a recorder in as the app's emitter,
 * so the tests can check events as well as answers. Tests that need content register the tree as a
 * root first and wait for its scan, because the index fills in the background. A second fixture
 * swaps in watchers that stay silent, which leaves a rescan as the only way to find a new file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "index/file_index.h"
#include "lib/invoke.h"
#include "lib/setup.h"
#include "lib/test_app.h"
#include "platform/notify/fake_notify.h"
#include "watch/watch.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;

// Keeps each event with its payload in the order of arrival. Events can come from scan threads, so
// emit takes the lock, and a test that reads the list has to hold mu itself.
class Recorder : public Emitter {
 public:
  bool emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), std::move(payload));
    return true;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

class IndexCommands : public testing::HeadlessAppTest {
 protected:
  // The recorder comes from a member initializer, so it already exists when this hook runs.
  void before_setup() override { app_.emitter = recorder_; }
  void SetUp() override {
    HeadlessAppTest::SetUp();
    // The expected numbers below follow from this list: 4 files and 1 folder in the status, 2
    // entries directly in the root, 3 in Projekt, and size 1 for each file because of the single
    // "x".
    for (auto rel : {"Projekt/Bericht 2024.pdf", "Projekt/plan10.dwg", "Projekt/Plan2.dwg", "notes.txt"}) {
      // For notes.txt the parent is the root folder itself, which is created the same way.
      fs::create_directories((root() / rel).parent_path());
      std::ofstream(root() / rel) << "x";
    }
  }
  void TearDown() override {
    // Lets running scans finish before the base class takes the app down, so that none still works
    // on the index or the test folder.
    app_.states.get<index::FileIndex>()->wait_scans();
    HeadlessAppTest::TearDown();
  }
  fs::path root() const { return dir_ / "root"; }
  // A failed ASSERT in here leaves only this function, not the test that called it. Searching with
  // rfind from position 0 is a prefix test, so the rest of the answer is not compared.
  void register_root() {
    std::string r = call(R"({"name":"files_set_roots","body":{"roots":[{"id":"root:company","path":")" +
                         root().string() + R"("}]}})");
    ASSERT_EQ(r.rfind("ok [{\"id\":\"root:company\"", 0), 0u) << r;
    // The command can answer while the scan still runs; without this wait the counts would depend
    // on timing.
    app_.states.get<index::FileIndex>()->wait_scans();
  }

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

// An unknown root is not an error: the status is an empty list, the stats hold one null per
// requested path, and the listing is null.
TEST_F(IndexCommands, BeforeAnyRoot) {
  EXPECT_EQ(call(R"({"name":"files_index_status"})"), "ok []");
  EXPECT_EQ(call(R"({"name":"files_index_stats","body":{"rootId":"x","rels":["a","b","c"]}})"),
            "ok [null,null,null]");
  EXPECT_EQ(call(R"({"name":"files_index_list","body":{"rootId":"x"}})"), "ok null");
}

TEST_F(IndexCommands, AnswersAfterRegistration) {
  register_root();
  std::string status = call(R"({"name":"files_index_status"})");
  EXPECT_EQ(status, "ok [{\"rootId\":\"root:company\",\"path\":\"" + root().string() +
                        "\",\"ready\":true,\"building\":false,\"files\":4,\"folders\":1,\"generation\":2}]");
  // Only the start of each answer is given, which leaves out the modification times and search
  // durations that change from run to run. The lower-case path finds Projekt/Plan2.dwg and comes
  // back in the spelling on disk. A page limit of 2 still reports a total of 3, whereas a search
  // limit of 0 reports 0 although two files match. The last case gives the scope as an array, read
  // by position, and finds no folder matching "plan".
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"files_index_stat","body":{"rootId":"root:company","rel":"projekt/plan2.dwg"}})",
       R"(ok {"rootId":"root:company","rel":"Projekt/Plan2.dwg","name":"Plan2.dwg","kind":"file","size":1,)"},
      {R"({"name":"files_index_stat","body":{"rootId":"root:company","rel":""}})",
       R"(ok {"rootId":"root:company","rel":"","name":"","kind":"folder","size":0,"mtimeMs":0,"count":2})"},
      {R"({"name":"files_index_list","body":{"rootId":"root:company","rel":"Projekt","limit":2}})",
       R"(ok {"total":3,"offset":0,"generation":2,"items":[{"rootId":"root:company","rel":"Projekt/Bericht 2024.pdf")"},
      {R"({"name":"files_index_search","body":{"query":"plan","scope":{"kind":"file","rootId":null}}})",
       R"(ok {"total":2,"items":[{"rootId":"root:company","rel":"Projekt/Plan2.dwg")"},
      {R"({"name":"files_index_search","body":{"query":"plan","limit":0}})",
       R"(ok {"total":0,"items":[],"micros":0})"},
      {R"({"name":"files_index_search","body":{"query":"plan","scope":[[],"root:company",null,"folder"]}})",
       R"(ok {"total":0,"items":[],"micros":)"},
  };
  for (const auto& [line, prefix] : cases) {
    std::string got = call(line);
    EXPECT_EQ(got.substr(0, prefix.size()), prefix) << line << "\n" << got;
  }
  std::lock_guard lock(recorder_->mu);
  // Has to be an ASSERT, because calling back() on an empty vector is undefined.
  ASSERT_FALSE(recorder_->events.empty());
  // Payloads are JSON text, so the quotes around the root id belong to the expected string.
  EXPECT_EQ(recorder_->events.back(),
            (std::pair<std::string, std::string>{"files-index", "\"root:company\""}));
}

// Watchers whose notifiers report nothing, so only a rescan can find a new file: on a busy
// machine the real watcher takes it in before the rescan (at background priority) comes.
class IndexCommandsUnwatched : public IndexCommands {
 protected:
  void before_setup() override {
    // The base version still has to run, or the recorder would not be set and the event check
    // would find nothing.
    IndexCommands::before_setup();
    watch::WatchOptions o;
    o.notifiers = std::make_shared<platform::notify::FakeNotifiers>();
    app_.states.put(std::make_shared<watch::Watchers>(o));
  }
};

TEST_F(IndexCommandsUnwatched, RescanAfterAScopeChangeReportsAddedFiles) {
  register_root();
  // Each try uses a new file and flips the scope to force another rescan, between folders that
  // do not exist: a folder coming back into the scope would count as added.
  std::string found;
  // At most three tries; the loop ends with the first one whose file was reported.
  for (int attempt = 0; attempt < 3 && found.empty(); ++attempt) {
    const std::string name = "neu" + std::to_string(attempt) + ".txt";
    std::ofstream(root() / name) << "x";
    // The excluded name is Anderes, then Andere, then Anderes again, so each call differs from the
    // one before. The first differs too, as register_root sends no searchExclude.
    std::string r =
        call(R"({"name":"files_set_roots","body":{"roots":[{"id":"root:company","path":")" + root().string() +
             R"(","searchExclude":[")" + (attempt % 2 ? "Andere" : "Anderes") + R"("]}]}})");
    ASSERT_EQ(r.rfind("ok [", 0), 0u) << r;
    // The added files are known only when the rescan is through, so taking them earlier could give
    // an empty answer.
    app_.states.get<index::FileIndex>()->wait_scans();
    const std::string expected = R"({"rootId":"root:company","rels":[")" + name + R"("]})";
    std::string taken = call(R"({"name":"files_added_take"})");
    // An empty answer means this rescan did not report the file, and the next try starts with a
    // new name.
    if (taken == "ok []") continue;
    EXPECT_EQ(taken, "ok [" + expected + "]");
    found = expected;
  }
  ASSERT_FALSE(found.empty()) << "no rescan reported its new file";
  // Taking the list also empties it, so a second call has nothing left to give.
  EXPECT_EQ(call(R"({"name":"files_added_take"})"), "ok []");
  std::lock_guard lock(recorder_->mu);
  // Other events may come before or after, so the whole list is searched. The payload must equal
  // the record the command returned, without the list's brackets.
  bool added_event = false;
  for (const auto& [name, payload] : recorder_->events)
    added_event |= name == "files-added" && payload == found;
  EXPECT_TRUE(added_event);
}

// The folder changes while no root is registered and keeps its old name. If entries from the first
// registration survived, the total would still be 3 and not 1.
TEST_F(IndexCommands, RootRemovedAndRegisteredAgainListsWhatIsOnDisk) {
  register_root();
  const std::string list = R"({"name":"files_index_list","body":{"rootId":"root:company","rel":"Projekt"}})";
  ASSERT_EQ(call(list).rfind(R"(ok {"total":3,)", 0), 0u);
  // An empty list of roots takes the registered one away, which the empty answer confirms.
  ASSERT_EQ(call(R"({"name":"files_set_roots","body":{"roots":[]}})"), "ok []");
  fs::remove_all(root() / "Projekt");
  fs::create_directories(root() / "Projekt");
  std::ofstream(root() / "Projekt/neu.txt") << "x";
  register_root();
  std::string page = call(list);
  EXPECT_EQ(page.rfind(R"(ok {"total":1,)", 0), 0u) << page;
  EXPECT_NE(page.find(R"("rel":"Projekt/neu.txt")"), std::string::npos) << page;
}

TEST_F(IndexCommands, ArgumentErrors) {
  // No root is registered here: the arguments are refused before the index is asked, so the
  // made-up id "r" does not matter. Sort names are case-sensitive, a negative limit is refused and
  // not raised to 0, and a scope given as an array needs exactly 4 elements. Each text names the
  // argument and the command; the common start is added in the loop.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"files_index_list","body":{"rootId":"r","sort":"Size"}})",
       "`sort` for command `files_index_list`: unknown variant `Size`, expected one of `name`, `modified`, "
       "`size`, "
       "`type`"},
      {R"({"name":"files_index_list","body":{"rootId":"r","limit":-1}})",
       "`limit` for command `files_index_list`: invalid value: integer `-1`, expected u64"},
      {R"({"name":"files_index_list","body":{"rootId":"r","offset":1.5}})",
       "`offset` for command `files_index_list`: invalid type: floating point `1.5`, expected u64"},
      {R"({"name":"files_index_search","body":{}})",
       "`query` for command `files_index_search`: command files_index_search missing required key query"},
      {R"({"name":"files_index_search","body":{"query":"a","scope":{"roots":null}}})",
       "`scope` for command `files_index_search`: invalid type: null, expected a sequence"},
      {R"({"name":"files_index_search","body":{"query":"a","scope":7}})",
       "`scope` for command `files_index_search`: invalid type: integer `7`, expected struct SearchScope"},
      {R"({"name":"files_index_search","body":{"query":"a","scope":[[]]}})",
       "`scope` for command `files_index_search`: invalid length 1, expected struct SearchScope with 4 "
       "elements"},
      {R"({"name":"files_index_stat","body":{"rootId":"r"}})",
       "`rel` for command `files_index_stat`: command files_index_stat missing required key rel"},
      {R"({"name":"files_index_stats","body":{"rootId":"r","rels":"a"}})",
       "`rels` for command `files_index_stats`: invalid type: string \"a\", expected a sequence"},
  };
  for (auto [line, want] : cases) EXPECT_EQ(call(line), std::string("err invalid args ") + want) << line;
}

}  // namespace
}  // namespace tolvenar::lib
