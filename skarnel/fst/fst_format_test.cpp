// Exact bytes of small FSTs, opening checks and lookups on them, and damaged bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "skarnel/fst/fst.h"

namespace skarnel::fst {
namespace {

using Items = std::vector<std::pair<std::string, uint64_t>>;

// Uses EXPECT rather than ASSERT because a function that returns a value cannot use ASSERT. On a
// builder error the test is marked failed and an empty vector comes back, which FstReader::open
// then refuses as shorter than header plus tail.
std::vector<uint8_t> build(const Items& items) {
  auto r = build_fst(items);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::vector<uint8_t>{};
}

// Low byte first whatever the host's byte order, matching read_u64_le in the reader: le64(2) is 02
// followed by seven zero bytes.
std::vector<uint8_t> le64(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

// Header + nodes + tail.
std::vector<uint8_t> fst_bytes(std::vector<uint8_t> nodes, uint64_t keys, uint64_t root,
                               uint64_t version = 2) {
  // Two 8-byte header words, version and a zero tag, put the first node byte at offset 16. Roots
  // in the cases below are absolute offsets, so three node bytes occupy 16 to 18.
  std::vector<uint8_t> out = le64(version);
  auto tag = le64(0);
  out.insert(out.end(), tag.begin(), tag.end());
  out.insert(out.end(), nodes.begin(), nodes.end());
  auto k = le64(keys), r = le64(root);
  out.insert(out.end(), k.begin(), k.end());
  out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Keys must be distinct, since the builder refuses duplicates. 7919 and 1000 share no factor, so
// the numbers do not repeat for i below 1000: 1 gives "beta919", 7 gives "beta433".
std::string fmt_key(int i) {
  static const char* kStems[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  return std::string(kStems[i % 6]) + std::to_string(i * 7919 % 1000);
}

// A decoding error and an absent key both come back as nullopt, but the error also fails the test.
// Comparing the result with nullopt therefore cannot hide an error.
std::optional<uint64_t> get(const FstReader& r, std::string_view key) {
  auto v = r.get(key);
  EXPECT_TRUE(v.has_value());
  return v ? *v : std::nullopt;
}

TEST(FstFormat, GoldenBytes) {
  struct Case {
    const char* name;
    Items items;
    std::vector<uint8_t> nodes;
    uint64_t keys;
    uint64_t root;
  };
  // Nodes are read downwards from the root's state byte. For the empty key with output 5 the root
  // is 19: 0x40 marks it final, the count byte 0x00 gives no transitions, the width byte 0x01
  // means no target bytes and one output byte, and 0x05 at offset 16 is the final output.
  const std::vector<Case> cases = {
      {"no keys", {}, {0x00, 0x00, 0x00}, 0, 18},
      {"empty key 0", {{"", 0}}, {}, 1, 0},
      {"empty key 5", {{"", 5}}, {0x05, 0x01, 0x00, 0x40}, 1, 19},
      {"a0 b1", {{"a", 0}, {"b", 1}}, {0x01, 0x00, 0x00, 0x00, 0x62, 0x61, 0x11, 0x02}, 2, 23},
      {"ab0", {{"ab", 0}}, {0x00, 0x10, 0x9a, 0xc5}, 1, 19},
      {"a7 ab3", {{"a", 7}, {"ab", 3}}, {0x04, 0x00, 0x00, 0x62, 0x11, 0x41, 0x03, 0x01, 0x11, 0x85}, 2, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = build(c.items);
    // Comparing whole files pins the header and tail too, not just the nodes. The lookups below
    // then show that the reader takes the same bytes back to the original items.
    EXPECT_EQ(bytes, fst_bytes(c.nodes, c.keys, c.root));
    auto r = FstReader::open(bytes);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->len(), c.keys);
    EXPECT_EQ(r->root_addr(), c.root);
    for (const auto& [k, v] : c.items) EXPECT_EQ(get(*r, k), v) << k;
  }
  // 16 header bytes, 3 node bytes and 16 tail bytes. The lone empty key with output 0 needs no
  // node at all, which leaves 32.
  EXPECT_EQ(build({}).size(), 35u);
  EXPECT_EQ(build({{"", 0}}).size(), 32u);
}

TEST(FstFormat, SharedSuffixIsWrittenOnce) {
  const auto bytes = build({{"ab", 1}, {"cb", 1}});
  // 11 node bytes: 3 for the node that reads 'b', and 8 for the root with its state, width, two
  // inputs, two targets and two outputs. A second copy of the 'b' node would make it 46.
  EXPECT_EQ(bytes.size(), 43u);
  auto r = FstReader::open(bytes);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->root_addr(), 26u);
  auto root = r->root();
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->ntrans, 2u);
  // Both deltas are resolved against the lowest byte of the same root, so equal targets mean one
  // shared node. Sharing works because the output 1 sits on the root's transitions and leaves the
  // two 'b' nodes identical.
  EXPECT_EQ(r->transition(*root, 0).target, r->transition(*root, 1).target);
  EXPECT_EQ(get(*r, "ab"), 1u);
  EXPECT_EQ(get(*r, "cb"), 1u);
  EXPECT_EQ(get(*r, "b"), std::nullopt);
}

TEST(FstFormat, OutputsMoveAlongSharedPrefixes) {
  // The first key's excess stays on its own branch; each key gets its own output back.
  for (const Items& items :
       {Items{{"a", 7}, {"ab", 3}}, Items{{"a", 3}, {"ab", 7}}, Items{{"abcX", 10}, {"abcY", 4}}}) {
    auto r = FstReader::open(build(items));
    ASSERT_TRUE(r.has_value());
    // For a=7 and ab=3 the transition on 'a' carries 3, the smaller of the two. The node after it
    // has final output 4, so "a" sums to 3 + 4 and "ab" to 3 + 0.
    for (const auto& [k, v] : items) EXPECT_EQ(get(*r, k), v) << k;
  }
  auto r = FstReader::open(build({{"abcX", 10}, {"abcY", 4}}));
  auto n = r->root();
  std::vector<uint64_t> outs;
  for (char c : std::string("abc")) {
    // The outer value() unwraps the decoding result. The optional inside it says whether the node
    // has a transition on this byte.
    auto i = r->find_input(*n, uint8_t(c)).value();
    ASSERT_TRUE(i.has_value());
    Transition t = r->transition(*n, *i);
    outs.push_back(t.output);
    n = r->node(t.target);
  }
  // min(10, 4) = 4 is common to both keys and is paid on the first transition. The remaining 6 of
  // "abcX" can only be placed where the keys part, after "abc".
  EXPECT_EQ(outs, (std::vector<uint64_t>{4, 0, 0}));
  ASSERT_EQ(n->ntrans, 2u);
  EXPECT_EQ(r->transition(*n, 0).output, 6u);  // 'X'
  EXPECT_EQ(r->transition(*n, 1).output, 0u);  // 'Y'
}

TEST(FstFormat, OpenRejects) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    FstError::Kind kind;
  };
  // Nodes, key count and root are those of a valid FST without keys, so the version number alone
  // can cause the refusal.
  auto v0 = fst_bytes({0, 0, 0}, 0, 18, 0);
  auto v3 = fst_bytes({0, 0, 0}, 0, 18, 3);
  // With three node bytes the file is 35 long and the node region is [16, 19), so roots 15 and 19
  // miss it by one on either side. In a 32-byte file the region is empty and even 16 is outside.
  // Root 0 needs no node and is accepted only at exactly 32 bytes.
  const std::vector<Case> cases = {
      {"31 bytes", std::vector<uint8_t>(31, 0), FstError::Kind::NotAnFst},
      {"version 0", v0, FstError::Kind::VersionMismatch},
      {"version 3", v3, FstError::Kind::VersionMismatch},
      {"root 0 in 40 bytes", fst_bytes(std::vector<uint8_t>(8, 0), 0, 0), FstError::Kind::NotAnFst},
      {"root in tail", fst_bytes({0, 0, 0}, 0, 19), FstError::Kind::NotAnFst},
      {"root in header", fst_bytes({0, 0, 0}, 0, 15), FstError::Kind::NotAnFst},
      {"root far away", fst_bytes({0, 0, 0}, 0, 1ULL << 62), FstError::Kind::NotAnFst},
      {"root in 32 bytes", fst_bytes({}, 1, 16), FstError::Kind::NotAnFst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = FstReader::open(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
  }
  // Version 3 again, this time for the wording: the first line names both versions, and four line
  // breaks make five lines in all.
  auto r = FstReader::open(v3);
  const std::string msg = r.error().message();
  EXPECT_EQ(msg.substr(0, msg.find('\n')), "Error opening FST: expected API version 2, got API version 3.");
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 4);
  EXPECT_TRUE(msg.ends_with("\nFST."));
  EXPECT_EQ(FstReader::open(std::vector<uint8_t>(31, 0)).error().message(),
            "Error opening FST: An unknown error occurred. This usually means you're trying\n"
            "to read data that isn't actually an encoded FST.");
}

// A dictionary section holds the FST in front of other data: the reader opens over that sub-range
// in place, and the section's bytes stay alive with the reader and its streams.
TEST(FstFormat, OpensOverASharedSlice) {
  std::vector<uint8_t> section = build({{"ab", 4}, {"b", 9}});
  // Taken before the trailing bytes are appended and before the vector is moved away, as it marks
  // where the FST ends.
  const uint64_t fst_len = section.size();
  section.insert(section.end(), {0xEE, 0xEE, 0xEE});
  const SlabRef whole = SlabRef::from_vector(std::move(section));
  std::unique_ptr<FstStream> stream;
  {
    auto r = FstReader::open(whole.slice_to(fst_len));
    ASSERT_TRUE(r.has_value());
    // Equal pointers prove that opening copied nothing.
    EXPECT_EQ(r->bytes().data(), whole.data());
    EXPECT_EQ(r->bytes().size(), fst_len);
    EXPECT_EQ(get(*r, "b"), 9u);
    stream = r->range().into_stream();
  }
  // The reader `r` is gone by now. One count is `whole` itself, the other is held through the
  // stream, which must go on working after its reader's scope ends.
  EXPECT_EQ(whole.owner_use_count(), 2);  // the stream's reader
  auto first = stream->next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(std::string((*first)->key.begin(), (*first)->key.end()), "ab");
  // The whole section is not an FST: its last bytes are no tail.
  EXPECT_FALSE(FstReader::open(whole).has_value());
}

// A placeholder reader must not report a phantom empty term.
TEST(FstFormat, DefaultReaderHoldsNoKey) {
  const FstReader r;
  // There are no bytes behind this reader, so node() has to test the size before it computes the
  // end of the node region.
  EXPECT_EQ(r.node(16).error().kind, FstError::Kind::NotAnFst);
  EXPECT_EQ(r.len(), 0u);
  EXPECT_EQ(get(r, "a"), std::nullopt);
  // The empty key takes no transitions, so its answer rests on the root's final flag alone. That
  // is why root() hands out a non-final view for the placeholder.
  EXPECT_EQ(get(r, ""), std::nullopt);
  EXPECT_EQ(*r.empty_key_output(), std::nullopt);
  auto stream = r.range().into_stream();
  auto first = stream->next();
  // A stream without keys ends normally: next() succeeds and holds an empty optional, which is
  // distinct from an error.
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());
}

TEST(FstFormat, EmptyKeyAndNoKeys) {
  auto only_empty = FstReader::open(build({{"", 0}}));
  // An output of 0 is still a hit. It must be told apart from nullopt, which is what the FST
  // without keys gives below.
  EXPECT_EQ(get(*only_empty, ""), 0u);
  EXPECT_EQ(get(*only_empty, "a"), std::nullopt);
  EXPECT_EQ(*only_empty->empty_key_output(), 0u);
  EXPECT_EQ(only_empty->len(), 1u);

  auto none = FstReader::open(build({}));
  EXPECT_EQ(get(*none, ""), std::nullopt);
  EXPECT_EQ(get(*none, "a"), std::nullopt);
  EXPECT_EQ(*none->empty_key_output(), std::nullopt);

  auto a7 = FstReader::open(build({{"a", 7}, {"ab", 3}}));
  // Three ways to miss: "" stops at a root that is not final, "abc" runs on past the node where
  // "ab" ends, and "b" finds no transition at the root.
  for (const char* k : {"", "abc", "b"}) EXPECT_EQ(get(*a7, k), std::nullopt) << k;
  auto prefix = FstReader::open(build({{"abc", 1}, {"abd", 2}}));
  // "a" and "ab" end on nodes that are not final, "abce" has no matching transition, and "abcd"
  // continues beyond a complete key.
  for (const char* k : {"a", "ab", "abce", "abcd"}) EXPECT_EQ(get(*prefix, k), std::nullopt) << k;
}

TEST(FstFormat, WideNodes) {
  // 32 transitions: no index; 33: index; 64: count byte; 256: count byte 1.
  for (int n : {32, 33, 63, 64, 255, 256}) {
    SCOPED_TRACE(n);
    Items items;
    // The explicit length keeps the key made of one zero byte. std::string compares bytes as
    // unsigned, so counting up from 0 to 255 is already the order the builder demands.
    for (int b = 0; b < n; ++b) items.push_back({std::string(1, char(b)), uint64_t(b * 1000)});
    auto bytes = build(items);
    auto r = FstReader::open(bytes);
    ASSERT_TRUE(r.has_value());
    auto root = r->root();
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->ntrans, uint32_t(n));
    EXPECT_EQ(root->has_index, n > 32);
    const uint8_t state = bytes[r->root_addr()];
    // The low six bits hold counts up to 63. From 64 on they are 0, and the count moves to the
    // byte just below the state byte.
    EXPECT_EQ(state & 0x3F, n < 64 ? n : 0);
    if (n >= 64) {
      // 256 does not fit in a byte and is stored as 1. That is unambiguous, because a real count
      // of 1 fits in the state byte.
      EXPECT_EQ(bytes[r->root_addr() - 1], n == 256 ? 1 : n);
    }
    // All 256 bytes are probed, so absent inputs go through both the linear scan (n = 32) and the
    // index (n above 32).
    for (int b = 0; b < 256; ++b) {
      auto v = get(*r, std::string(1, char(b)));
      EXPECT_EQ(v, b < n ? std::optional<uint64_t>(b * 1000) : std::nullopt);
    }
  }
}

