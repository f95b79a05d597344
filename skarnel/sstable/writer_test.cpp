#include <gtest/gtest.h>

#include "skarnel/sstable/test_tables.h"

namespace skarnel::sstable {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes rep(uint8_t b, size_t n) { return Bytes(n, b); }
Bytes str(std::string_view s) { return {s.begin(), s.end()}; }

// Block content (after the flag) of a one-block table.
Bytes only_block(const Bytes& table) {
  const uint32_t len = table[0] | table[1] << 8 | table[2] << 16 | uint32_t{table[3]} << 24;
  EXPECT_EQ(table[4], 0);
  return {table.begin() + 5, table.begin() + 4 + len};
}

TEST(SSTableWriter, EmptyTableIs32Bytes) {
  EXPECT_EQ(term_table({}), cat({rep(0, 4), rep(0, 8), {4, 0, 0, 0, 0, 0, 0, 0}, rep(0, 8), {3, 0, 0, 0}}));
}

TEST(SSTableWriter, KeyEntryHeaders) {
  const std::string a16(16, 'a'), x15(15, 'x'), x30(30, 'x');
  struct Case {
    std::vector<std::string> keys;
    Bytes content;
  } cases[] = {
      {{""}, {0x00}},
      {{"", "a"}, {0x00, 0x10, 'a'}},
      {{"abc", "abd"}, {0x30, 'a', 'b', 'c', 0x12, 'd'}},
      {{a16, a16 + "b"}, cat({{0x01, 0x00, 0x10}, str(a16), {0x01, 0x10, 0x01, 'b'}})},
      {{x15, x30}, cat({{0xF0}, str(x15), {0xFF}, str(x15)})},
  };
  for (const auto& c : cases) {
    const Bytes table = term_table(c.keys);
    EXPECT_EQ(only_block(table), c.content) << c.keys.back();
    // One block: the end marker follows it, the index region is empty and the split 0.
    EXPECT_EQ(table.size(), 4 + 1 + c.content.size() + 4 + 28);
    EXPECT_EQ(read_u64_at(table, table.size() - 28), 0u);
    EXPECT_EQ(read_u64_at(table, table.size() - 20), 4 + 1 + c.content.size() + 4);
    EXPECT_EQ(read_u64_at(table, table.size() - 12), c.keys.size());
  }
}

TEST(SSTableWriter, RangeValuesStartEachBlockWithTheirOwnStart) {
  std::vector<uint8_t> out;
  VecWriter sink(out);
  SSTableWriter<SSTableRangeValueWriter> w(sink);
  ASSERT_TRUE(w.insert(bytes("a"), {7, 10}));
  ASSERT_TRUE(w.insert(bytes("b"), {10, 300}));
  ASSERT_TRUE(w.finish());
  EXPECT_EQ(only_block(out), Bytes({0x03, 0x07, 0x03, 0xA2, 0x02, 0x10, 'a', 0x10, 'b'}));
}

// Keys "p"*38 + two counter bytes: a long first entry, then 4-byte entries.
std::vector<std::string> prefixed_keys(size_t n) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back(std::string(38, 'p') + char(i >> 8) + char(i & 0xFF));
  return keys;
}

TEST(SSTableWriter, BlockClosesOnTheInsertThatPassesTheThreshold) {
  const Bytes table = term_table(prefixed_keys(1500));
  const uint32_t len = table[0] | table[1] << 8 | table[2] << 16;
  // 43 bytes for the whole first key, 5 for keys 256, 512 and 768 (two new bytes), 4 for the others:
  // 989 keys take 3998 bytes, the 990th passes 4000.
  EXPECT_EQ(len, 1u + 43 + 3 * 5 + 986 * 4);
  // The next block's first key is stored whole although it shares 39 bytes with the last one.
  const size_t second = 4 + len;
  EXPECT_EQ(table[second + 4], 0);
  EXPECT_EQ(Bytes(table.begin() + second + 5, table.begin() + second + 8), Bytes({0x01, 0x00, 40}));
  EXPECT_NE(read_u64_at(table, table.size() - 28), 0u);  // two blocks: an index
}

TEST(SSTableWriter, KeysOutOfOrderStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(term_table({"b", "a"}), "Keys should be increasing. \\(\"b\" > \"a\"\\)");
  EXPECT_DEATH(term_table({"ab", "a"}), "Keys should be increasing");
  EXPECT_DEATH(term_table({"a", "a"}), "Keys should be increasing");
  // An empty first key given twice is a repeat too.
  EXPECT_DEATH(term_table({"", ""}), "Keys should be increasing");
  // Across a block boundary the index builder checks the order.
  auto keys = prefixed_keys(990);
  keys.push_back(keys.back());
  EXPECT_DEATH(term_table(keys), "Keys should be increasing");
}

