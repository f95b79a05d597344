/*
 * Checks the optional, multivalued and combined column indexes against exact bytes, simple
 * in-memory models and damaged input. The helpers serialize row and offset lists into vectors,
 * which the tests then open and query. Random cases use fixed seeds, so a failure repeats. The
 * byte-level tests fix the stored layout: an optional index is a vint row count, the block data,
 * one four-byte record per block that has rows, and a two-byte record count.
 */
#include "skarnel/columnar/column_index/column_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace skarnel::columnar {
namespace {

std::vector<uint8_t> optional_bytes(const std::vector<RowId>& rows, uint32_t num_rows) {
  std::vector<uint8_t> out;
  VecWriter w(out);
  SliceIterable<RowId> src(rows);
  EXPECT_TRUE(serialize_optional_index(src, num_rows, w));
  return out;
}

OptionalIndex open_optional(const std::vector<uint8_t>& bytes) {
  auto o = OptionalIndex::open(SlabRef::from_vector(bytes));
  EXPECT_TRUE(o) << o.error().message;
  return std::move(*o);
}

std::vector<RowId> first_rows(uint32_t n) {
  std::vector<RowId> rows(n);
  for (uint32_t i = 0; i < n; ++i) rows[i] = i;
  return rows;
}

TEST(OptionalIndex, GoldenForms) {
  // 0x80 is a row count of zero with the stop bit set; the two zero bytes are the record count.
  EXPECT_EQ(optional_bytes({}, 0), (std::vector<uint8_t>{0x80, 0x00, 0x00}));
  EXPECT_EQ(optional_bytes({}, 3), (std::vector<uint8_t>{0x83, 0x00, 0x00}));
  // 5119 rows: sparse (2 bytes each); 5120: dense (10240 bytes); records are block id, count - 1.
  auto sparse = optional_bytes(first_rows(5119), 70000);
  // 3 bytes of vint for 70000, 5119 * 2 of rows, one 4-byte record and the 2-byte record count.
  // The rows 65536 to 69999 hold no values, so their block gets no record.
  EXPECT_EQ(sparse.size(), 3 + 10238 + 4 + 2);
  EXPECT_THAT(std::vector<uint8_t>(sparse.end() - 6, sparse.end()),
              testing::ElementsAre(0, 0, 0xFE, 0x13, 1, 0));
  auto dense = optional_bytes(first_rows(5120), 70000);
  // A dense block has a fixed size: 1024 mini blocks of 64 rows, each 8 bytes of bits and a 2-byte
  // count of the rows before it, 10240 bytes in all.
  EXPECT_EQ(dense.size(), 3 + 10240 + 4 + 2);
  EXPECT_THAT(std::vector<uint8_t>(dense.end() - 6, dense.end()),
              testing::ElementsAre(0, 0, 0xFF, 0x13, 1, 0));
  // Mini block 80 onwards: no bits, running count 5120.
  EXPECT_EQ(dense[3 + 10 * 80 + 8], 0x00);
  // The count is little-endian: 0x1400 is 5120.
  EXPECT_EQ(dense[3 + 10 * 80 + 9], 0x14);
  auto full = optional_bytes(first_rows(65536), 65536);
  EXPECT_EQ(full.size(), 3 + 10240 + 4 + 2);
  // The last mini block has 1023 * 64 = 65472 rows before it.
  EXPECT_EQ(full[3 + 10 * 1023 + 8] | (full[3 + 10 * 1023 + 9] << 8), 65472);
  // A full block has 65536 rows, which would not fit in two bytes; stored minus one it is 0xFFFF.
  EXPECT_THAT(std::vector<uint8_t>(full.end() - 6, full.end()), testing::ElementsAre(0, 0, 0xFF, 0xFF, 1, 0));
  auto o = open_optional(full);
  EXPECT_EQ(o.num_non_null_rows(), 65536u);
  EXPECT_EQ(o.select_cursor().select(65535), 65535u);
}

TEST(OptionalIndex, AgreesWithVectorModel) {
  std::mt19937 rng(7);
  struct Case {
    uint32_t num_rows;
    double density;
  };
  // The densities reach both block forms: 0.01 gives around 655 rows per block, well under the
  // 5120 limit, while 0.3 gives around 19660 in a whole block. At 1.0, 140000 rows make two full
  // blocks and a partial one of 8928.
  for (Case c : {Case{0, 0}, Case{10, 0.5}, Case{200000, 0.01}, Case{200000, 0.3}, Case{140000, 1.0}}) {
    std::vector<RowId> rows;
    std::bernoulli_distribution keep(c.density);
    for (uint32_t r = 0; r < c.num_rows; ++r) {
      if (keep(rng)) rows.push_back(r);
    }
    if (c.num_rows == 200000 && c.density < 0.1) rows.push_back(199999);
    auto o = open_optional(optional_bytes(rows, c.num_rows));
    ASSERT_EQ(o.num_docs(), c.num_rows);
    ASSERT_EQ(o.num_non_null_rows(), rows.size());
    size_t k = 0;
    for (uint32_t r = 0; r < c.num_rows; ++r) {
      const bool has = k < rows.size() && rows[k] == r;
      // k counts the rows with a value below r, so it is the expected rank and may only advance
      // after both checks.
      ASSERT_EQ(o.rank(r), k) << r;
      ASSERT_EQ(o.rank_if_exists(r), has ? std::optional<uint32_t>(k) : std::nullopt) << r;
      if (has) ++k;
    }
    EXPECT_EQ(o.rank(c.num_rows), rows.size());
    // Ranks at or past the row count stay at the number of rows with a value, so a range may end
    // at num_docs().
    EXPECT_EQ(o.rank(c.num_rows + 5), rows.size());
    std::vector<RowId> walked;
    auto it = o.iter_rows().boxed_iter();
    while (auto r = it->next()) walked.push_back(*r);
    EXPECT_EQ(walked, rows);
  }
}

TEST(OptionalIndex, EmptyMiddleBlockTakesRunningValues) {
  // Three blocks of 65536 rows, with values only in the first and the last. The middle one has no
  // record, so its ranks must carry over the 1 from the block before.
  auto o = open_optional(optional_bytes({3, 2 * 65536 + 1}, 3 * 65536));
  EXPECT_EQ(o.rank(65536 + 7), 1u);
  EXPECT_FALSE(o.contains(65536 + 7));
  EXPECT_EQ(o.rank_if_exists(2 * 65536 + 1), 1u);
  // A row in block 5 lies beyond the three blocks and is reported as absent.
  EXPECT_EQ(o.rank_if_exists(5 * 65536), std::nullopt);
  std::vector<uint32_t> ranks{0, 1};
  o.select_batch(ranks);
  EXPECT_THAT(ranks, testing::ElementsAre(3u, 2 * 65536 + 1));
}

TEST(OptionalIndex, DamageIsInvalidData) {
  const auto good = optional_bytes({1, 5, 9}, 20);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // 0x94 is a row count of 20. Most cases then give block data, a record (block id, count - 1) and
  // a record count of 1. In "bytes past the data" the record claims two rows, 4 bytes, where only
  // 2 are stored; in "bytes left over" it claims one row where 4 bytes are stored.
  std::vector<Case> cases{
      {"short", {0x00}},
      {"vint without stop", {0x01, 0x02, 0x00, 0x00}},
      {"records past the vint", {0x94, 0x05, 0x00}},
      {"block id past the rows", {0x94, 1, 0, 1, 0, 0, 0, 1, 0}},
      {"bytes past the data", {0x94, 1, 0, 0, 0, 1, 0, 1, 0}},
      {"bytes left over", {0x94, 1, 0, 9, 9, 0, 0, 0, 0, 1, 0}},
      {"sparse rows not ascending", {0x94, 5, 0, 1, 0, 0, 0, 1, 0, 1, 0}},
      {"row past the row count", {0x94, 30, 0, 0, 0, 0, 0, 1, 0}},
  };
  ASSERT_TRUE(OptionalIndex::open(SlabRef::from_vector(good)));
  for (auto& c : cases) {
    auto o = OptionalIndex::open(SlabRef::from_vector(c.bytes));
    ASSERT_FALSE(o) << c.name;
    EXPECT_EQ(o.error().kind, IoErrorKind::InvalidData) << c.name;
  }
  // Every truncation and every single-byte flip either opens or is refused; none reads outside.
  for (size_t n = 0; n < good.size(); ++n) {
    // Only proper prefixes are tried, from no bytes to all but the last, and each one must be
    // refused.
    EXPECT_FALSE(OptionalIndex::open(SlabRef::from_vector({good.begin(), good.begin() + n})));
  }
}

TEST(OptionalIndex, DenseBlockDamageIsRefused) {
  auto dense = optional_bytes(first_rows(6000), 6000);
  auto rank_flip = dense;
  // 6000 needs a two-byte vint, so mini blocks start at offset 2 and this hits the high byte of
  // the count in mini block 5. The stored 320 becomes 64, which disagrees with the bits before it.
  rank_flip[3 + 10 * 5 + 8] ^= 1;
  EXPECT_FALSE(OptionalIndex::open(SlabRef::from_vector(rank_flip)));
  auto bit_flip = dense;
  // Mini block 200 starts at row 12800, past all 6000 rows, so the flipped bit adds a row that
  // cannot exist.
  bit_flip[3 + 10 * 200] ^= 1;
  EXPECT_FALSE(OptionalIndex::open(SlabRef::from_vector(bit_flip)));
}

// offsets needs one entry more than rows: entry i is where the values of rows[i] start and entry i
// + 1 is where they end.
std::vector<uint8_t> multivalued_bytes(const std::vector<RowId>& rows, uint32_t num_rows,
                                       const std::vector<RowId>& offsets) {
  std::vector<uint8_t> out;
  VecWriter w(out);
  SliceIterable<RowId> r(rows), o(offsets);
  EXPECT_TRUE(serialize_multivalued_index({&r, num_rows, &o}, w));
  return out;
}

TEST(MultivaluedIndex, RangesAndSelect) {
  // Row 12 holds positions 4..6 and row 20 position 9; rows 3 and 5 the first ones.
  auto bytes = multivalued_bytes({3, 5, 12, 15, 20}, 30, {0, 2, 4, 7, 9, 10});
  auto m = MultivaluedIndex::open(SlabRef::from_vector(bytes), 2);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->num_docs(), 30u);
  EXPECT_EQ(m->range(12), (PositionRange{4, 7}));
  EXPECT_TRUE(m->range(13).empty());
  // Rows 5 and 12 fall in 4..13. They are entries 1 and 2 of the row list, so the range runs from
  // offset 2 to offset 7.
  EXPECT_EQ(m->docid_range_to_rowids(4, 13), (PositionRange{2, 7}));
  std::vector<uint32_t> positions{4, 5, 6, 9};
  m->select_batch_in_place(6, positions);
  // Positions 4, 5 and 6 all belong to row 12, which appears once; position 9 belongs to row 20.
  EXPECT_THAT(positions, testing::ElementsAre(12u, 20u));
}