TEST(FstFormat, ExplicitInputBytes) {
  // 0x00 and 0xFF are not frequent inputs: stored below a state byte with index 0.
  auto bytes = build({{std::string("\x00", 1), 0}});
  EXPECT_EQ(bytes[16], 0x00);  // delta to the empty final node
  EXPECT_EQ(bytes[17], 0x10);  // width byte
  EXPECT_EQ(bytes[18], 0x00);  // explicit input
  EXPECT_EQ(bytes[19], 0x80);  // Single, index 0
  auto r = FstReader::open(build({{"\xff\xff", 3}}));
  EXPECT_EQ(get(*r, "\xff\xff"), 3u);
  EXPECT_EQ(get(*r, "\xff"), std::nullopt);
}

TEST(FstFormat, DamagedIndexIsAnError) {
  Items items;
  for (int b = 0; b < 40; ++b) items.push_back({std::string(1, char('0' + b)), uint64_t(b)});
  auto bytes = build(items);
  const uint64_t root = FstReader::open(bytes)->root_addr();
  const uint64_t index = root - 1 - 256;  // width byte at root − 1, index below it
  // The entry for '0' was 0, its own transition. The transition at 5 has input '5', and the reader
  // notices because it compares the found input with the one asked for. Otherwise get("0") would
  // return 5.
  bytes[index + '0'] = 5;                 // '0' now names the transition of '5'
  auto r = FstReader::open(bytes);
  EXPECT_FALSE(r->get("0").has_value());
  // Only one entry was changed, so lookups through the others still work.
  EXPECT_EQ(r->get("1").value(), 1u);
  auto s = r->range().ge("0").into_stream();
  // Seeking to the lower bound meets the damaged entry as well, and the error comes out of next().
  EXPECT_FALSE(s->next().has_value());
}

