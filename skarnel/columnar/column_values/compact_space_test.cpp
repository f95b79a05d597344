/*
 * Checks the compact-space codec for IPv6 columns: which gaps are cut, how codes map to values and
 * back, and which stored blocks are refused. Most tests write addresses to a block, reopen it, and
 * compare the ranges, the code width or the values read. Others build a CompactSpace directly, for
 * limits a small column cannot reach. Expected ranges and widths follow from the gap cost of 36
 * bits, so changing that constant or the weighing changes the expected numbers here. The damage
 * tests edit block bytes by offset and so depend on the exact stored layout.
 */
#include "skarnel/columnar/column_values/compact_space.h"

#include <gtest/gtest.h>

#include <functional>

#include "skarnel/columnar/column_values/test_util.h"

namespace skarnel::columnar {
namespace {

using namespace testing;

constexpr u128 kMax = ~u128{0};

// Each conversion to uint8_t keeps the low byte, so 5 gives 5, 0, 0, 0.
Bytes footer_len_le(uint32_t n) { return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}; }

// The stored space of a written block: the bytes after num_bits up to the footer length.
CompactSpace space_of(const Bytes& block) {
  // The full block is opened first, so a test also fails when the header in front of the codes is
  // not accepted.
  auto d = load_u128_based_column_values(SlabRef::from_vector(block));
  EXPECT_TRUE(d);
  ByteCursor c = std::span<const uint8_t>(block).subspan(2);  // num_vals < 128 in these tests
  auto dec = CompactSpaceDecompressor::open(SlabRef::from_vector(Bytes(c.begin(), c.end())));
  EXPECT_TRUE(dec);
  return dec->compact_space();
}

uint8_t num_bits_of(const Bytes& block) {
  auto dec = CompactSpaceDecompressor::open(SlabRef::from_vector(Bytes(block.begin() + 2, block.end())));
  EXPECT_TRUE(dec);
  return dec->num_bits();
}

TEST(CompactSpace, EmptyColumn) {
  const Bytes block = write_ips({});
  EXPECT_EQ(num_bits_of(block), 1);
  // With no values the space still gets one placeholder range holding 0 under code 1. The largest
  // code is then 1, which is why the width is 1 bit and not 0.
  EXPECT_EQ(space_of(block).ranges(), (std::vector<CompactRange>{{0, 0, 1}}));
  auto col = load_u128_based_column_values(SlabRef::from_vector(block));
  ASSERT_TRUE(col);
  EXPECT_EQ((*col)->num_vals(), 0u);
  EXPECT_EQ((*col)->min_value(), ip(0));
}

TEST(CompactSpace, OneValueTwice) {
  const Bytes block = write_ips(ips({10, 10}));
  EXPECT_EQ(num_bits_of(block), 1);
  // Duplicates do not widen the space: the stretches below and above 10 are cut, and one code
  // remains.
  EXPECT_EQ(space_of(block).ranges(), (std::vector<CompactRange>{{10, 10, 1}}));
  auto col = load_u128_based_column_values(SlabRef::from_vector(block));
  ASSERT_TRUE(col);
  EXPECT_EQ(all_values(**col), ips({10, 10}));
}

TEST(CompactSpace, BuildCases) {
  struct Case {
    std::vector<Ipv6Addr> values;
    std::vector<CompactRange> ranges;
    uint8_t num_bits;
  };
  std::vector<Ipv6Addr> four_each;
  for (int i = 0; i < 4; ++i) {
    four_each.push_back(ip(100));
    four_each.push_back(ip(200));
  }
  // A cut pays when bits saved times number of values exceeds 36 per gap. For 100 and 200, cutting
  // shrinks 101 values (7 bits) to 2 (2 bits): two rows save 10 bits and the gap stays, eight rows
  // save 40 and it goes. Between 5 and 8 no gap is considered, as the difference is below 4. In
  // the last case the large gap saves 11 * 4 = 44 bits and is cut, while the one from 8 to 999
  // would save 8 * 4 = 32 and stays; 7 to 1000 use codes 1 to 994, so 2000000 gets 995.
  const Case cases[] = {
      {{ip(0), ip(kMax)}, {{0, 0, 1}, {kMax, kMax, 2}}, 2},
      {ips({0, 1, 2, 3}), {{0, 3, 1}}, 3},
      {ips({100, 200}), {{100, 200, 1}}, 7},
      {four_each, {{100, 100, 1}, {200, 200, 2}}, 2},
      {ips({5, 8}), {{5, 8, 1}}, 3},
      {ips({7, 1000, 7, 2000000}), {{7, 1000, 1}, {2000000, 2000000, 995}}, 10},
  };
  for (const auto& c : cases) {
    const Bytes block = write_ips(c.values);
    EXPECT_EQ(space_of(block).ranges(), c.ranges) << c.values.size();
    EXPECT_EQ(num_bits_of(block), c.num_bits) << c.values.size();
    auto col = load_u128_based_column_values(SlabRef::from_vector(block));
    ASSERT_TRUE(col);
    EXPECT_EQ(all_values(**col), c.values);
  }
}

TEST(CompactSpace, CodesAndValues) {
  // The zeros given as first codes are ignored and recomputed: ten values take codes 1 to 10, so
  // 100 gets 11.
  const CompactSpace s = CompactSpace::from_ranges({{10, 19, 0}, {100, 100, 0}});
  EXPECT_EQ(s.ranges()[1].first_code, 11u);
  EXPECT_EQ(s.amplitude(), 11u);
  EXPECT_EQ(s.compact_to_u128(1), u128{10});
  EXPECT_EQ(s.compact_to_u128(10), u128{19});
  EXPECT_EQ(s.compact_to_u128(11), u128{100});
  EXPECT_EQ(s.compact_to_u128(12), u128{101});  // past the last range: continues it
  EXPECT_EQ(s.compact_to_u128(0), u128{10});    // no range: the first value, not a stop
  // The code is the first code of the range plus the offset in it: 1 + (15 - 10) = 6.
  EXPECT_EQ(s.u128_to_compact(15), (std::expected<uint32_t, size_t>(6)));
  // For a value in no range, the error counts the ranges that end below it: none for 5, one for
  // 50, both for 101.
  EXPECT_EQ(s.u128_to_compact(5).error(), 0u);
  EXPECT_EQ(s.u128_to_compact(50).error(), 1u);
  EXPECT_EQ(s.u128_to_compact(101).error(), 2u);
  // The low 64 bits are all ones, so an offset of 1 must carry into the upper half; adding to the
  // low half alone would lose it.
  const u128 low_ones = (u128{7} << 64) | UINT64_MAX;
  const CompactSpace carry = CompactSpace::from_ranges({{low_ones, low_ones + 5, 0}});
  EXPECT_EQ(carry.compact_to_u128(2), u128{8} << 64);
}

TEST(CompactSpace, RangeListStoredForm) {
  // 0x80 is the VInt for zero: the high bit marks the last byte. Reading a count of zero gives a
  // space without ranges, whereas from_ranges would add the placeholder range.
  Bytes empty = {0x80};
  ByteCursor c = empty;
  auto none = CompactSpace::deserialize(c);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ranges().empty());
  Bytes out;
  none->serialize(out);
  EXPECT_EQ(out, (Bytes{0x80}));
  out.clear();
  CompactSpace::from_ranges({{0, 0, 0}, {5, 300, 0}}).serialize(out);
  ByteCursor back = out;
  auto s = CompactSpace::deserialize(back);
  ASSERT_TRUE(s);
  // The second range is stored as 5 - 0 and 300 - 5. Its first code 2 is not stored but follows
  // from the one value before it.
  EXPECT_EQ(s->ranges(), (std::vector<CompactRange>{{0, 0, 1}, {5, 300, 2}}));
}

