/*
 * Checks the term dictionary from the inside out: the encoding of one info, the block store, then
 * whole sections built and reopened. Layout tests compare exact bytes, round trips compare against
 * the input or a map, and damage tests alter a good encoding and expect an error. Helpers build
 * infos, stores and sections in memory, so no test touches a disk. Random data comes from fixed
 * seeds, so a failure repeats.
 */
#include "skarnel/termdict/termdict.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace skarnel::termdict {
namespace {

using Bytes = std::vector<uint8_t>;

// Views the characters without copying them, so the string must outlive the span.
std::span<const uint8_t> b(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
FileSlice slice_of(Bytes v) { return FileSlice(SlabRef::from_vector(std::move(v))); }
void put_le(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(TermInfo, TwentyEightBytes) {
  // Each byte of doc_freq and of the postings start differs, so a wrong byte order or a swapped
  // field shows. The postings length is 0x21, and the positions range 5..5 has length 0.
  TermInfo t{0x01020304, {0x1112131415161718ull, 0x1112131415161718ull + 0x21}, {5, 5}};
  Bytes out;
  t.serialize_into(out);
  EXPECT_EQ(out, (Bytes{0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x21, 0,
                        0,    0,    5,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0}));
  EXPECT_EQ(TermInfo::deserialize(out), t);
}

// Each range starts where the previous one ended, which the store needs because it keeps no ends.
// Without positions every positions range is 0..0, which makes q = 0. In a full block doc_freq
// needs at most 10 bits, postings at most 17 (256 * 299 = 76544) and positions at most 21.
std::vector<TermInfo> make_infos(size_t n, bool positions, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<TermInfo> v;
  uint64_t post = 0, pos = 0;
  for (size_t i = 0; i < n; ++i) {
    TermInfo t;
    t.doc_freq = rng() % 1000;
    // Start and end in separate statements: in an assignment from a braced list the optimiser
    // may read the start after the increment.
    const uint64_t post_start = post, pos_start = pos;
    post += rng() % 300;  // a length of 0 is valid
    pos += positions ? rng() % 5000 : 0;
    t.postings_range = {post_start, post};
    t.positions_range = {pos_start, pos};
    v.push_back(t);
  }
  return v;
}

Bytes store_bytes(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter w;
  for (const auto& t : infos) w.write_term_info(t);
  Bytes out;
  VecWriter vw(out);
  // The last, partly filled block reaches the output only through this call.
  EXPECT_TRUE(w.serialize(vw));
  return out;
}

TEST(TermInfoStore, RoundTripsAcrossBlocks) {
  // The sizes sit around the block length. 1 gives a block with no record but the closing one, 256
  // a block flushed by the last write, 257 a second block holding only its reference, and 1000
  // three full blocks and one of 232.
  for (size_t n : {0, 1, 255, 256, 257, 1000}) {
    for (bool positions : {false, true}) {
      auto infos = make_infos(n, positions, static_cast<uint32_t>(n));
      auto store = TermInfoStore::open(slice_of(store_bytes(infos)));
      ASSERT_TRUE(store.has_value()) << store.error().message;
      ASSERT_EQ(store->num_terms(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(store->get(i), infos[i]) << n << " " << i;
    }
  }
}

TEST(TermInfoStore, BlockMetaLayout) {
  // Three terms: the reference is the first; d comes from terms 1..2 only; no positions: q = 0.
  std::vector<TermInfo> infos = {{900, {10, 20}, {0, 0}}, {3, {20, 20}, {0, 0}}, {5, {20, 27}, {0, 0}}};
  Bytes bytes = store_bytes(infos);
  // Keeps the iterator range and the index below inside the vector if the store comes out too
  // short.
  ASSERT_GE(bytes.size(), 16u + 39u);
  Bytes expected;
  put_le(expected, 39, 8);
  put_le(expected, 3, 8);
  put_le(expected, 0, 8);  // data offset
  infos[0].serialize_into(expected);
  expected.push_back(3);  // d: bit width of 5
  expected.push_back(5);  // p: bit width of 27 - 10
  expected.push_back(0);  // q
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16 + 39), expected);
  // Records (p=5, q=0, d=3): [10, 3], [10, 5], closing [17]: 8 + 8 + 5 bits = 3 bytes.
  EXPECT_EQ(bytes.size(), 16u + 39u + 3u);
  // The first value takes the low five bits and doc_freq the upper three: 10 + 96 = 106.
  EXPECT_EQ(bytes[55], uint8_t(10 | (3 << 5)));
}

TEST(TermInfoStore, DamagedHeadersAndMetasAreErrors) {
  // 300 terms make two blocks, so M is 78 and the second meta begins at byte 16 + 39. Its data
  // offset comes first and its d is 36 bytes in.
  Bytes good = store_bytes(make_infos(300, true, 1));
  EXPECT_EQ(TermInfoStore::open(slice_of(Bytes(7, 0))).error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(TermInfoStore::open(slice_of(Bytes(15, 0))).error().message, "failed to fill whole buffer");
  // Every call damages a fresh copy, so the cases do not add up.
  auto with = [&](size_t at, uint8_t v) {
    Bytes d = good;
    d[at] = v;
    return TermInfoStore::open(slice_of(d));
  };
  EXPECT_FALSE(with(0, 0xFF).has_value());            // M past the data
  EXPECT_FALSE(with(0, 39).has_value());              // M disagrees with the term count
  // Byte 9 is the second byte of the term count: 300 is 0x012C, and 0x05 there makes it 0x052C.
  // Six metas would take 234 bytes, not 78.
  EXPECT_FALSE(with(9, 0x05).has_value());            // 1324 terms need six block metas
  EXPECT_FALSE(with(16 + 39 + 36, 57).has_value());   // d above 56
  EXPECT_FALSE(with(16 + 39 + 7, 0x10).has_value());  // data offset past the data
  // The width no longer matches what was packed, yet open accepts it: it checks limits, not
  // whether the values make sense.
  EXPECT_TRUE(with(16 + 39 + 36, 56).has_value());    // wide but inside: reads stay in the store
}

// Terms must come in strictly increasing key order, or an insert is refused and the expectation
// inside fails.
Bytes dict_section(const std::vector<std::pair<std::string, TermInfo>>& terms, bool kind = true) {
  Bytes out;
  VecWriter w(out);
  auto builder = TermDictionaryBuilder::create(w);
  EXPECT_TRUE(builder.has_value());
  for (const auto& [k, t] : terms) {
    EXPECT_TRUE(builder->insert_key(b(k)));
    builder->insert_value(t);
  }
  EXPECT_TRUE(kind ? std::move(*builder).finish() : std::move(*builder).finish_without_kind());
  return out;
}

TEST(TermDictionary, SingleTermAndStreams) {
  TermInfo a{7, {0, 12}, {0, 3}};
  Bytes section = dict_section({{"a", a}});
  ASSERT_GE(section.size(), 16u);
  // The last eight bytes are the version word and then the kind word, both 1.
  EXPECT_EQ(Bytes(section.end() - 8, section.end()), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
  auto d = TermDictionary::open(slice_of(section));
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(**d->get(b("a")), a);
  EXPECT_EQ(**d->term_ord(b("a")), 0u);
  // The lookup itself succeeds, and the optional inside is empty.
  EXPECT_FALSE(d->get(b("b"))->has_value());
  EXPECT_FALSE(d->get(b(""))->has_value());
}

TEST(TermDictionary, AgreesWithAMapModel) {
  std::mt19937 rng(9);
  std::map<std::string, TermInfo> model;
  // Random keys repeat, and emplace ignores a repeat, so the loop runs until 700 are distinct.
  // That fills two blocks and part of a third.
  while (model.size() < 700) {
    std::string k(1 + rng() % 6, 'a');
    for (auto& c : k) c = static_cast<char>('a' + rng() % 4);
    model.emplace(k, TermInfo{static_cast<uint32_t>(rng() % 100), {}, {}});
  }
  uint64_t off = 0;
  std::vector<std::pair<std::string, TermInfo>> terms;
  // Ranges are assigned only now, in the map's sorted order, because they must ascend in the order
  // the terms are inserted. Each is at least one byte long.
  for (auto& [k, t] : model) {
    const uint64_t start = off;
    off += 1 + rng() % 50;
    t.postings_range = {start, off};
    terms.emplace_back(k, t);
  }
  auto d = TermDictionary::open(slice_of(dict_section(terms)));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->num_terms(), model.size());
  for (const auto& [k, t] : model) ASSERT_EQ(**d->get(b(k)), t) << k;
  // Keys use only the letters a to d, so this one sorts after all of them.
  EXPECT_FALSE(d->get(b("zz"))->has_value());
  auto s = d->stream();
  size_t i = 0;
  while (*s.advance()) {
    ASSERT_EQ(std::string(s.key().begin(), s.key().end()), terms[i].first);
    // Ordinals follow key order from 0, so the stream position and the ordinal agree.
    ASSERT_EQ(s.term_ord(), i);
    ASSERT_EQ(s.value(), terms[i].second);
    ++i;
  }
  // Catches a stream that ends early, which the loop alone would not notice.
  EXPECT_EQ(i, terms.size());
  // The lower bound is inclusive and the upper exclusive, so "b" itself qualifies and "c" does
  // not.
  auto ranged = d->streamer(d->range().ge("b").lt("c").into_stream());
  while (*ranged.advance()) ASSERT_EQ(ranged.key()[0], 'b');
}

TEST(TermDictionary, EmptyDictionary) {
  auto e1 = TermDictionary::empty_bytes();
  auto e2 = TermDictionary::empty_bytes();
  auto r1 = e1.read_bytes();
  auto r2 = e2.read_bytes();
  EXPECT_EQ(r1->data(), r2->data());  // one set of bytes per process
  Bytes bytes(r1->data(), r1->data() + r1->len());
  // The shared bytes equal those of a fresh builder that received no terms and wrote no kind word.
  EXPECT_EQ(bytes, dict_section({}, false));
  // FST of no keys, store header (M = 0, 0 terms), N = 16, version 1.
  Bytes tail(bytes.end() - 28, bytes.end());
  // Sixteen zero bytes are the store header for no metas and no terms. With eight for N and four
  // for the version they make the 28 compared here.
  Bytes expected(16, 0);
  put_le(expected, 16, 8);
  put_le(expected, 1, 4);
  EXPECT_EQ(tail, expected);
  auto d = TermDictionary::empty();
  EXPECT_EQ(d.num_terms(), 0u);
  EXPECT_FALSE(d.get(b(""))->has_value());
  EXPECT_FALSE(d.get(b("a"))->has_value());
  auto s = d.stream();
  EXPECT_FALSE(*s.advance());
}

TEST(TermDictionary, OpenErrors) {
  Bytes good = dict_section({{"a", TermInfo{1, {0, 1}, {0, 0}}}});
  // Replaces the version and kind words at the end and leaves the FST, the store and N intact, so
  // just the trailer can cause the error.
  auto with_tail = [&](uint32_t version, uint32_t kind) {
    Bytes d(good.begin(), good.end() - 8);
    put_le(d, version, 4);
    put_le(d, kind, 4);
    return TermDictionary::open(slice_of(d));
  };
  struct Case {
    IoResult<TermDictionary> result;
    IoErrorKind kind;
    std::string message;
  };
  Bytes short15(15, 0);
  // Sets the kind word in bytes 11..14 to Fst. That leaves 11 bytes for a footer of 12, so the
  // failure comes from open_fst and not from the first length check.
  short15[11] = 1;
  // With N = 0 the 31 zero bytes all belong to the FST. The store is too short as well, but the
  // FST is opened first, so its error is the one expected.
  Bytes fst31(31, 0);
  put_le(fst31, 0, 8);
  put_le(fst31, 1, 4);
  put_le(fst31, 1, 4);
  std::vector<Case> cases;
  cases.push_back({with_tail(1, 2), IoErrorKind::Other,
                   "Unsupported dictionary type, compiled skarnel with Fst, but got SSTable"});
  cases.push_back({with_tail(1, 0), IoErrorKind::Other, "Unsupported dictionary type, found 0"});
  cases.push_back({with_tail(1, 3), IoErrorKind::Other, "Unsupported dictionary type, found 3"});
  cases.push_back({with_tail(2, 1), IoErrorKind::Other, "Unsupported fst version, expected 1, found 2"});
  cases.push_back({TermDictionary::open(slice_of(Bytes(3, 0))), IoErrorKind::UnexpectedEof,
                   "failed to fill whole buffer"});
  cases.push_back(
      {TermDictionary::open(slice_of(short15)), IoErrorKind::UnexpectedEof, "failed to fill whole buffer"});
  for (auto& c : cases) {
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().kind, c.kind);
    EXPECT_EQ(c.result.error().message, c.message);
  }
  // An FST part of 31 bytes (N = 0).
  auto fst_err = TermDictionary::open(slice_of(fst31));
  ASSERT_FALSE(fst_err.has_value());
  EXPECT_EQ(fst_err.error().kind, IoErrorKind::InvalidData);
  EXPECT_TRUE(fst_err.error().message.starts_with("Fst data is corrupted: Fst(")) << fst_err.error().message;
  // N beyond the bytes before the footer.
  Bytes big(good.begin(), good.end() - 16);
  put_le(big, 1u << 20, 8);
  put_le(big, 1, 4);
  put_le(big, 1, 4);
  EXPECT_EQ(TermDictionary::open(slice_of(big)).error().kind, IoErrorKind::InvalidData);
}

TEST(TermDictionary, KeyCountMustMatchTheStore) {
  // FST with one key, store with two terms.
  Bytes out;
  VecWriter w(out);
  auto builder = TermDictionaryBuilder::create(w);
  ASSERT_TRUE(builder->insert_key(b("a")));
  builder->insert_value(TermInfo{});
  builder->insert_value(TermInfo{});
  // Finishing succeeds because this path does not compare the counts; the mismatch comes out on
  // opening.
  ASSERT_TRUE(std::move(*builder).finish());
  auto d = TermDictionary::open(slice_of(out));
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind, IoErrorKind::InvalidData);
}

TEST(TermDictionaryBuilder, KeysBuiltApartGiveTheSameBytes) {
  std::mt19937 rng(4);
  std::map<std::string, TermInfo> many;
  while (many.size() < 5000) {
    std::string k(1 + rng() % 9, 'a');
    for (auto& c : k) c = static_cast<char>('a' + rng() % 7);
    // Only written bytes are compared and no info is read back, so these ranges need not be
    // contiguous.
    many.emplace(k, TermInfo{static_cast<uint32_t>(rng() % 300), {rng() % 1000, 2000}, {0, rng() % 50}});
  }
  // The cases are no terms, one term, an empty key, which sorts before all others, and 5000 terms
  // spread over 20 blocks.
  const std::vector<std::vector<std::pair<std::string, TermInfo>>> cases = {
      {},
      {{"a", TermInfo{7, {0, 12}, {0, 3}}}},
      {{"", TermInfo{1, {0, 1}, {}}}, {"ab", TermInfo{2, {1, 5}, {}}}, {"abc", TermInfo{3, {5, 9}, {}}}},
      {many.begin(), many.end()},
  };
  for (const auto& terms : cases) {
    Bytes apart;
    VecWriter w(apart);
    auto builder = TermDictionaryBuilder::values_only(w);
    EXPECT_FALSE(builder.takes_keys());
    auto keys = KeyFstBuilder::create();
    ASSERT_TRUE(keys.has_value());
    for (const auto& [k, t] : terms) {
      ASSERT_TRUE(keys->insert_key(b(k)));
      builder.insert_value(t);
    }
    EXPECT_TRUE(apart.empty());  // nothing before the keys
    auto fst = std::move(*keys).finish();
    ASSERT_TRUE(fst.has_value());
    ASSERT_TRUE(std::move(builder).finish_with(*fst));
    // The whole section must match, trailer included, so a reader cannot tell which way it was
    // built.
    EXPECT_EQ(apart, dict_section(terms)) << terms.size() << " terms";
  }
}

TEST(TermDictionaryBuilderDeath, KeysBuiltApartMustMatchTheValues) {
  Bytes out;
  VecWriter w(out);
  auto builder = TermDictionaryBuilder::values_only(w);
  builder.insert_value(TermInfo{});
  auto keys = KeyFstBuilder::create();
  auto fst = std::move(*keys).finish();
  // The statement runs in a child process, and the text is matched against what that process
  // prints before it stops.
  EXPECT_DEATH((void)std::move(builder).finish_with(*fst), "a dictionary of 1 values finished with 0 keys");
}

TEST(TermDictionaryBuilder, KeyOrderErrorsAreKindOther) {
  Bytes out;
  VecWriter w(out);
  auto builder = TermDictionaryBuilder::create(w);
  ASSERT_TRUE(builder->insert_key(b("b")));
  // The refused duplicate leaves the builder usable, so the next insert can test another error.
  auto dup = builder->insert_key(b("b"));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind, IoErrorKind::Other);
  EXPECT_TRUE(dup.error().message.find("duplicate") != std::string::npos ||
              dup.error().message.find("Duplicate") != std::string::npos)
      << dup.error().message;
  // "a" is still compared with "b", the last key accepted.
  auto ooo = builder->insert_key(b("a"));
  ASSERT_FALSE(ooo.has_value());
  EXPECT_EQ(ooo.error().kind, IoErrorKind::Other);
  EXPECT_TRUE(ooo.error().message.starts_with("Error inserting out-of-order key")) << ooo.error().message;
}

}  // namespace
}  // namespace skarnel::termdict
