// The dictionary against a sorted vector of keys as the model: streams, lookups, bounds, and the
// three index forms (one block, version 3, a hand-built version 2).
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "skarnel/sstable/test_tables.h"
#include "skarnel/sstable/varint.h"

namespace skarnel::sstable {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;
using Dict = SSTableDictionary<SSTableNoValueReader>;
// Besides standing for "past the last block" in Next, it serves below as an ordinal beyond the
// table.
constexpr uint64_t kMax = UINT64_MAX;

// The result is sorted and free of duplicates, so it may hold fewer than n keys, and a key's
// position in it is the ordinal expected from the table. A seed names one fixed key set.
std::vector<std::string> random_keys(uint64_t seed, size_t n, std::string_view alphabet, size_t min_len,
                                     size_t max_len) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) {
    std::string k(min_len + rng() % (max_len - min_len + 1), ' ');
    for (char& c : k) c = alphabet[rng() % alphabet.size()];
    keys.push_back(std::move(k));
  }
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return std::ranges::lexicographical_compare(bytes(a), bytes(b));
  });
  // unique drops only neighbouring equals, which is why the sort comes first.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The literal is split because \x swallows all hex digits that follow, and a and b are hex digits.
// The explicit length 5 keeps the leading zero byte, at which a plain C string would end.
const std::string kAlphabet(
    "\x00"
    "ab\xFE\xFF",
    5);

// The same byte order as the sort in random_keys, so lower_bound may use it on those keys.
bool less(std::string_view a, std::string_view b) {
  return std::ranges::lexicographical_compare(bytes(a), bytes(b));
}

// Which keys lie inside the bounds.
std::vector<bool> inside(const std::vector<std::string>& keys, const KeyBound& lo, const KeyBound& hi) {
  // An Unbounded side ignores its key. Crossed bounds need no special case: no key passes both
  // tests, so the result is all false.
  const std::string l = text(lo.key), h = text(hi.key);
  std::vector<bool> out;
  for (const std::string& k : keys) {
    const bool above =
        lo.kind == BoundKind::Unbounded || (lo.kind == BoundKind::Included ? !less(k, l) : less(l, k));
    const bool below =
        hi.kind == BoundKind::Unbounded || (hi.kind == BoundKind::Included ? !less(h, k) : less(k, h));
    out.push_back(above && below);
  }
  return out;
}

// The ordinal counterpart of inside. With Excluded 0 and Excluded 2, only ordinal 1 passes.
bool within(uint64_t o, const OrdBound& lo, const OrdBound& hi) {
  const bool above =
      lo.kind == BoundKind::Unbounded || (lo.kind == BoundKind::Included ? o >= lo.ord : o > lo.ord);
  const bool below =
      hi.kind == BoundKind::Unbounded || (hi.kind == BoundKind::Included ? o <= hi.ord : o < hi.ord);
  return above && below;
}

// The position in keys is the expected ordinal, so keys must be the full sorted list and in must
// have one entry per key.
std::vector<std::pair<std::string, uint64_t>> model_range(const std::vector<std::string>& keys,
                                                          const std::vector<bool>& in) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (size_t i = 0; i < keys.size(); ++i)
    if (in[i]) out.push_back({keys[i], i});
  return out;
}

// An Unbounded side calls no setter and so keeps the builder's default. The builder points at d,
// which must live until into_stream has run.
SSTableStreamerBuilder<SSTableNoValueReader> with_bounds(const Dict& d, const KeyBound& lo,
                                                         const KeyBound& hi) {
  auto b = d.range();
  if (lo.kind == BoundKind::Included) b.ge(lo.key);
  if (lo.kind == BoundKind::Excluded) b.gt(lo.key);
  if (hi.kind == BoundKind::Included) b.le(hi.key);
  if (hi.kind == BoundKind::Excluded) b.lt(hi.key);
  return b;
}

// Probe keys: every key, its neighbours, and random keys of the same kind.
std::vector<std::string> probes_for(const std::vector<std::string>& keys, uint64_t seed) {
  // The fixed probes sit at the edges of the key space: the empty key sorts first, and keys made
  // of 0xFF alone have no successor.
  std::vector<std::string> probes = {"", std::string(1, '\xFF'), std::string(3, '\xFF'),
                                     std::string(1, '\0')};
  // The step keeps the sample at 300 keys or fewer: 12000 keys give a step of 41 and 293 samples.
  for (size_t i = 0; i < keys.size(); i += 1 + keys.size() / 300) {
    const std::string& k = keys[i];
    probes.push_back(k);
    // k plus a zero byte is the smallest key above k, so it tests the gap directly behind k.
    probes.push_back(k + '\0');
    if (!k.empty()) probes.push_back(k.substr(0, k.size() - 1));
    if (auto s = key_successor(bytes(k))) probes.push_back(text(*s));
  }
  for (auto& r : random_keys(seed, 100, kAlphabet, 0, 8)) probes.push_back(r);
  return probes;
}