TEST(CompactSpace, SpacesBeyond32BitsAreRefused) {
  // 2^40 + 1 values need 41 bits, and with no gap to cut the space cannot shrink.
  auto wide = CompactSpace::build_from_gaps(0, u128{1} << 40, {}, 10, kCostPerGapBits);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().kind, IoErrorKind::InvalidInput);
  // Every value of the 2^128 space, minus one gap, leaving 2^32 codes: one more than 32 bits hold.
  auto all = CompactSpace::build_from_gaps(0, kMax, {Gap{1, kMax - (u128{1} << 32) + 1}}, 2, kCostPerGapBits);
  // The amplitude saturates one below the true count, so after the cut it is 2^32 - 1 and passes
  // the width check. Only the exact count of codes over the ranges finds 2^32 and refuses.
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind, IoErrorKind::InvalidInput);
  auto fits =
      CompactSpace::build_from_gaps(0, kMax, {Gap{1, kMax - (u128{1} << 32) + 2}}, 2, kCostPerGapBits);
  // With the gap one value wider, 2^32 - 1 codes remain, and the last one is exactly UINT32_MAX.
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->amplitude(), UINT32_MAX);
}

TEST(CompactSpace, GapsAreCutWhenTheBitsSavedPayForThem) {
  // Three gaps of 99 values: for four values no cut pays and only the end cut happens; for 1000
  // values every cut pays.
  std::vector<Ipv6Addr> few = ips({0, 100, 200, 300});
  // Cutting the three gaps together would shrink 301 values to 4, from 9 bits to 3. For four rows
  // that saves 24 bits against a cost of 3 * 36 = 108.
  EXPECT_EQ(space_of(write_ips(few)).ranges(), (std::vector<CompactRange>{{0, 300, 1}}));
  std::vector<Ipv6Addr> many;
  for (int i = 0; i < 250; ++i) {
    for (uint64_t v : {0, 100, 200, 300}) many.push_back(ip(v));
  }
  // With 1000 rows the first gap alone saves one bit per row, 1000 against 36, so the gaps are cut
  // one after the other.
  auto ranges = space_of(write_ips(many)).ranges();
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[3], (CompactRange{300, 300, 4}));
}