// A version-1 FST has no index in nodes of more than 32 transitions.
TEST(FstFormat, VersionOneWithoutIndex) {
  Items items;
  for (int b = 0; b < 40; ++b) items.push_back({std::string(1, char('0' + b)), uint64_t(b)});
  auto v2 = build(items);
  const uint64_t root = FstReader::open(v2)->root_addr();
  // Rebuild by hand: drop the 256 index bytes below the width byte of the root.
  std::vector<uint8_t> v1(v2.begin(), v2.begin() + int64_t(root) - 1 - 256);
  // Two bytes follow: the width byte at root - 1 and the state byte at root. The tail is left out,
  // since its root address has to change.
  v1.insert(v1.end(), v2.begin() + int64_t(root) - 1, v2.begin() + int64_t(root) + 1);
  // The version is stored low byte first, so changing the first byte turns 2 into 1.
  v1[0] = 1;
  // The state byte now sits 256 places lower, and the tail has to name it there.
  auto keys = le64(40), ra = le64(root - 256);
  v1.insert(v1.end(), keys.begin(), keys.end());
  v1.insert(v1.end(), ra.begin(), ra.end());
  auto r = FstReader::open(v1);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->root()->has_index);
  for (const auto& [k, v] : items) EXPECT_EQ(get(*r, k), v) << k;
  // '/' is the byte just before '0', so the scan over all 40 inputs must come back empty.
  EXPECT_EQ(get(*r, "/"), std::nullopt);
}