// single_block changes only the answer expected for a probe behind the last key; streams, bounds
// and ordinal lookups must agree with the model in the same way for each index form.
void check_against_model(const Bytes& table, const std::vector<std::string>& keys, bool single_block) {
  const Dict d = open_table<SSTableNoValueReader>(table);
  ASSERT_EQ(d.num_terms(), keys.size());
  EXPECT_EQ(d.num_bytes(), table.size());
  const KeyBound unbounded;
  const Streamed all = collect(d.range().into_stream());
  ASSERT_FALSE(all.error);
  ASSERT_EQ(all.keys, model_range(keys, inside(keys, unbounded, unbounded)));

  const auto probes = probes_for(keys, keys.size());
  for (const std::string& p : probes) {
    // The first key not below p: its position is the ordinal for Found when it equals p, and for
    // Next otherwise.
    const auto it = std::lower_bound(keys.begin(), keys.end(), p, less);
    const uint64_t i = it - keys.begin();
    // Behind the last key the forms differ. A lone block is searched for whatever key is asked, so
    // the answer is the key count, as Next(0) for an empty table; with several blocks the index
    // names none and the answer is kMax.
    TermOrdHit want = it != keys.end() && *it == p       ? TermOrdHit::found(i)
                      : it != keys.end() || single_block ? TermOrdHit::next(i)
                                                         : TermOrdHit::next(kMax);
    EXPECT_EQ(d.term_ordinal_or_next(bytes(p)), want) << i;

    std::vector<std::pair<std::string, uint64_t>> prefixed;
    // Keys that start with p are contiguous and begin at i, since p itself is the smallest of
    // them. An empty p takes the whole table.
    for (uint64_t o = i; o < keys.size() && keys[o].starts_with(p); ++o) prefixed.push_back({keys[o], o});
    const Streamed got = collect(d.prefix_range(bytes(p)).into_stream());
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.keys, prefixed);
  }

  std::mt19937_64 rng(7);
  const BoundKind kinds[] = {BoundKind::Unbounded, BoundKind::Included, BoundKind::Excluded};
  for (int round = 0; round < 120; ++round) {
    const std::string& lp = probes[rng() % probes.size()];
    // The two bounds are drawn independently, so crossed ranges occur too and must give an empty
    // stream without an error. An Unbounded bound still carries the probe's bytes, which the
    // dictionary has to ignore.
    const KeyBound lo{kinds[rng() % 3], Bytes(lp.begin(), lp.end())};
    const std::string& hp = probes[rng() % probes.size()];
    const KeyBound hi{kinds[rng() % 3], Bytes(hp.begin(), hp.end())};
    const std::vector<bool> in = inside(keys, lo, hi);
    const Streamed got = collect(with_bounds(d, lo, hi).into_stream());
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.keys, model_range(keys, in)) << round;

    auto ords = d.term_bounds_to_ord(lo, hi);
    ASSERT_TRUE(ords);
    // Membership is compared, not the bounds themselves, because different bounds can admit the
    // same ordinals: Excluded 0 and Included 1 do.
    for (uint64_t o = 0; o < keys.size(); ++o)
      ASSERT_EQ(within(o, ords->first, ords->second), in[o]) << round << " " << o;
  }

  // One buffer is reused for all lookups, so ord_to_term must replace what the previous call left
  // in it.
  Bytes key;
  for (uint64_t o = 0; o < keys.size(); o += 1 + keys.size() / 500) {
    ASSERT_EQ(d.ord_to_term(o, key), true);
    EXPECT_EQ(text(key), keys[o]);
  }
  // The step above can jump over the last key, so it is looked up on its own.
  if (!keys.empty()) {
    ASSERT_EQ(d.ord_to_term(keys.size() - 1, key), true);
    EXPECT_EQ(text(key), keys.back());
  }
  // The first ordinal past the end is a plain false, not an error; for an empty table that is
  // ordinal 0.
  EXPECT_EQ(d.ord_to_term(keys.size(), key), false);
}