TEST(CompactSpace, SearchMapsBoundsOnce) {
  std::vector<Ipv6Addr> values;
  for (int i = 0; i < 4; ++i) {
    values.push_back(ip(100));
    values.push_back(ip(200));
  }
  auto col = *load_u128_based_column_values(SlabRef::from_vector(write_ips(values)));
  // The 42 shows whether the call touched the list; a search that goes ahead would replace the
  // contents.
  std::vector<RowId> hits = {42};
  col->get_row_ids_for_value_range({ip(150), ip(180)}, {0, 100}, hits);
  EXPECT_EQ(hits, (std::vector<RowId>{42}));  // wholly in the cut gap: untouched
  col->get_row_ids_for_value_range({ip(180), ip(150)}, {0, 100}, hits);
  EXPECT_EQ(hits, (std::vector<RowId>{42}));  // empty range: untouched
  // Neither bound is a stored value: 150 lies in the cut gap and 250 above the last range, so what
  // remains between them is the code of 200.
  EXPECT_EQ(search<Ipv6Addr>(*col, ip(150), ip(250)), (std::vector<RowId>{1, 3, 5, 7}));
  EXPECT_EQ(search<Ipv6Addr>(*col, ip(50), ip(100)), (std::vector<RowId>{0, 2, 4, 6}));
  EXPECT_EQ(search<Ipv6Addr>(*col, ip(0), ip(kMax), 3, 6), (std::vector<RowId>{3, 4, 5}));
  EXPECT_TRUE(search<Ipv6Addr>(*col, ip(201), ip(kMax)).empty());
  EXPECT_EQ(col->min_value(), ip(100));
  EXPECT_EQ(col->max_value(), ip(200));
}