TEST(FstFormat, BuilderErrors) {
  std::vector<uint8_t> out;
  VecWriter sink(out);
  auto b = FstBuilder::create(sink);
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE((*b)->insert("b", 1).has_value());
  // Refused inserts must leave the builder as it was. The same builder is used on after each
  // error, and at the end it holds just "b" and "c".
  auto dup = (*b)->insert("b", 2);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "Error inserting duplicate key: b.");
  auto ooo = (*b)->insert("a", 2);
  ASSERT_FALSE(ooo.has_value());
  EXPECT_EQ(ooo.error().message(),
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
            "inserted in lexicographic order.");
  EXPECT_TRUE(ooo.error().debug_string().starts_with("Fst(Error inserting out-of-order key"));
  EXPECT_EQ(ooo.error().into_io_error().kind, IoErrorKind::Other);
  // The empty key sorts before every other key, so after "b" it is out of order, not a duplicate.
  auto empty = (*b)->insert("", 2);
  EXPECT_EQ(empty.error().fst()->kind, FstError::Kind::KeyOutOfOrder);
  ASSERT_TRUE((*b)->insert("c", 3).has_value());  // 'b' is still the previous key
  ASSERT_TRUE((*b)->finish().has_value());
  // `out` may be moved only after finish(), because the sink writes into it until then.
  auto r = FstReader::open(std::move(out));
  EXPECT_EQ(r->len(), 2u);
  EXPECT_EQ(get(*r, "c"), 3u);

  std::vector<uint8_t> out2;
  VecWriter s2(out2);
  auto b2 = FstBuilder::create(s2);
  // The first empty key is accepted and the second is a duplicate. The builder must therefore tell
  // "no previous key" from "the previous key was empty".
  ASSERT_TRUE((*b2)->insert("", 0).has_value());
  EXPECT_EQ((*b2)->insert("", 0).error().fst()->kind, FstError::Kind::DuplicateKey);
  EXPECT_EQ(render_key_bytes(std::vector<uint8_t>{0xFF, 0x00}), "[255, 0]");
  // One byte that is not UTF-8 turns the whole key into a list of decimal numbers, even though 104
  // alone would print as 'h'.
  EXPECT_EQ(render_key_bytes(std::vector<uint8_t>{104, 255}), "[104, 255]");
}