// The footer takes 20 bytes and the 8 bytes before it hold the split that SSTableIndex::load
// tests; zero means there is no stored index.
bool is_single_block(const Bytes& table) { return read_u64_at(table, table.size() - 28) == 0; }

TEST(SSTableDictionary, AgreesWithTheModel) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool single_block;
  } cases[] = {
      {"empty", {}, true},
      {"one key", {"k"}, true},
      {"empty key only", {""}, true},
      {"one block", random_keys(1, 60, kAlphabet, 0, 6), true},
      {"many blocks", random_keys(2, 12000, kAlphabet, 0, 12), false},
      {"two groups", random_keys(3, 12000, "ab\xFF", 40, 60), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes table = term_table(c.keys);
    // Checks that the keys produced the index form the case is meant for; a change of block size
    // could otherwise leave a form untested.
    ASSERT_EQ(is_single_block(table), c.single_block);
    check_against_model(table, c.keys, c.single_block);
  }
}

TEST(SSTableDictionary, TwoGroupsOfBlocks) {
  // More than 128 blocks: the ordinal and key lookups cross into the second address group.
  const auto keys = random_keys(3, 12000, "ab\xFF", 40, 60);
  const Bytes table = term_table(keys);
  const uint64_t index_offset = read_u64_at(table, table.size() - 20);
  // The index bytes run from the index offset to the 20-byte footer, which load must not see
  // because it reads the split from the last 8 bytes it is given.
  auto index = SSTableIndex::load(
      3, index_offset, SlabRef::from_vector(Bytes(table.begin() + index_offset, table.end() - 20)));
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->get_block(128).value().has_value());
  // This ordinal equals the second group's reference ordinal, so the search answers from the group
  // header without reading packed positions.
  EXPECT_EQ(index->locate_with_ord(index->get_block(128).value()->first_ordinal), 128u);
}

// Version 2: the blocks of a version-3 table with its block addresses rewritten as a version-2
// index region of two blocks (the first with one entry), so the ordinal sums restart per block.
Bytes as_version_2(const Bytes& v3, const std::vector<std::string>& keys) {
  const uint64_t index_offset = read_u64_at(v3, v3.size() - 20);
  auto index = SSTableIndex::load(3, index_offset,
                                  SlabRef::from_vector(Bytes(v3.begin() + index_offset, v3.end() - 20)));
  EXPECT_TRUE(index);
  std::vector<SSTableBlockAddress> addrs;
  // Block numbers are dense, so the first one without an address ends the list.
  for (uint64_t b = 0;; ++b) {
    auto a = index->get_block(b);
    if (!a || !*a) break;
    addrs.push_back(**a);
  }
  std::vector<std::string> block_keys;
  // A block ends one ordinal before the next one starts: if block 1 starts at ordinal 40, block
  // 0's key is keys[39]. The last block has no successor and takes the last key.
  for (size_t b = 0; b < addrs.size(); ++b)
    block_keys.push_back(b + 1 < addrs.size() ? keys[addrs[b + 1].first_ordinal - 1] : keys.back());

  // The blocks are copied unchanged and stay at offset 0, so the byte ranges and the index offset
  // remain valid.
  Bytes out(v3.begin(), v3.begin() + index_offset);
  auto block = [&](size_t from, size_t to) {
    Bytes content{0};
    write_varint(to - from, content);
    // Only the first start is stored; the later ones follow from the lengths, which works because
    // the blocks lie back to back.
    write_varint(addrs[from].byte_range.start, content);
    uint64_t ordinal = 0;
    for (size_t i = from; i < to; ++i) {
      write_varint(addrs[i].byte_range.end - addrs[i].byte_range.start, content);
      // Ordinals are stored as steps from the previous entry, starting from 0 in each index block.
      // First ordinals 40 and 75 are written as 40 and 35.
      write_varint(addrs[i].first_ordinal - ordinal, content);
      ordinal = addrs[i].first_ordinal;
    }
    for (size_t i = from; i < to; ++i) {
      // Each key is written in full, with its length and all its bytes, so nothing depends on the
      // key before it.
      content.insert(content.end(), {0x01, 0x00});
      write_varint(block_keys[i].size(), content);
      content.insert(content.end(), block_keys[i].begin(), block_keys[i].end());
    }
    const uint32_t len = content.size();
    out.insert(out.end(), {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)});
    out.insert(out.end(), content.begin(), content.end());
  };
  // Needs a table of at least two blocks, or the second index block would have no entries to
  // describe.
  block(0, 1);
  block(1, addrs.size());
  // The footer is the index offset and the key count in 8 little-endian bytes each, then the
  // version in 4: 20 bytes in all.
  for (uint64_t v : {index_offset, uint64_t(keys.size())})
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
  out.insert(out.end(), {2, 0, 0, 0});
  return out;
}