TEST(CompactSpace, CodeReader) {
  const Bytes block = write_ips(ips({1ull << 40, 1, 1, 1ull << 20, 1ull << 40}));
  auto codes = load_u128_compact_codes(SlabRef::from_vector(block));
  ASSERT_TRUE(codes);
  // The span of 2^40 values needs 41 bits, so the larger gap is cut whatever it costs. The smaller
  // one then takes the width from 21 to 2 bits and saves 19 * 5 = 95, more than 36. Each distinct
  // value is left with a code of its own, numbered in value order.
  EXPECT_EQ(all_values(**codes), (std::vector<uint64_t>{3, 1, 1, 2, 3}));
  EXPECT_EQ((*codes)->min_value(), 1u);
  EXPECT_EQ((*codes)->max_value(), 3u);
  // The bounds are compact codes, not addresses: 2 and 3 stand for 2^20 and 2^40.
  EXPECT_EQ(search<uint64_t>(**codes, 2, 3), (std::vector<RowId>{0, 3, 4}));
  uint64_t range[3];
  (*codes)->get_range(2, range);
  EXPECT_EQ(std::vector<uint64_t>(range, range + 3), (std::vector<uint64_t>{1, 2, 3}));
  auto it = (*codes)->iter();
  EXPECT_EQ(it->nth(1), std::optional<uint64_t>(1));
}

TEST(CompactSpace, AddressReaderBatchesAndIterator) {
  const std::vector<Ipv6Addr> values = ips({7, 9, 1000, 7});
  auto col = *load_u128_based_column_values(SlabRef::from_vector(write_ips(values)));
  const uint32_t idx[] = {3, 2, 2, 0, 1};
  std::optional<Ipv6Addr> opt[5];
  col->get_vals_opt(idx, opt);
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(opt[k], std::optional<Ipv6Addr>(values[idx[k]]));
  Ipv6Addr range[2];
  col->get_range(2, range);
  EXPECT_EQ(range[0], ip(1000));
  auto it = col->iter();
  // Four of the six steps can be made; the result is the number left over.
  EXPECT_EQ(it->advance(6), 2u);
  auto nth = col->iter();
  EXPECT_EQ(nth->nth(3), std::optional<Ipv6Addr>(ip(7)));
  EXPECT_EQ(nth->nth(0), std::nullopt);
}

TEST(CompactSpace, SecondWalkWithOtherValuesFails) {
  class Changing final : public Iterable<Ipv6Addr> {
   public:
    // The writer walks the source twice, first to build the space and then to write the codes. The
    // first walk yields a space of 1 to 500, so the 600 of the second has no code and the write
    // must fail.
    std::unique_ptr<ValueIter<Ipv6Addr>> boxed_iter() const override {
      return (walks_++ == 0 ? first_ : second_).boxed_iter();
    }

   private:
    // Mutable because boxed_iter is const but has to tell the walks apart.
    mutable int walks_ = 0;
    VectorIterable<Ipv6Addr> first_{ips({1, 500})};
    VectorIterable<Ipv6Addr> second_{ips({1, 600})};
  };
  Bytes out;
  VecWriter w(out);
  auto r = serialize_u128_based_column_values(Changing(), w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message, "Could not convert value to compact_space. This is a bug.");
}

