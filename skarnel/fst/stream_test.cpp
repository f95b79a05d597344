// Range streams, the union of streams and prefix ends.
#include <gtest/gtest.h>

#include <functional>

#include "skarnel/fst/fst.h"

namespace skarnel::fst {
namespace {

using Items = std::vector<std::pair<std::string, uint64_t>>;

// Builds a transducer from the items in memory and opens it, so each test states its keys and
// outputs in one literal.
FstReader open(const Items& items) {
  auto bytes = build_fst(items);
  EXPECT_TRUE(bytes.has_value());
  auto r = FstReader::open(std::move(*bytes));
  EXPECT_TRUE(r.has_value());
  return *r;
}

// Reads the stream to its end, copying each key into a string before the next call so that the
// result does not depend on how long an item stays valid. An error is recorded as a failure and
// also ends the loop, so a failing stream cannot make it spin.
Items drain(FstStream& s) {
  Items out;
  for (;;) {
    auto item = s.next();
    EXPECT_TRUE(item.has_value());
    if (!item || !*item) break;
    out.push_back({std::string((*item)->key.begin(), (*item)->key.end()), (*item)->output});
  }
  EXPECT_EQ(s.next().value(), std::nullopt);  // stays finished
  return out;
}

// The keys nest as prefixes, "a" in "ab" in "abc", so a bound can fall on a key that has longer
// keys below it. There "gt" must drop the key itself and still yield its extensions: "gt a" starts
// at "ab".
TEST(FstStream, Bounds) {
  const FstReader fst = open({{"a", 0}, {"ab", 1}, {"abc", 2}, {"b", 3}});
  using B = std::function<void(FstStreamBuilder&)>;
  struct Case {
    const char* name;
    B bounds;
    std::vector<std::string> keys;
  };
  // Some bounds are not keys. "gt abcd" runs one byte past "abc", so the next key is "b"; "ge 0"
  // lies below "a" and cuts nothing; "ge b le a" is a crossed range and must come out empty rather
  // than fail.
  const std::vector<Case> cases = {
      {"none", [](auto&) {}, {"a", "ab", "abc", "b"}},
      {"ge ab", [](auto& b) { b.ge("ab"); }, {"ab", "abc", "b"}},
      {"gt ab", [](auto& b) { b.gt("ab"); }, {"abc", "b"}},
      {"gt a", [](auto& b) { b.gt("a"); }, {"ab", "abc", "b"}},
      {"ge aa", [](auto& b) { b.ge("aa"); }, {"ab", "abc", "b"}},
      {"le ab", [](auto& b) { b.le("ab"); }, {"a", "ab"}},
      {"lt ab", [](auto& b) { b.lt("ab"); }, {"a"}},
      {"lt a", [](auto& b) { b.lt("a"); }, {}},
      {"ge b le a", [](auto& b) { b.ge("b").le("a"); }, {}},
      {"ge c", [](auto& b) { b.ge("c"); }, {}},
      {"gt b", [](auto& b) { b.gt("b"); }, {}},
      {"ge abc lt b", [](auto& b) { b.ge("abc").lt("b"); }, {"abc"}},
      {"ge 0", [](auto& b) { b.ge("0"); }, {"a", "ab", "abc", "b"}},
      {"gt abcd", [](auto& b) { b.gt("abcd"); }, {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FstStreamBuilder b = fst.range();
    c.bounds(b);
    auto s = b.into_stream();
    std::vector<std::string> keys;
    for (const auto& [k, v] : drain(*s)) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
  }
  // The table compares keys only, so this full pass checks the outputs too.
  auto all = fst.range().into_stream();
  EXPECT_EQ(drain(*all), (Items{{"a", 0}, {"ab", 1}, {"abc", 2}, {"b", 3}}));
}

// The empty key sorts before every other key and is a prefix of all of them. An empty bound must
// therefore still count as a bound: "lt" leaves nothing and "le" leaves just the empty key, while
// a range with no bound yields everything.
TEST(FstStream, EmptyKey) {
  const FstReader fst = open({{"", 9}, {"a", 0}, {"b", 3}});
  auto keys = [&](std::function<void(FstStreamBuilder&)> f) {
    FstStreamBuilder b = fst.range();
    f(b);
    auto s = b.into_stream();
    return drain(*s);
  };
  EXPECT_EQ(keys([](auto&) {}), (Items{{"", 9}, {"a", 0}, {"b", 3}}));
  EXPECT_EQ(keys([](auto& b) { b.gt(""); }), (Items{{"a", 0}, {"b", 3}}));
  EXPECT_EQ(keys([](auto& b) { b.ge(""); }), (Items{{"", 9}, {"a", 0}, {"b", 3}}));
  EXPECT_EQ(keys([](auto& b) { b.lt(""); }), Items{});
  EXPECT_EQ(keys([](auto& b) { b.le(""); }), (Items{{"", 9}}));

  // One empty key with output 0 must stay distinct from a transducer without keys: the first
  // yields one item, the second none.
  const FstReader only = open({{"", 0}});
  auto s = only.range().into_stream();
  EXPECT_EQ(drain(*s), (Items{{"", 0}}));
  const FstReader none = open({});
  auto s2 = none.range().into_stream();
  EXPECT_EQ(drain(*s2), Items{});
}

// Each output carries the position at which its stream was pushed. "c" is in all three streams
// with outputs 1, 0 and 7, and the expected list runs by output rather than by stream: {1, 0}, {0,
// 1}, {2, 7}.
TEST(FstStream, Union) {
  FstOpBuilder op;
  for (const Items& items : {Items{{"a", 5}, {"c", 1}}, Items{{"b", 2}, {"c", 0}}, Items{{"c", 7}}})
    op.push(open(items).range().into_stream());
  FstUnion u = op.union_();
  std::vector<std::pair<std::string, std::vector<IndexedOutput>>> got;
  for (;;) {
    auto item = u.next();
    ASSERT_TRUE(item.has_value());
    if (!*item) break;
    got.push_back({std::string((*item)->key.begin(), (*item)->key.end()),
                   {(*item)->outputs.begin(), (*item)->outputs.end()}});
  }
  using V = std::vector<IndexedOutput>;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<std::string, V>{"a", {{0, 5}}}));
  EXPECT_EQ(got[1], (std::pair<std::string, V>{"b", {{1, 2}}}));
  EXPECT_EQ(got[2], (std::pair<std::string, V>{"c", {{1, 0}, {0, 1}, {2, 7}}}));
  EXPECT_EQ(u.next().value(), std::nullopt);
  EXPECT_EQ(FstOpBuilder().union_().next().value(), std::nullopt);
}

// The broken stream first yields an empty key, which sorts before "a", so the union must return it
// first. The error comes with that stream's second item and must surface instead of the good
// stream's "a", since the failed stream might have held a smaller key.
TEST(FstStream, UnionPassesOnAStreamError) {
  struct Broken : KeyStream {
    int calls = 0;
    StreamResult next() override {
      if (calls++ == 0) return StreamItem{{}, 1};
      return std::unexpected(FstError::not_an_fst());
    }
  };
  FstOpBuilder op;
  op.push(std::make_unique<Broken>());
  op.push(open({{"a", 1}}).range().into_stream());
  FstUnion u = op.union_();
  auto first = u.next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_TRUE((*first)->key.empty());
  EXPECT_FALSE(u.next().has_value());
  EXPECT_FALSE(u.next().has_value());  // and keeps failing
}

TEST(FstStream, DamagedNodeFailsTheStream) {
  auto bytes = *build_fst(Items{{"ab", 1}, {"cb", 1}, {"d", 2}});
  auto root = *FstReader::open(bytes)->root();
  // Every node below the root becomes a Multi node too wide for the bytes under it.
  for (size_t i = 16; i < root.first; ++i) bytes[i] = 0x3F;
  auto bad = FstReader::open(bytes);
  ASSERT_TRUE(bad.has_value());
  auto s = bad->range().into_stream();
  auto item = s->next();
  EXPECT_FALSE(item.has_value());
  EXPECT_FALSE(s->next().has_value());
  EXPECT_FALSE(bad->get("ab").has_value());
}

// The end of a prefix is the smallest key above all keys that start with it: trailing 0xFF bytes
// are dropped and the last one left is raised, so 61 FF FF gives 62. With no byte left to raise
// there is no upper end.
TEST(FstStream, PrefixEnd) {
  using V = std::vector<uint8_t>;
  EXPECT_EQ(prefix_end(V{'a', 'b'}), (V{'a', 'c'}));
  EXPECT_EQ(prefix_end(V{0x61, 0xFF, 0xFF}), (V{0x62}));
  EXPECT_EQ(prefix_end(V{0xFF}), std::nullopt);
  EXPECT_EQ(prefix_end(V{}), std::nullopt);
}

}  // namespace
}  // namespace skarnel::fst