TEST(FstFormat, SinkFailureIsReturned) {
  struct FailingSink : Write {
    // Bytes the sink will still take. A write larger than this is refused whole, without a partial
    // write.
    size_t budget;
    explicit FailingSink(size_t b) : budget(b) {}
    IoResult<void> write_all(std::span<const uint8_t> bytes) override {
      if (bytes.size() > budget) return std::unexpected(IoError::other("disk full"));
      budget -= bytes.size();
      return {};
    }
    IoResult<void> flush() override { return {}; }
  };
  // create() already writes the header, so a sink without room fails there and no builder is
  // returned.
  FailingSink none(0);
  auto b = FstBuilder::create(none);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().io()->message, "disk full");
  // Exactly the 16 header bytes fit. create() and insert() succeed, and the failure shows in
  // finish(), which has to write more.
  FailingSink header_only(16);
  auto b2 = FstBuilder::create(header_only);
  ASSERT_TRUE(b2.has_value());
  ASSERT_TRUE((*b2)->insert("a", 1).has_value());
  auto fin = (*b2)->finish();
  ASSERT_FALSE(fin.has_value());
  EXPECT_EQ(fin.error().debug_string(), "Io(Custom { kind: Other, error: \"disk full\" })");

  // All writes succeed, so finish() can fail only if it flushes the sink and returns the result.
  struct FailingFlush : Write {
    IoResult<void> write_all(std::span<const uint8_t>) override { return {}; }
    IoResult<void> flush() override { return std::unexpected(IoError::from_errno(ENOSPC, "term file")); }
  };
  FailingFlush sink;
  auto b3 = FstBuilder::create(sink);
  ASSERT_TRUE((*b3)->insert("a", 1).has_value());
  auto fin3 = (*b3)->finish();
  ASSERT_FALSE(fin3.has_value());
  EXPECT_EQ(*fin3.error().io(), IoError::from_errno(ENOSPC, "term file"));
  EXPECT_EQ(fin3.error().into_io_error().os_code, ENOSPC);  // passed on unchanged
}