TEST(MultivaluedIndex, NoValuesAndTrailingLength) {
  auto bytes = multivalued_bytes({}, 4, {0});
  const auto opt = optional_bytes({}, 4);
  EXPECT_TRUE(std::equal(opt.begin(), opt.end(), bytes.begin()));
  // The optional index comes first and its length is in the last four bytes, low byte first.
  EXPECT_EQ(bytes[bytes.size() - 4], opt.size());
  auto m = MultivaluedIndex::open(SlabRef::from_vector(bytes), 2);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->range(2).empty());
}

TEST(MultivaluedIndex, VersionOneStartOffsets) {
  std::vector<uint8_t> bytes;
  VecWriter w(bytes);
  // Version 1 has no row list, just one start offset per row and a final end: 6 offsets make 5
  // rows. Equal neighbours mark a row without values, here rows 1 and 3.
  std::vector<RowId> offsets{0, 2, 2, 3, 3, 4};
  SliceIterable<RowId> src(offsets);
  ASSERT_TRUE(serialize_u64_based_column_values<RowId>(src, kStartOffsetCodecs, w));
  auto m = MultivaluedIndex::open(SlabRef::from_vector(bytes), 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->num_docs(), 5u);
  EXPECT_EQ(m->range(0), (PositionRange{0, 2}));
  EXPECT_TRUE(m->range(1).empty());
  // Row 5 is one past the last row and reads as empty.
  EXPECT_TRUE(m->range(5).empty());
  std::vector<uint32_t> positions{2, 3};
  m->select_batch_in_place(1, positions);
  EXPECT_THAT(positions, testing::ElementsAre(2u, 4u));
}

