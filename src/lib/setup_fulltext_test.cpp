// The content index as set up for the app: the file index's changes wake its thread, and every
// commit reaches the page as "files-fulltext".
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "fulltext/fulltext.h"
#include "index/file_index.h"
#include "lib/test_app.h"

namespace tolvenar::lib {
namespace {

class Events : public Emitter {
 public:
  bool emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu);
    if (event == "files-fulltext") fulltext.push_back(std::move(payload));
    return true;
  }
  std::mutex mu;
  std::vector<std::string> fulltext;  // guarded by mu
};

class ContentApp : public testing::HeadlessAppTest {
 protected:
  void before_setup() override { app_.emitter = events_; }
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

TEST_F(ContentApp, AFileIndexChangeRunsAPassAndCommitsAreAnnounced) {
  std::filesystem::create_directories(dir_ / "root");
  std::ofstream(dir_ / "root" / "a.txt") << "Haus am See";
  std::string r = call(R"({"name":"files_set_roots","body":{"roots":[{"id":"r","path":")" +
                       (dir_ / "root").string() + R"("}]}})");
  ASSERT_EQ(r.rfind("ok [", 0), 0u) << r;
  auto content = app_.states.get<fulltext::Fulltext>();
  ASSERT_TRUE(content);
  // Nothing but the file index's change wakes the thread here; its pass follows the settle.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  fulltext::FulltextStatus st;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    st = content->status();
  } while ((st.running || (st.documents == 0 && !st.error)) && std::chrono::steady_clock::now() < end);
  ASSERT_TRUE(st.documents == 1 || st.error) << "no pass ran";
  if (!st.error) {
    std::lock_guard lock(events_->mu);
    ASSERT_FALSE(events_->fulltext.empty());
    EXPECT_EQ(events_->fulltext[0], "null");
  }
}

}  // namespace
}  // namespace tolvenar::lib