TEST(SSTableWriter, RangesMustBeContiguousInsideABlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::vector<uint8_t> out;
        VecWriter sink(out);
        SSTableWriter<SSTableRangeValueWriter> w(sink);
        (void)w.insert(bytes("a"), {0, 10});
        (void)w.insert(bytes("b"), {11, 20});
      },
      "must start where the previous");
}

class FailingSink final : public Write {
 public:
  IoResult<void> write_all(std::span<const uint8_t>) override {
    return std::unexpected(IoError::other("disk full"));
  }
  IoResult<void> flush() override { return {}; }
};

TEST(SSTableWriter, DestinationErrorsAreReturned) {
  FailingSink sink;
  SSTableWriter<SSTableNoValueWriter> w(sink);
  ASSERT_TRUE(w.insert(bytes("a")));
  auto r = w.finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disk full");

  // The buffer takes the first block; the error comes back from an insert that closes a later one.
  SSTableWriter<SSTableNoValueWriter> big(sink);
  size_t failed = 0;
  for (const auto& k : prefixed_keys(3000)) failed += big.insert(bytes(k)) ? 0 : 1;
  EXPECT_GE(failed, 1u);
}

TEST(SSTableIndexBuilder, ShortensBlockKeys) {
  struct Case {
    Bytes last, next, want;
  } cases[] = {
      {str("abcdefgh"), str("abzz"), str("abce")},
      {{'a', 0xFF, 0xFF}, str("b"), {'a', 0xFF, 0xFF}},
      {{'a', 0xFF, 'c', 'd'}, str("b"), {'a', 0xFF, 'd'}},
      {str("ab"), str("b"), str("ac")},
      {str("ab"), str("abc"), str("ab")},  // a prefix of the next key
      {str("abc"), str("abd"), str("abc")},
      {str("a"), str("b"), str("a")},
  };
  for (const auto& c : cases) {
    SSTableIndexBuilder b;
    b.add_block(c.last, {0, 10}, 0);
    b.shorten_last_block_key(c.next);
    EXPECT_EQ(b.blocks().back().last_key, c.want) << text(c.last);
  }
}

struct StoreBytes {
  Bytes headers;
  Bytes residuals;
};

StoreBytes store_of(const std::vector<SSTableBlockAddress>& addrs) {
  SSTableBlockAddressStoreWriter w;
  for (const auto& a : addrs) w.add_block(a);
  Bytes out;
  VecWriter sink(out);
  EXPECT_TRUE(w.serialize(sink));
  const uint64_t h = read_u64_at(out, 0);
  return {Bytes(out.begin() + 8, out.begin() + 8 + h), Bytes(out.begin() + 8 + h, out.end())};
}

std::vector<SSTableBlockAddress> equal_blocks(size_t n, uint64_t size, uint64_t keys, uint64_t first = 0) {
  std::vector<SSTableBlockAddress> out;
  for (uint64_t i = 0; i < n; ++i) out.push_back({{first + i * size, first + (i + 1) * size}, i * keys});
  return out;
}

TEST(SSTableBlockAddressStore, GroupHeadersAndResiduals) {
  // One block: start slope e, widths 1, the single residual 1.
  auto one = store_of({{{0, 100}, 0}});
  EXPECT_EQ(one.headers, cat({rep(0, 24), {100, 0, 0, 0}, rep(0, 4), {1, 1, 0, 0}}));
  EXPECT_EQ(one.residuals, Bytes({0x01}));

  // Equal blocks: slopes S and k, widths 1; residuals all at the shift (1): 3 * 2 + 1 bits.
  auto four = store_of(equal_blocks(4, 50, 7, 1000));
  EXPECT_EQ(
      four.headers,
      cat({rep(0, 8), {0xE8, 0x03, 0, 0, 0, 0, 0, 0}, rep(0, 8), {50, 0, 0, 0, 7, 0, 0, 0, 1, 1, 3, 0}}));
  EXPECT_EQ(four.residuals, Bytes({0x7F}));

  EXPECT_EQ(store_of(equal_blocks(128, 50, 7)).headers.size(), 36u);
  auto more = store_of(equal_blocks(129, 50, 7));
  ASSERT_EQ(more.headers.size(), 72u);
  EXPECT_EQ(read_u64_at(more.headers, 36), more.residuals.size() - 1);  // the second group's bits
  EXPECT_EQ(read_u64_at(more.headers, 44), 128u * 50);
  EXPECT_EQ(read_u64_at(more.headers, 52), 128u * 7);
  EXPECT_EQ(Bytes(more.headers.begin() + 68, more.headers.end()), Bytes({1, 1, 0, 0}));
}

}  // namespace
}  // namespace skarnel::sstable