TEST(FstFormat, LongKeysAndAllBytesAfterAPrefix) {
  Items items;
  const std::string long_key = "q" + std::string(200, 'x');
  // Braces build a two-character string. The loop gives the node after 'p' all 256 transitions,
  // and the 'q' key appended afterwards still sorts last.
  for (int b = 0; b < 256; ++b) items.push_back({std::string{'p', char(b)}, uint64_t(b)});
  items.push_back({long_key, 77});
  auto r = FstReader::open(build(items));
  ASSERT_TRUE(r.has_value());
  for (const auto& [k, v] : items) EXPECT_EQ(get(*r, k), v);
  // The first 150 of 201 bytes follow real transitions but end on a node that is not final.
  EXPECT_EQ(get(*r, long_key.substr(0, 150)), std::nullopt);
}

// Every single-byte change of a built FST either opens and answers lookups without reading outside
// the bytes, or fails; it never crashes (the sanitizers watch the reads).
TEST(FstFormat, DamagedBytesNeverReadOutside) {
  Items items;
  for (int i = 0; i < 60; ++i) items.push_back({fmt_key(i), uint64_t(i * 37)});
  // fmt_key does not produce keys in order and the builder insists on it. Each output moves with
  // its key.
  std::sort(items.begin(), items.end());
  const auto good = build(items);
  size_t failures = 0;
  for (size_t pos = 0; pos < good.size(); ++pos) {
    // XOR with a nonzero mask always changes the byte: the lowest bit, either of the two flag bits
    // of a state byte, or all eight bits at once.
    for (uint8_t x : {uint8_t(0x01), uint8_t(0x40), uint8_t(0x80), uint8_t(0xFF)}) {
      auto bad = good;
      bad[pos] ^= x;
      auto r = FstReader::open(bad);
      if (!r) continue;
      // Only errors are counted. A wrong or missing value is accepted, as changed bytes can still
      // form a well-formed FST with other contents.
      for (const auto& [k, v] : items) failures += !r->get(k).has_value();
      auto s = r->range().into_stream();
      // Damaged targets may let many paths run through the same nodes, so a stream can hold far
      // more keys than the 60 built. The cap bounds the time for each variant.
      for (int steps = 0; steps < 10000; ++steps) {
        auto item = s->next();
        if (!item) {
          ++failures;
          break;
        }
        if (!*item) break;
      }
    }
  }
  // Without this the test would also pass if the reader never reported an error.
  EXPECT_GT(failures, 0u);  // damage is reported, not hidden
}

