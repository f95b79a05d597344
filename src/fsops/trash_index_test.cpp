#include "fsops/trash_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/fs/testing.h"

namespace tolvenar::fsops {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using platform::fs::testing::put;
using platform::fs::testing::slurp;
using platform::fs::testing::TempDir;

class TrashClock : public Clock {
 public:
  int64_t now_unix_ms() const override { return wall; }
  std::chrono::steady_clock::time_point steady_now() const override { return steady; }
  int64_t wall = 1700000000123;
  std::chrono::steady_clock::time_point steady{};
};

struct Logged {
  std::vector<std::string> lines;
  LogFn fn() {
    return [this](std::string_view level, std::string_view msg) {
      lines.push_back(fmt::format("{} {}", level, msg));
    };
  }
};

constexpr std::string_view kOne = R"({"t1":{"path":"/r/a","members":["m1","m2"],"at":5}})";

TEST(TrashIndexFile, LoadTable) {
  struct Case {
    std::string_view text;
    size_t entries;
    bool set_aside;  // with the entries still readable in it
  } cases[] = {
      {kOne, 1, false},
      {R"({})", 0, false},
      {R"({"a":{"path":"/x","members":[],"at":1,"extra":true},"b":{"path":"/y","members":[],"at":0}} )", 2, false},
      {R"([])", 0, true},
      {R"({)", 0, true},
      {R"({"a":{"path":"/x","members":[]}})", 0, true},
      {R"({"a":{"path":"/x","members":[],"at":-1}})", 0, true},
      {R"({"a":{"path":"/x","members":[],"at":1.5}})", 0, true},
      {R"({"a":{"path":"/x","members":[],"at":1,"at":2}})", 0, true},
      {R"({"a":{"path":"/x","members":[],"at":1},"a":{"path":"/y","members":[],"at":2}})", 1, true},
      {R"({"a":{"path":"/x","members":[1],"at":1}})", 0, true},
      {R"({} x)", 0, true},
      {"", 0, true},
      // damaged: what is whole on its own is kept
      {R"({"a":{"path":"/x","members":[],"at":1},"b":{"path":"/y","mem)", 1, true},
      {R"({"a":{"path":"/x","members":[],"at":1},"b":{"path":"/y,"members":[],"at":2},"c":{"path":"/z","members":["q"],"at":3}})",
       2, true},
      {R"({"a":{"path":"/x","members":[],"at":1},)" "\0\0\0\0" R"("c":{"path":"/z","members":[],"at":3}})"sv, 2, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.path / "trash-index.json";
    put(file, c.text);
    TrashClock clock;
    Logged log;
    auto index = TrashIndex::load(file, log.fn(), clock);
    EXPECT_EQ(index->entries().size(), c.entries) << c.text;
    // the file holds what the index starts with, or nothing at all
    EXPECT_EQ(fs::exists(file), !c.set_aside || c.entries > 0) << c.text;
    if (fs::exists(file)) EXPECT_EQ(parse_trash_index(slurp(file))->size(), c.entries) << c.text;
    if (c.set_aside) {
      EXPECT_EQ(slurp(dir.path / "trash-index.json.defekt-1700000000123"), c.text);
      const std::string saved = c.entries ? fmt::format(", gerettet: {}", c.entries) : "";
      EXPECT_EQ(log.lines, std::vector<std::string>{"warn [ablage] Papierkorb-Index unlesbar, beiseitegelegt: "
                                                    "trash-index.json.defekt-1700000000123" + saved})
          << c.text;
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

// A big index cut short or hit by a damaged byte or a zeroed page keeps every entry that lies
// wholly outside the damage.
TEST(TrashIndexFile, ADamagedIndexKeepsWhatLiesOutsideTheDamage) {
  TrashMap map;
  for (int i = 0; i < 161; ++i)
    map.emplace(fmt::format("id{:03}", i), TrashEntry{fmt::format("/r/f {}.txt", i), {"m1", "m\"2"}, 1000u + i});
  const std::string text = *serialize_trash_index(map);
  const size_t per = text.size() / 161 + 1;  // an entry's length, at most
  auto zeroed = [&](size_t at, size_t n) { return text.substr(0, at) + std::string(n, '\0') + text.substr(at + n); };
  auto flipped = [&](size_t at) {
    std::string t = text;
    t[at] ^= 0x20;
    return t;
  };
  struct Case {
    std::string name, damaged;
    size_t at_least;
  } cases[] = {
      {"cut to 2/3", text.substr(0, text.size() * 2 / 3), 161 * 2 / 3 - 1},
      {"byte at the start", flipped(1), 160},
      {"byte in the middle", flipped(text.size() / 2), 160},
      {"byte at the end", flipped(text.size() - 2), 160},
      {"quote in the middle", [&] {
         std::string t = text;
         t[t.find("\"/r/f 80.txt") + 1] = '"';
         return t;
       }(), 159},
      {"zeroed page", zeroed(text.size() / 3, 4096 < text.size() / 3 ? 4096 : text.size() / 3),
       161 - (4096 / per + 2)},
  };
  for (const auto& c : cases) {
    size_t same = 0;  // a damaged id may be read as another one
    for (const auto& [id, e] : salvage_trash_index(c.damaged))
      if (auto it = map.find(id); it != map.end() && it->second.path == e.path && it->second.members == e.members &&
                                  it->second.at == e.at)
        ++same;
    EXPECT_GE(same, c.at_least) << c.name;
  }
}

TEST(TrashIndexFile, MissingIsSilentAndALinkLoopIsSetAside) {
  TempDir dir;
  Logged log;
  TrashClock clock;
  auto index = TrashIndex::load(dir.path / "trash-index.json", log.fn(), clock);
  EXPECT_TRUE(index->entries().empty());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(fs::is_empty(dir.path));

  // Unreadable though present (permission bits prove nothing to root): a link to itself.
  fs::create_symlink("trash-index.json", dir.path / "trash-index.json");
  index = TrashIndex::load(dir.path / "trash-index.json", log.fn(), clock);
  EXPECT_TRUE(index->entries().empty());
  EXPECT_TRUE(fs::is_symlink(dir.path / "trash-index.json.defekt-1700000000123"));
  ASSERT_EQ(log.lines.size(), 1u);
  // The next save writes a valid file in its place.
  index->insert("x", TrashEntry{"/r/x", {}, 7});
  EXPECT_EQ(slurp(dir.path / "trash-index.json"), R"({"x":{"path":"/r/x","members":[],"at":7}})");
}

TEST(TrashIndexFile, InsertReplacesRemoveSavesOnlyWhenFound) {
  TempDir dir;
  const fs::path file = dir.path / "trash-index.json";
  put(file, kOne);
  auto index = TrashIndex::load(file);
  ASSERT_EQ(index->lookup("t1")->members, (std::vector<std::string>{"m1", "m2"}));
  index->insert("t2", TrashEntry{"/r/b", {}, 1});
  index->insert("t2", TrashEntry{"/r/c ä", {"x"}, 2});
  EXPECT_EQ(slurp(file), R"({"t1":{"path":"/r/a","members":["m1","m2"],"at":5},)"
                         R"("t2":{"path":"/r/c ä","members":["x"],"at":2}})");
  EXPECT_FALSE(index->insert_if_absent("t2", TrashEntry{"/other", {}, 3}));
  EXPECT_EQ(index->lookup("t2")->path, "/r/c ä");

  fs::remove(file);
  EXPECT_FALSE(index->remove("nope"));
  EXPECT_FALSE(fs::exists(file));  // nothing removed, nothing written
  EXPECT_EQ(index->remove("t1")->path, "/r/a");
  EXPECT_EQ(slurp(file), R"({"t2":{"path":"/r/c ä","members":["x"],"at":2}})");
  EXPECT_EQ(TrashIndex::load(file)->entries().size(), 1u);
  // A path that is not UTF-8 cannot be written: the file keeps its last good state.
  index->insert("bad", TrashEntry{"/r/\xff", {}, 1});
  EXPECT_EQ(index->entries().size(), 2u);
  EXPECT_EQ(slurp(file), R"({"t2":{"path":"/r/c ä","members":["x"],"at":2}})");
}

TEST(TrashIndexFile, BatchesSaveAtIntervalsAndAtTheEnd) {
  TempDir dir;
  const fs::path file = dir.path / "trash-index.json";
  TrashClock clock;
  auto index = TrashIndex::load(file, {}, clock);
  {
    TrashBatch outer(*index);
    index->insert("a", TrashEntry{"/a", {}, 1});
    EXPECT_FALSE(fs::exists(file));
    clock.steady += TrashIndex::kBatchSaveInterval;
    index->insert("b", TrashEntry{"/b", {}, 1});
    EXPECT_EQ(TrashIndex::load(file)->entries().size(), 2u);
    {
      TrashBatch inner(*index);
      index->insert("c", TrashEntry{"/c", {}, 1});
    }
    EXPECT_EQ(parse_trash_index(slurp(file))->size(), 2u);  // the outer batch is still open
    EXPECT_NE(slurp(index->journal()).find(R"({"put":"c","entry":{"path":"/c","members":[],"at":1}})"),
              std::string::npos);
  }
  EXPECT_EQ(TrashIndex::load(file)->entries().size(), 3u);
  EXPECT_EQ(slurp(index->journal()), "");  // folded into the file
}

// A crash right after the move into the trash: the expected entry is there on the next start.
TEST(TrashIndexFile, AnExpectedEntryOutlivesACrashUnlessSettled) {
  for (bool moved : {true, false}) {
    TempDir dir;
    const fs::path file = dir.path / "trash-index.json";
    TrashClock clock;
    auto index = TrashIndex::load(file, {}, clock);
    index->insert("old", TrashEntry{"/old", {}, 1});
    index->begin_batch();
    index->expect("n", TrashEntry{"/n", {}, 2});
    index->expect("old", TrashEntry{"/old2", {}, 3});
    if (!moved) {
      index->settle("n");
      index->settle("old");
    }
    EXPECT_EQ(index->entries().size(), 1u);  // the map itself is untouched
    auto after = TrashIndex::load(file);     // the batch never ended: a crash
    EXPECT_EQ(after->entries().size(), moved ? 2u : 1u) << moved;
    EXPECT_EQ(after->lookup("old")->path, moved ? "/old2" : "/old") << moved;
  }
}

// A crash between the note and the move: the item is still in place, so its entry goes (and an
// id it replaced gets its old entry back); an item that left keeps the noted entry.
TEST(TrashIndexFile, AnExpectedEntryWhoseItemIsStillInPlaceIsDropped) {
  TempDir dir;
  const fs::path file = dir.path / "trash-index.json";
  const std::string here = (dir.path / "noch-da.txt").string(), gone = (dir.path / "weg.txt").string();
  put(here, "x");
  {
    auto index = TrashIndex::load(file);
    index->insert("old", TrashEntry{"/old", {}, 1});
    index->begin_batch();
    index->expect("n", TrashEntry{here, {}, 2});
    index->expect("old", TrashEntry{here, {}, 3});
    index->expect("m", TrashEntry{gone, {}, 4});
  }
  auto after = TrashIndex::load(file);
  std::vector<std::string> ids;
  for (const auto& [id, e] : after->entries()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m", "old"}));
  EXPECT_EQ(after->lookup("old")->path, "/old");
  EXPECT_EQ(parse_trash_index(slurp(file))->size(), 2u);
}

TEST(TrashIndexFile, TheJournalIsReplayedAndATornLastLineDropped) {
  const std::string put_b = R"({"put":"b","entry":{"path":"/b","members":[],"at":2,"file":"b.2"}})";
  struct Case {
    std::string journal;
    std::vector<std::string> ids;
    bool set_aside;
  };
  const Case cases[] = {
      {"", {"t1"}, false},
      {put_b + "\n", {"b", "t1"}, false},
      {put_b + "\n" + R"({"del":"t1"})" + "\n", {"b"}, false},
      {put_b + "\n" + R"({"del":"t1")", {"b", "t1"}, true},  // cut in its middle
      {put_b.substr(0, 20), {"t1"}, true},
      {R"({"put":"x"})" "\n" + put_b + "\n", {"b", "t1"}, true},  // the lines after a bad one count
      {put_b + "\n" + R"({"del":"t1"x)" "\n" R"({"del":"b"})" "\n", {"t1"}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.path / "trash-index.json";
    put(file, kOne);
    put(dir.path / "trash-index.journal", c.journal);
    Logged log;
    TrashClock clock;
    auto index = TrashIndex::load(file, log.fn(), clock);
    std::vector<std::string> ids;
    for (const auto& [id, e] : index->entries()) ids.push_back(id);
    EXPECT_EQ(ids, c.ids) << c.journal;
    EXPECT_EQ(parse_trash_index(slurp(file))->size(), c.ids.size()) << c.journal;
    EXPECT_EQ(slurp(index->journal()), "");
    const fs::path aside = dir.path / "trash-index.journal.defekt-1700000000123";
    EXPECT_EQ(fs::exists(aside), c.set_aside) << c.journal;
    if (c.set_aside) {
      EXPECT_EQ(slurp(aside), c.journal);
      EXPECT_EQ(log.lines.size(), 1u);
    }
    if (c.ids.front() == "b") {
      EXPECT_EQ(index->lookup("b")->trashed_as, "b.2");
    }
  }
}

// A journal whose damaged lines cannot be kept aside stays as it is, and what follows starts on
// a line of its own.
TEST(TrashIndexFile, AJournalThatCannotBeKeptAsideIsLeftInPlace) {
  TempDir dir;
  const fs::path file = dir.path / "trash-index.json";
  put(file, kOne);
  const std::string journal = R"({"put":"x"})" "\n" R"({"del":"t1")";
  put(dir.path / "trash-index.journal", journal);
  // the name it would be kept under is taken by a folder
  fs::create_directories(dir.path / "trash-index.journal.defekt-1700000000123" / "x");
  TrashClock clock;
  auto index = TrashIndex::load(file, {}, clock);
  EXPECT_EQ(slurp(dir.path / "trash-index.journal"), journal);
  index->begin_batch();
  clock.steady += std::chrono::milliseconds(1);
  index->insert("n", TrashEntry{"/n", {}, 9});
  index->end_batch();
  index->remove("t1");
  EXPECT_TRUE(slurp(dir.path / "trash-index.journal").starts_with(journal + "\n{"));
  clock.wall += 1;
  auto again = TrashIndex::load(file, {}, clock);
  EXPECT_TRUE(again->lookup("n"));
  EXPECT_FALSE(again->lookup("t1"));
}

}  // namespace
}  // namespace tolvenar::fsops