TEST(SSTableDictionary, HandBuiltVersion2IndexReadsBack) {
  const auto keys = random_keys(4, 5000, kAlphabet, 0, 12);
  const Bytes v3 = term_table(keys);
  const Bytes v2 = as_version_2(v3, keys);
  check_against_model(v2, keys, false);
}

TEST(SSTableIndex, LookupEdgesInEveryForm) {
  const auto keys = random_keys(5, 3000, kAlphabet, 0, 12);
  const Bytes v3 = term_table(keys);
  const Bytes v2 = as_version_2(v3, keys);
  const Bytes one = term_table({"a", "b"});
  for (const Bytes* table : {&v3, &v2, &one}) {
    // The version is little-endian, so its first byte is enough for values below 256.
    const uint32_t version = (*table)[table->size() - 4];
    const uint64_t offset = read_u64_at(*table, table->size() - 20);
    auto index = SSTableIndex::load(version, offset,
                                    SlabRef::from_vector(Bytes(table->begin() + offset, table->end() - 20)));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->locate_with_key({}).value(), uint64_t{0});
    EXPECT_EQ(index->locate_with_ord(0), 0u);
    const bool single = table == &one;
    // Thirteen 0xFF bytes sort after any key here, since those have at most 12 bytes. A lone block
    // is still named, as its form never looks at the key.
    EXPECT_EQ(index->locate_with_key(bytes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF")).value(),
              single ? std::optional<uint64_t>(0) : std::nullopt);
    if (single) {
      EXPECT_EQ(index->get_block(0).value(), (std::optional<SSTableBlockAddress>{{{0, offset}, 0}}));
      EXPECT_EQ(index->get_block(1).value(), std::nullopt);
      continue;
    }
    const SSTableBlockAddress second = *index->get_block(1).value();
    // Both sides of a block boundary: the first ordinal of block 1 belongs to it, the one before
    // to block 0.
    EXPECT_EQ(index->locate_with_ord(second.first_ordinal), 1u);
    EXPECT_EQ(index->locate_with_ord(second.first_ordinal - 1), 0u);
    uint64_t last = 0;
    while (index->get_block(last + 1).value()) ++last;
    // The index does not know the key count, so an ordinal past the end still resolves to the last
    // block.
    EXPECT_EQ(index->locate_with_ord(keys.size()), last);
    EXPECT_EQ(index->locate_with_ord(kMax), last);
    EXPECT_EQ(index->get_block(last + 1).value(), std::nullopt);
  }
}

