/*
 * Checks the mapping between keys and file names, then runs the store against real files in a
 * temporary folder. Each store test makes its own folder first and the store second, so the value
 * folder does not exist until the first put.
 */
#include "durable/durable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

namespace tolvenar::durable {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tv-durable-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

void spit(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(DurableNames, HexOfTheKeyBytes) {
  EXPECT_EQ(durable_file_name("ab"), "6162.v");
  EXPECT_EQ(durable_file_name(""), ".v");
  EXPECT_EQ(durable_file_name("\u00e4/"), "c3a42f.v");
  // Several names get past the early checks on purpose: "ff.v" is valid hex, but the byte FF
  // cannot occur in UTF-8, and the two umlauts take four bytes, so that name has an even length
  // and fails only at the hex digits.
  struct Case {
    std::string_view name;
    std::optional<std::string> key;
  } cases[] = {
      {"6162.v", "ab"},
      {"6A6B.v", "jk"},
      {".v", ""},
      {"616.v", std::nullopt},
      {"6g.v", std::nullopt},
      {"6162.w", std::nullopt},
      {"v", std::nullopt},
      {"ff.v", std::nullopt},
      {"\u00e4\u00e4.v", std::nullopt},
      {".6162.v.0123456789abcdef.tolvenar-part", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(durable_key_from_file_name(c.name), c.key) << c.name;
}

TEST(DurableStore, PutReadRemove) {
  TempDir tmp;
  DurableStore store(tmp.path);
  EXPECT_TRUE(durable_all(store).empty());  // no folder yet
  EXPECT_EQ(durable_all_json(durable_all(store)), "{}");
  const std::string odd_key = "a/b: c \u00e4\U0001F600";
  ASSERT_TRUE(durable_put(store, odd_key, "wert"));
  ASSERT_TRUE(durable_put(store, "", "leer-key"));
  // An empty string is a value and keeps its file, while nullopt below removes the file and also
  // succeeds for a key that was never stored.
  ASSERT_TRUE(durable_put(store, "empty", ""));
  ASSERT_TRUE(durable_put(store, "gone", "x"));
  ASSERT_TRUE(durable_put(store, "gone", std::nullopt));
  ASSERT_TRUE(durable_put(store, "never", std::nullopt));
  auto all = durable_all(store);
  EXPECT_EQ(all, (std::map<std::string, std::string>{{odd_key, "wert"}, {"", "leer-key"}, {"empty", ""}}));
  EXPECT_TRUE(fs::exists(store.dir / ".v"));
  EXPECT_EQ(durable_all_json({{"k", "v\"1"}}), "{\"k\":\"v\\\"1\"}");
}

TEST(DurableStore, SkipsWhatIsNoValueFile) {
  TempDir tmp;
  DurableStore store(tmp.path);
  ASSERT_TRUE(durable_put(store, "ok", "1"));
  spit(store.dir / "616.v", "odd");
  spit(store.dir / "zz.v", "not hex");
  spit(store.dir / "ff.v", "key not utf-8");
  spit(store.dir / "6263.v", "value \xff not utf-8");
  spit(store.dir / ".6f6b.v.0123456789abcdef.tolvenar-part", "left over");
  // The name decodes to the key "ef", so only the regular-file check keeps this directory out.
  fs::create_directory(store.dir / "6566.v");
  spit(store.dir / "4142.v", "upper");  // written by other means with capitals
  auto all = durable_all(store);
  EXPECT_EQ(all, (std::map<std::string, std::string>{{"ok", "1"}, {"AB", "upper"}}));
}

TEST(DurableStore, TooLongKeyFailsWithTheSystemError) {
  TempDir tmp;
  DurableStore store(tmp.path);
  // 200 key bytes become 400 hex digits plus ".v", 402 characters, which is over the 255-byte name
  // limit of common Linux file systems.
  auto r = durable_put(store, std::string(200, 'k'), "v");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

TEST(DurableStore, ConcurrentPutsOfOneKeyLeaveOneWholeValue) {
  TempDir tmp;
  DurableStore store(tmp.path);
  const std::string a(100000, 'a'), b(100000, 'b');
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is shared by
    // reference and outlives the joins below. The parity of t + i makes two threads write a while
    // the other two write b in the same round.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        if (!durable_put(store, "k", (t + i) % 2 ? a : b)) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto all = durable_all(store);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all["k"] == a || all["k"] == b);
  size_t files = 0;
  for (auto& e : fs::directory_iterator(store.dir)) ++files, (void)e;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace tolvenar::durable