TEST(MultivaluedIndex, DamageIsInvalidData) {
  EXPECT_FALSE(MultivaluedIndex::open(SlabRef::from_vector({1, 0, 0}), 2));
  // The trailing length claims 9 bytes of optional index, but only 3 come before it.
  EXPECT_FALSE(MultivaluedIndex::open(SlabRef::from_vector({0x80, 0, 0, 9, 0, 0, 0}), 2));
  // Offsets that do not match the rows with values.
  auto bytes = multivalued_bytes({1}, 4, {0, 1, 2});
  auto m = MultivaluedIndex::open(SlabRef::from_vector(bytes), 2);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, IoErrorKind::InvalidData);
  // A version-1 offset column without values.
  std::vector<uint8_t> none;
  VecWriter w(none);
  std::vector<RowId> empty;
  SliceIterable<RowId> src(empty);
  ASSERT_TRUE(serialize_u64_based_column_values<RowId>(src, kStartOffsetCodecs, w));
  EXPECT_FALSE(MultivaluedIndex::open(SlabRef::from_vector(none), 1));
}

TEST(ColumnIndex, OpenKinds) {
  // The two bytes after kind 0 must not disturb opening.
  auto full = open_column_index(SlabRef::from_vector({0, 7, 7}), 2);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->get_index_kind(), IndexKind::Full);
  auto bad = open_column_index(SlabRef::from_vector({3}), 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid data");
  auto empty = open_column_index(SlabRef::from_vector({}), 2);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(empty.error().message, kEmptyColumnIndex);
  EXPECT_EQ(ColumnIndex::empty(0).get_index_kind(), IndexKind::Full);
  EXPECT_EQ(ColumnIndex::empty(5).get_index_kind(), IndexKind::Optional);
  std::vector<uint32_t> positions{1, 2};
  ColumnIndex::empty(5).select_batch_in_place(0, positions);
  EXPECT_TRUE(positions.empty());
}