TEST(CompactSpace, DamagedBlocksAreRefusedAtOpen) {
  const Bytes good = write_ips(ips({1, 2, 3, 700, 701, 2000, 2000}));
  // The unedited block must open, otherwise the refusals below would prove nothing about the
  // edits.
  ASSERT_TRUE(load_u128_based_column_values(SlabRef::from_vector(good)));
  auto with = [&](auto edit) {
    // Each case edits a fresh copy, so damage does not add up.
    Bytes b = good;
    edit(b);
    return load_u128_based_column_values(SlabRef::from_vector(b));
  };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    IoErrorKind kind;
    std::string message;
  };
  // The lowest byte of the footer length is enough, since this footer is far shorter than 256
  // bytes.
  const size_t L = good[good.size() - 4];
  const size_t footer = good.size() - 4 - L;
  // The offset of the width byte counts 8 bytes of flags, 3 for min and max (2000 takes two) and 1
  // for num_vals. The seven codes of 11 bits fill 77 bits, or 10 bytes, so erasing one byte leaves
  // too few. Setting the third length byte to 1 adds 65536 to the footer length.
  const Case cases[] = {
      {"codec byte 2", [](Bytes& b) { b[1] = 2; }, IoErrorKind::InvalidData, "Unknown code `{code}.`"},
      {"no codec byte", [](Bytes& b) { b.resize(1); }, IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"num_vals cut", [](Bytes& b) { b = {0x05}; }, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"fewer than 4 bytes", [](Bytes& b) { b.resize(4); }, IoErrorKind::InvalidData, ""},
      {"footer length past the bytes", [](Bytes& b) { b[b.size() - 2] = 1; }, IoErrorKind::InvalidData, ""},
      {"footer under 8 bytes",
       [&](Bytes& b) {
         // Five of the eight flag bytes stay and the new length says five, so the length itself is
         // consistent and it is the read of the flags that fails.
         b.resize(footer + 5);
         const Bytes len = footer_len_le(5);
         b.insert(b.end(), len.begin(), len.end());
       },
       IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"width 57", [&](Bytes& b) { b[good.size() - 4 - L + 8 + 3 + 1] = 57; }, IoErrorKind::InvalidData, ""},
      {"codes short", [&](Bytes& b) { b.erase(b.begin() + 2); }, IoErrorKind::InvalidData, ""},
      {"space cut short",
       [&](Bytes& b) {
         // The length shrinks along with the footer, so the codes keep their place and only the
         // last VInt of the space is cut.
         b[b.size() - 4] = static_cast<uint8_t>(L - 1);
         b.erase(b.end() - 5);
       },
       IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
  };
  for (const auto& c : cases) {
    auto r = with(c.edit);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().message;
    // An empty message means that only the kind of error is fixed by the test.
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
}

TEST(CompactSpace, FootersOutsideTheirSpaceAreRefused) {
  // Builds a block without codes by hand, since the writer would not produce a min or max outside
  // its own space. num_vals is 0, so no code bytes are needed in front of the footer.
  auto open_footer = [](u128 min, u128 max, std::vector<CompactRange> ranges) {
    Bytes b(8, 0);
    VIntU128::serialize_into_vec(min, b);
    VIntU128::serialize_into_vec(max, b);
    VIntU128::serialize_into_vec(0, b);
    b.push_back(1);
    if (ranges.empty()) {
      // The zero count is written directly because from_ranges would put in the placeholder range.
      b.push_back(0x80);
    } else {
      CompactSpace::from_ranges(std::move(ranges)).serialize(b);
    }
    // Taken before the length bytes are appended, as the stored length covers the footer alone.
    const uint32_t n = static_cast<uint32_t>(b.size());
    const Bytes len = footer_len_le(n);
    b.insert(b.end(), len.begin(), len.end());
    return CompactSpaceDecompressor::open(SlabRef::from_vector(b));
  };
  // The matching footer is accepted, so the refusals that follow come from the missing ranges, a
  // min below the first range and a max one past its end.
  EXPECT_TRUE(open_footer(10, 20, {{10, 20, 0}}));
  EXPECT_FALSE(open_footer(0, 0, {}));
  EXPECT_FALSE(open_footer(5, 20, {{10, 20, 0}}));
  EXPECT_FALSE(open_footer(10, 21, {{10, 20, 0}}));
}

}  // namespace
}  // namespace skarnel::columnar
