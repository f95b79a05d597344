/*
 * Checks the log through the file it leaves behind: the form of a line, redaction, trimming,
 * recovery from invalid text, and parallel writers.
 */
#include "auth/log.h"

#include <gtest/gtest.h>

#include <thread>

#include "auth/test_util.h"

namespace tolvenar::auth {
namespace {

TEST(AuthLog, LineFormRedactionAndLimit) {
  testing::TempDir d;
  auto dir = d.path / "missing" / "data";
  auth_log(dir, "token", "a\nb " + std::string(39, 'x') + " " + std::string(40, 'y'));
  std::string text = testing::read_text(dir / "auth.log");
  // The timestamp takes 20 bytes. The 39-letter word stays, while the 40-letter one becomes the
  // marker, 5 bytes as its ellipsis takes three in UTF-8.
  ASSERT_EQ(text.size(), 20u + std::string(" [token] a b ").size() + 39 + 1 + 5 + 1) << text;
  EXPECT_EQ(text.substr(20), " [token] a b " + std::string(39, 'x') + " [\u2026]\n");

  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "old " + std::to_string(i) + "\r\n";
  testing::write_text(dir / "auth.log", lines);
  auth_log(dir, "login", "neu");
  text = testing::read_text(dir / "auth.log");
  // The new entry makes 201 lines, so "old 0" drops out.
  EXPECT_TRUE(text.starts_with("old 1\nold 2\n")) << text.substr(0, 20);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("Z [login] neu\n"));

  testing::write_text(dir / "auth.log", "bad \xff\n");
  auth_log(dir, "x", "y");
  text = testing::read_text(dir / "auth.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(AuthLog, ConcurrentCallsKeepEveryLine) {
  testing::TempDir d;
  {
    // Leaving the block joins the threads, so the file is read only after all 80 calls have ended.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 8; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) auth_log(d.path, "token", "w" + std::to_string(t));
      });
  }
  std::string text = testing::read_text(d.path / "auth.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 80);
}

}  // namespace
}  // namespace tolvenar::auth