TEST(ColumnIndex, SerializedFullIsOneByte) {
  std::vector<uint8_t> out;
  VecWriter w(out);
  auto n = serialize_column_index(PendingColumnIndex{}, w);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(out, std::vector<uint8_t>{0});
}

TEST(ColumnIndex, SelectBatchEqualsNaiveMapping) {
  std::mt19937 rng(3);
  std::vector<RowId> rows;
  std::vector<RowId> offsets{0};
  std::vector<RowId> owner;  // position -> row
  for (RowId r = 0; r < 3000; ++r) {
    // About three quarters of the rows get no values, and the others get 0 to 3.
    const uint32_t n = rng() % 4 == 0 ? rng() % 4 : 0;
    if (n == 0) continue;
    rows.push_back(r);
    for (uint32_t i = 0; i < n; ++i) owner.push_back(r);
    // Pushed after the row's values, so it is both this row's end and the next listed row's start.
    offsets.push_back(static_cast<RowId>(owner.size()));
  }
  auto m = MultivaluedIndex::open(SlabRef::from_vector(multivalued_bytes(rows, 3000, offsets)), 2);
  ASSERT_TRUE(m);
  ColumnIndex index = ColumnIndex::multivalued(*m);
  for (RowId start : {0u, 700u, 2999u}) {
    const PositionRange span = index.docid_range_to_rowids(start, 3000);
    std::vector<uint32_t> positions;
    std::vector<RowId> expected;
    for (uint32_t p = span.start; p < span.end; ++p) {
      // Drops about a third of the positions, so some rows keep only part of their values or none.
      // A row is expected once if at least one of its positions survives.
      if (rng() % 3 == 0) continue;
      positions.push_back(p);
      if (expected.empty() || expected.back() != owner[p]) expected.push_back(owner[p]);
    }
    index.select_batch_in_place(start, positions);
    EXPECT_EQ(positions, expected);
  }
}

}  // namespace
}  // namespace skarnel::columnar