TEST(SSTableDictionary, EdgeCases) {
  const Dict empty = open_table<SSTableNoValueReader>(term_table({}));
  EXPECT_EQ(empty.num_terms(), 0u);
  EXPECT_EQ(empty.term_ordinal_or_next(bytes("x")), TermOrdHit::next(0));
  EXPECT_TRUE(collect(empty.range().ge(bytes("")).into_stream()).keys.empty());

  // Keys a, ab, b and their bounds.
  const Dict d = open_table<SSTableNoValueReader>(term_table({"a", "ab", "b"}));
  using P = std::vector<std::pair<std::string, uint64_t>>;
  EXPECT_EQ(collect(d.range().ge(bytes("ab")).lt(bytes("b")).into_stream()).keys, (P{{"ab", 1}}));
  EXPECT_EQ(collect(d.range().gt(bytes("a")).into_stream()).keys, (P{{"ab", 1}, {"b", 2}}));
  EXPECT_EQ(collect(d.range().le(bytes("ab")).into_stream()).keys, (P{{"a", 0}, {"ab", 1}}));
  // The bound "abc" is not a key; it falls between "ab" and "b".
  EXPECT_EQ(collect(d.range().lt(bytes("abc")).into_stream()).keys, (P{{"a", 0}, {"ab", 1}}));
  EXPECT_EQ(collect(d.range().ge(bytes("b")).lt(bytes("a")).into_stream()).keys, P{});

  // Lower key after every block key, and a key between a block's last key and its block key.
  const auto keys = random_keys(6, 5000, "ab", 8, 12);
  const Bytes table = term_table(keys);
  const Dict many = open_table<SSTableNoValueReader>(table);
  EXPECT_TRUE(collect(many.range().ge(bytes("c")).into_stream()).keys.empty());
  // Bounds the wrong way round across blocks: nothing, not an error.
  const Streamed reversed =
      collect(many.range().ge(bytes(keys.back())).lt(bytes(keys.front())).into_stream());
  EXPECT_TRUE(reversed.keys.empty());
  EXPECT_FALSE(reversed.error);
  EXPECT_EQ(many.term_ordinal_or_next(bytes("c")), TermOrdHit::next(kMax));
  const uint64_t offset = read_u64_at(table, table.size() - 20);
  auto index =
      SSTableIndex::load(3, offset, SlabRef::from_vector(Bytes(table.begin() + offset, table.end() - 20)));
  const uint64_t next_first = index->get_block(1).value()->first_ordinal;
  // The index holds a raised, shorter key for block 0, so a key just behind the block's real last
  // key still leads to block 0. The search there runs off the end, and the answer has to be the
  // first ordinal of block 1.
  const std::string between = keys[next_first - 1] + 'a';  // below the shortened block key
  ASSERT_TRUE(less(between, keys[next_first]));
  EXPECT_EQ(index->locate_with_key(bytes(between)).value(), uint64_t{0});
  EXPECT_EQ(many.term_ordinal_or_next(bytes(between)), TermOrdHit::next(next_first));

  // Included(k) for a missing upper key k gives Excluded(the next ordinal).
  auto ords = d.term_bounds_to_ord({BoundKind::Excluded, {'a'}}, {BoundKind::Included, {'a', 'c'}});
  // "a" is a key, so the bound keeps its kind. "ac" is missing and the next key is "b" at 2, so
  // the pair admits only ordinal 1, "ab".
  EXPECT_EQ(ords->first, (OrdBound{BoundKind::Excluded, 0}));
  EXPECT_EQ(ords->second, (OrdBound{BoundKind::Excluded, 2}));
  ords = d.term_bounds_to_ord({BoundKind::Excluded, {'a', 'a'}}, {BoundKind::Included, {'b'}});
  // "aa" is missing, so the first key after it, "ab" at 1, lies inside the range and the Excluded
  // bound turns into Included.
  EXPECT_EQ(ords->first, (OrdBound{BoundKind::Included, 1}));
  EXPECT_EQ(ords->second, (OrdBound{BoundKind::Included, 2}));
}

TEST(SSTableDictionary, ColumnDirectoryPrefix) {
  // Column name, 0x00, type byte; the value is the column's byte range.
  const std::vector<std::string> keys = {std::string("a\0\x01", 3), std::string("a\0\x05", 3),
                                         std::string("ab\0\x01", 4), std::string("b\0\x02", 3)};
  const auto d = open_table<SSTableRangeValueReader>(range_table(keys, 100));
  // The zero byte in the prefix keeps column "ab" out: its second byte is 'b'. The explicit length
  // 2 keeps that zero in the view.
  auto s = d.prefix_range(bytes(std::string_view("a\0", 2))).into_stream();
  ASSERT_TRUE(s);
  std::vector<std::pair<std::string, ByteRange>> got;
  while (s->advance()) got.push_back({text(s->key()), s->value()});
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, ByteRange>>{{keys[0], {100, 110}}, {keys[1], {110, 120}}}));
}

TEST(SSTableDictionary, RangeValuesAcrossBlocks) {
  const auto keys = random_keys(8, 4000, kAlphabet, 4, 12);
  const auto d = open_table<SSTableRangeValueReader>(range_table(keys, 5));
  auto s = d.range().into_stream();
  ASSERT_TRUE(s);
  uint64_t n = 0;
  while (s->advance()) {
    // Values are 10 bytes wide and back to back from 5, so key 3 has [35, 45); a value reader that
    // lost its place at a block change would show here.
    ASSERT_EQ(s->value(), (ByteRange{5 + 10 * n, 15 + 10 * n}));
    ++n;
  }
  EXPECT_EQ(n, keys.size());
  // A stream cut short by a failure also ends the loop, so the error is checked apart from the
  // count.
  EXPECT_FALSE(s->error());
}

TEST(KeySuccessor, Table) {
  EXPECT_EQ(key_successor(bytes("ab")), Bytes({'a', 'c'}));
  // The trailing 0xFF cannot be raised, so it is dropped and the byte before it goes from 'a' to
  // 'b'.
  EXPECT_EQ(key_successor(bytes("a\xFF")), Bytes({'b'}));
  EXPECT_EQ(key_successor(bytes("\xFF\xFF")), std::nullopt);
  EXPECT_EQ(key_successor({}), std::nullopt);
}

}  // namespace
}  // namespace skarnel::sstable