// Key sets large enough that the builder's node registry evicts and shares nodes of every width
// many times over: each must keep the bytes it was first written with (a hash of them here), as
// every index made since holds them.
TEST(FstFormat, LargeKeySetsKeepTheirBytes) {
  // The fixed seed makes the key sets identical on every run. Sizes and hashes below depend on the
  // exact sequence of draws, so adding, dropping or reordering a call to next() changes them.
  uint64_t seed = 42;
  const auto next = [&] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL; };
  static const char* kSyllables[] = {"ba", "ber", "ch", "da", "ein", "fa",
                                     "ge", "ha",  "ko", "lü", "ma",  "ri"};
  static const char* kEndings[] = {"", "en", "er", "ung", "s", "te", "ß"};
  std::vector<std::string> words, bytes_keys;
  for (int i = 0; i < 60000; ++i) {
    std::string w;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    // `>> 60` leaves 0 to 15, and % 3 then gives two to four syllables.
    for (int s = 2 + int(next() >> 60) % 3; s > 0; --s) w += kSyllables[(next() >> 40) % 12];
    words.push_back(w + kEndings[(next() >> 40) % 7]);
    std::string b(1 + (next() >> 40) % 3, '\0');
    for (char& c : b) c = char(next() >> 56);
    bytes_keys.push_back(b);
  }
  for (auto* keys : {&words, &bytes_keys}) {
    std::sort(keys->begin(), keys->end());
    // Random draws repeat, and the builder refuses duplicates. unique() needs the sorting done
    // just before.
    keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
  }
  const auto items = [&](const std::vector<std::string>& keys, bool ordinals) {
    Items out;
    // The ordinal is the size before the push, so the keys get 0, 1, 2 and so on. The other form
    // draws an output from 0 to 999, which forces outputs to be moved along shared prefixes.
    for (const auto& k : keys) out.push_back({k, ordinals ? out.size() : (next() >> 40) % 1000});
    return out;
  };
  struct Case {
    const char* name;
    Items items;
    size_t size;
    uint64_t hash;
  };
  const Case cases[] = {
      {"words, ordinals", items(words, true), 108371, 0xb491033b315b07abULL},
      {"words, outputs out of order", items(words, false), 209544, 0x0482d602c1546987ULL},
      {"one to three bytes of any value", items(bytes_keys, true), 232406, 0xa2c23291caf0cae5ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = build(c.items);
    uint64_t h = 0xcbf29ce484222325ULL;
    // 64-bit FNV-1a: XOR the byte in, then multiply, wrapping modulo 2^64. The order of the bytes
    // matters, so swapped nodes would show as well.
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(h, c.hash);
    auto r = FstReader::open(bytes);
    ASSERT_TRUE(r.has_value());
    // A sample of every 997th key shows that the pinned bytes also read back correctly.
    for (size_t i = 0; i < c.items.size(); i += 997) EXPECT_EQ(get(*r, c.items[i].first), c.items[i].second);
  }
}

}  // namespace
}  // namespace skarnel::fst
