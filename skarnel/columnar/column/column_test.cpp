/*
 * Serializes small columns to memory through column_bytes, opens them again with the typed openers
 * and checks both the raw bytes and the reads. One test covers each index kind. The last test
 * damages the bytes and expects invalid data.
 */
#include "skarnel/columnar/column/column.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace skarnel::columnar {
namespace {

std::vector<uint8_t> column_bytes(const PendingColumnIndex& index, const std::vector<uint64_t>& codes) {
  std::vector<uint8_t> out;
  VecWriter w(out);
  SliceIterable<uint64_t> src(codes);
  EXPECT_TRUE(serialize_column(index, src, kColumnCodecs, w));
  return out;
}

TEST(Column, FullLayoutAndReads) {
  auto bytes = column_bytes({}, {5, 7, 9});
  EXPECT_EQ(bytes.front(), 0);
  // The trailer holds the index length, here 1 because a Full index is its kind byte alone.
  EXPECT_THAT(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), testing::ElementsAre(1, 0, 0, 0));
  auto c = open_column_u64(SlabRef::from_vector(bytes), 2);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->num_docs(), 3u);
  EXPECT_EQ(c->first(1), 7u);
}

TEST(Column, OptionalWithoutValues) {
  std::vector<RowId> none;
  SliceIterable<RowId> rows(none);
  PendingColumnIndex index{IndexKind::Optional, &rows, 6, {}};
  auto bytes = column_bytes(index, {});
  // Kind 1, then 6 rows as a vint whose last byte carries the stop bit (0x80 | 6), then a block
  // count of zero.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), testing::ElementsAre(1, 0x86, 0, 0));
  auto c = open_column_i64(SlabRef::from_vector(bytes), 2);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->first(3), std::nullopt);
  EXPECT_TRUE(c->index.docid_range_to_rowids(0, 6).empty());
}

TEST(Column, MultivaluedFirstAndValues) {
  // Row 0 owns positions 0..2 and row 2 position 3; row 1 is absent from the list.
  std::vector<RowId> rows{0, 2}, offsets{0, 3, 4};
  SliceIterable<RowId> r(rows), o(offsets);
  PendingColumnIndex index{IndexKind::Multivalued, nullptr, 0, {&r, 3, &o}};
  auto c = open_column_u64(SlabRef::from_vector(column_bytes(index, {8, 1, 4, 6})), 2);
  ASSERT_TRUE(c) << c.error().message;
  std::vector<uint64_t> vals;
  c->values_for_doc(0, vals);
  EXPECT_THAT(vals, testing::ElementsAre(8u, 1u, 4u));
  EXPECT_FALSE(c->index.has_value(1));
  EXPECT_EQ(c->first(2), 6u);
}

TEST(Column, DamageIsInvalidData) {
  std::vector<RowId> rows{1};
  SliceIterable<RowId> r(rows);
  PendingColumnIndex optional{IndexKind::Optional, &r, 3, {}};
  auto mismatch = column_bytes(optional, {1, 2});  // one row with a value, two values
  auto long_index = column_bytes({}, {1});
  // Raises the low byte of the index length from 1 to 200, which reaches past the column.
  long_index[long_index.size() - 4] = 200;
  for (auto bytes : {std::vector<uint8_t>{0, 0, 0}, long_index, mismatch}) {
    auto c = open_column_u64(SlabRef::from_vector(bytes), 2);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, IoErrorKind::InvalidData);
  }
}

}  // namespace
}  // namespace skarnel::columnar
