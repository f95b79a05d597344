/*
 * Tests the columnar merge from whole files down to its parts. Helpers record rows through
 * ColumnarWriter, open the serialized bytes with ColumnarReader and pass pointers to the readers
 * to merge_columnar, which writes into a byte vector. The randomized test builds its expected rows
 * in the merge order and asks for equal bytes; the other file-level tests reopen the result or
 * look at the error. The last tests call the index, order and dictionary steps on their own.
 */
#include "skarnel/columnar/merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "skarnel/columnar/columnar.h"
#include "skarnel/columnar/dictionary/merge.h"

namespace skarnel::columnar {
namespace {

using testing::ElementsAre;

// One row of a test input: numbers, texts and a flag.
struct Row {
  std::vector<int64_t> n;
  std::vector<std::string> s;
  std::optional<bool> b;
};

// A row may give "n" and "s" no value, one or several, so the cardinality of each column follows
// from the data. An unset flag records nothing, which is not the same as a recorded false.
void record(ColumnarWriter& w, RowId row, const Row& r) {
  for (int64_t v : r.n) w.record_numerical(row, "n", TypedNumber::i64(v));
  for (const auto& v : r.s) w.record_str(row, "s", v);
  if (r.b) w.record_bool(row, "b", *r.b);
}

// The row count is passed separately because trailing rows without values record nothing: two rows
// of which only the first has a value must still give a file of 2 rows.
std::vector<uint8_t> write_rows(const std::vector<Row>& rows) {
  ColumnarWriter w;
  for (size_t i = 0; i < rows.size(); ++i) record(w, static_cast<RowId>(i), rows[i]);
  std::vector<uint8_t> out;
  VecWriter sink(out);
  EXPECT_TRUE(w.serialize(static_cast<uint32_t>(rows.size()), nullptr, sink));
  return out;
}

// Stores the set and opens the stored bytes, as BitSet offers no direct conversion. `max` is a row
// count here, so members run from 0 to max - 1.
ReadOnlyBitSet bitset(uint32_t max, const std::vector<uint32_t>& members) {
  BitSet set = BitSet::with_max_value(max);
  for (uint32_t m : members) set.insert(m);
  std::vector<uint8_t> bytes;
  VecWriter w(bytes);
  EXPECT_TRUE(set.serialize(w));
  return *ReadOnlyBitSet::open(SlabRef::from_vector(bytes));
}

// Keeps files, readers and pointers together for one merge. `ptrs` points into `readers`, so
// `readers` must not grow after construction, and a copy of the struct would still point at the
// source's readers.
struct Inputs {
  std::vector<std::vector<uint8_t>> files;
  std::vector<ColumnarReader> readers;
  std::vector<const ColumnarReader*> ptrs;
  explicit Inputs(const std::vector<std::vector<Row>>& segments) {
    for (const auto& rows : segments) files.push_back(write_rows(rows));
    for (const auto& f : files) readers.push_back(*ColumnarReader::open(FileSlice(SlabRef::from_vector(f))));
    // Needs the finished `readers`: a push_back that reallocates would leave earlier pointers
    // dangling.
    for (const auto& r : readers) ptrs.push_back(&r);
  }
};

// On failure the bytes already in the sink are dropped and only the error comes back.
IoResult<std::vector<uint8_t>> merge(const Inputs& in, const MergeOrder& order,
                                     std::vector<std::pair<std::string, ColumnType>> required = {}) {
  std::vector<uint8_t> out;
  VecWriter sink(out);
  auto r = merge_columnar(in.ptrs, required, order, sink);
  if (!r) return std::unexpected(r.error());
  return out;
}

std::vector<Row> random_rows(std::mt19937& rng, size_t n) {
  std::vector<Row> rows(n);
  for (Row& r : rows) {
    // k = 0 gives no number, 4 gives two and 1 to 3 give one, which mixes empty, single and
    // multivalued rows.
    const int k = rng() % 5;
    for (int i = 0; i < (k == 4 ? 2 : k == 0 ? 0 : 1); ++i) r.n.push_back(rng() % 1000);
    if (rng() % 3) r.s.push_back(std::string(1, static_cast<char>('a' + rng() % 20)));
    // Drawn independently of the letter above, so a row can hold no text, one, or two such as "c"
    // and "zz17".
    if (rng() % 7 == 0) r.s.push_back("zz" + std::to_string(rng() % 50));
    if (rng() % 2) r.b = rng() % 2;
  }
  return rows;
}

TEST(MergeColumnar, EqualsAWriterFedTheMergedRows) {
  std::mt19937 rng(11);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::vector<Row>> segments;
    // Only the middle segment can be empty; the outer two have 1 to 300 rows. This covers an empty
    // input between two filled ones.
    for (int i = 0; i < 3; ++i) segments.push_back(random_rows(rng, rng() % 300 + (i == 1 ? 0 : 1)));
    Inputs in(segments);
    std::vector<Row> expected;
    MergeOrder order;
    if (round % 2 == 0) {
      order.order = stack_merge_order(in.ptrs);
      for (const auto& seg : segments) expected.insert(expected.end(), seg.begin(), seg.end());
    } else {
      ShuffledMergeOrder s;
      for (uint32_t i = 0; i < segments.size(); ++i) {
        std::vector<uint32_t> alive;
        for (uint32_t r = 0; r < segments[i].size(); ++r) {
          // Drops about a quarter of the rows. The bitset and new_to_old_rows must name the same
          // rows, so both are filled from this one decision.
          if (rng() % 4) {
            alive.push_back(r);
            s.new_to_old_rows.push_back({i, r});
          }
        }
        s.alive_bitsets.push_back(bitset(static_cast<uint32_t>(segments[i].size()), alive));
      }
      // Mixes rows across segments and within each one. `expected` is filled from the final order,
      // before `s` is moved into the merge order.
      std::shuffle(s.new_to_old_rows.begin(), s.new_to_old_rows.end(), rng);
      for (const InputRow& r : s.new_to_old_rows) expected.push_back(segments[r.segment_ord][r.row_id]);
      order.order = std::move(s);
    }
    auto merged = merge(in, order);
    ASSERT_TRUE(merged) << merged.error().message;
    // Equal bytes ask for more than equal values: column types, cardinalities, dictionaries and
    // encodings must come out as if one writer had seen the merged rows from the start.
    EXPECT_EQ(*merged, write_rows(expected)) << "round " << round;
  }
}

TEST(MergeColumnar, NoInputsAndRequiredColumns) {
  Inputs none({});
  MergeOrder order{StackMergeOrder{}};
  auto empty = merge(none, order);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 52u);
  // A required column is written even when there are no inputs and therefore no rows.
  auto required = merge(none, order, {{"r", ColumnType::U64}});
  auto reader = ColumnarReader::open(FileSlice(SlabRef::from_vector(*required)));
  EXPECT_EQ(reader->read_columns("r")->size(), 1u);
  Inputs one({{Row{{1}, {}, {}}, Row{}}});
  MergeOrder stacked{stack_merge_order(one.ptrs)};
  // I64 and F64 are both numerical, so one name cannot require both. Str and Bytes are separate
  // categories, so the same name passes with them below.
  auto conflict = merge(one, stacked, {{"p", ColumnType::I64}, {"p", ColumnType::F64}});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message, kRequiredColumnConflict);
  EXPECT_TRUE(merge(one, stacked, {{"p", ColumnType::Str}, {"p", ColumnType::Bytes}}));
  auto with_r = merge(one, stacked, {{"absent", ColumnType::Bool}});
  auto rr = ColumnarReader::open(FileSlice(SlabRef::from_vector(*with_r)));
  auto c = (*rr->read_columns("absent"))[0].open_u64_lenient();
  // The input has 2 rows and neither has "absent", so the added column must be Optional with 0
  // values; a full index would promise a value for each row.
  EXPECT_EQ(c->get_index_kind(), IndexKind::Optional);
  EXPECT_EQ(c->values->num_vals(), 0u);
}

std::vector<uint8_t> numbers_file(std::string_view name, std::vector<TypedNumber> values, bool f64 = false) {
  ColumnarWriter w;
  for (size_t i = 0; i < values.size(); ++i) w.record_numerical(static_cast<RowId>(i), name, values[i]);
  (void)f64;
  std::vector<uint8_t> out;
  VecWriter sink(out);
  EXPECT_TRUE(w.serialize(static_cast<uint32_t>(values.size()), nullptr, sink));
  return out;
}

TEST(MergeColumnar, MergedNumericalTypes) {
  std::vector<TypedNumber> i64_small, u64_small, u64_max, i64_pos;
  for (int v = -5; v <= 5; ++v) i64_small.push_back(TypedNumber::i64(v));
  for (int v = 0; v <= 10; ++v) u64_small.push_back(TypedNumber::u64(v));
  for (int v = 0; v <= 5; ++v) i64_pos.push_back(TypedNumber::i64(v));
  // The largest value an i64 can hold. The cases expect a free choice of type to treat it as
  // beyond i64, giving F64 beside negatives and U64 beside 0 to 5, while a required I64 still
  // accepts it.
  u64_max.push_back(TypedNumber::u64(INT64_MAX));
  struct Case {
    std::vector<TypedNumber> a, b;
    std::vector<std::pair<std::string, ColumnType>> required;
    std::optional<ColumnType> want;  // none: the merge fails
  };
  // Without a requirement, -5..5 and 0..10 meet in I64, and a single 0.5 turns the column into
  // F64. A required type is binding: -5 does not fit U64, 2^63 is one too large for I64 and 1.5 is
  // not whole, so these merges fail instead of choosing another type.
  const Case cases[] = {
      {i64_small, u64_small, {}, ColumnType::I64},
      {i64_small, u64_max, {}, ColumnType::F64},
      {i64_pos, u64_max, {}, ColumnType::U64},
      {i64_small, {TypedNumber::f64(0.5)}, {}, ColumnType::F64},
      {i64_small, u64_small, {{"x", ColumnType::U64}}, std::nullopt},
      {{TypedNumber::u64(1ull << 63)}, u64_small, {{"x", ColumnType::I64}}, std::nullopt},
      {u64_max, u64_small, {{"x", ColumnType::I64}}, ColumnType::I64},
      {{TypedNumber::f64(1.5)}, u64_small, {{"x", ColumnType::U64}}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> files{numbers_file("x", c.a), numbers_file("x", c.b)};
    std::vector<ColumnarReader> readers;
    for (auto& f : files) readers.push_back(*ColumnarReader::open(FileSlice(SlabRef::from_vector(f))));
    std::vector<const ColumnarReader*> ptrs{&readers[0], &readers[1]};
    std::vector<uint8_t> out;
    VecWriter sink(out);
    MergeOrder order{stack_merge_order(ptrs)};
    auto r = merge_columnar(ptrs, c.required, order, sink);
    if (!c.want) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
      // The empty message tells a failed coercion apart from conflicting required columns, which
      // carry kRequiredColumnConflict.
      EXPECT_EQ(r.error().message, "");
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    auto merged = ColumnarReader::open(FileSlice(SlabRef::from_vector(out)));
    auto handles = merged->read_columns("x");
    ASSERT_EQ(handles->size(), 1u);
    EXPECT_EQ((*handles)[0].column_type(), *c.want);
    // Both F64 cases start `a` with the integer -5, so row 0 must read -5.0 after the conversion.
    if (*c.want == ColumnType::F64) {
      auto col = std::get<Column<double>>(*(*handles)[0].open());
      EXPECT_EQ(col.first(0), static_cast<double>(c.a[0].as_i64()));
    }
  }
}

TEST(MergeColumnar, CategoriesStayApartAndDeletedOnlyColumnsVanish) {
  ColumnarWriter a;
  a.record_str(0, "t", "x");
  a.record_bool(0, "k", true);
  a.record_numerical(1, "gone", TypedNumber::i64(3));
  ColumnarWriter b;
  b.record_bytes(0, "t", std::vector<uint8_t>{1});
  b.record_numerical(0, "k", TypedNumber::i64(1));
  std::vector<std::vector<uint8_t>> files(2);
  VecWriter wa(files[0]), wb(files[1]);
  ASSERT_TRUE(a.serialize(2, nullptr, wa));
  ASSERT_TRUE(b.serialize(1, nullptr, wb));
  std::vector<ColumnarReader> readers;
  for (auto& f : files) readers.push_back(*ColumnarReader::open(FileSlice(SlabRef::from_vector(f))));
  std::vector<const ColumnarReader*> ptrs{&readers[0], &readers[1]};
  // New row 0 is row 0 of the second input, and new row 1 is row 0 of the first. The bitset keeps
  // row 0 of the first input's 2 rows; the second input has no bitset and keeps its only row.
  ShuffledMergeOrder s{{{1, 0}, {0, 0}}, {bitset(2, {0}), std::nullopt}};
  MergeOrder order{std::move(s)};
  std::vector<uint8_t> out;
  VecWriter sink(out);
  ASSERT_TRUE(merge_columnar(ptrs, {}, order, sink));
  auto merged = ColumnarReader::open(FileSlice(SlabRef::from_vector(out)));
  EXPECT_EQ(merged->num_rows(), 2u);
  EXPECT_EQ(merged->read_columns("t")->size(), 2u);
  EXPECT_EQ(merged->read_columns("k")->size(), 2u);
  // The only value of "gone" sat in the deleted row 1, so no empty column may be left behind.
  EXPECT_TRUE(merged->read_columns("gone")->empty());
  auto t = into_str_column(*(*merged->read_columns("t"))[1].open());
  // Entry 1 of the "t" columns is the text one. Its single value comes from the first input, now
  // at new row 1; new row 0 has only the bytes value.
  EXPECT_FALSE(t->bytes.term_ordinal_column.index.has_value(0));
  EXPECT_TRUE(t->bytes.term_ordinal_column.index.has_value(1));
}

TEST(ColumnIndexMerge, StackedEdgeCases) {
  MergeOrder order{StackMergeOrder::stack(std::vector<uint32_t>{6, 2})};
  std::vector<uint8_t> opt;
  VecWriter w(opt);
  std::vector<RowId> rows{1, 4};
  SliceIterable<RowId> src(rows);
  ASSERT_TRUE(serialize_optional_index(src, 6, w));
  std::vector<ColumnIndex> indexes{ColumnIndex::optional(*OptionalIndex::open(SlabRef::from_vector(opt))),
                                   ColumnIndex::full(2)};
  // Stacking shifts the second input by the 6 rows before it: rows 1 and 4 stay, and its full rows
  // 0 and 1 become 6 and 7.
  auto merged = merge_column_index(indexes, order);
  EXPECT_EQ(merged->pending().kind, IndexKind::Optional);
  std::vector<RowId> got;
  auto it = merged->pending().non_null_row_ids->boxed_iter();
  while (auto r = it->next()) got.push_back(*r);
  EXPECT_THAT(got, ElementsAre(1u, 4u, 6u, 7u));
  EXPECT_EQ(merged->pending().num_rows, 8u);
  std::vector<ColumnIndex> none;
  EXPECT_EQ(detect_index_kind(none, MergeOrder{StackMergeOrder{}}), IndexKind::Full);
  // Stacked rows 3 and 4 have no value, so one full input is not enough for a full result.
  std::vector<ColumnIndex> full_empty{ColumnIndex::full(3), ColumnIndex::empty(2)};
  EXPECT_EQ(detect_index_kind(full_empty, MergeOrder{StackMergeOrder::stack(std::vector<uint32_t>{3, 2})}),
            IndexKind::Optional);
}

TEST(MergeOrder, StackAndShuffledRowCounts) {
  auto s = StackMergeOrder::stack(std::vector<uint32_t>{5, 0, 7});
  // Each entry is where its input ends: 5, 5 + 0, 5 + 7. The start of input 2 is thus entry 1, and
  // the last entry is the total.
  EXPECT_THAT(s.cumulative_row_counts, ElementsAre(5u, 5u, 12u));
  EXPECT_EQ(MergeOrder{s}.num_rows(), 12u);
  EXPECT_EQ(s.start(2), 5u);
  EXPECT_EQ((MergeOrder{ShuffledMergeOrder{{{1, 0}, {0, 2}}, {std::nullopt, std::nullopt}}}.num_rows()), 2u);
}

TEST(DictionaryMerge, TermOrdinalsOfTheUnion) {
  auto column_of = [](std::vector<std::string> terms) {
    ColumnarWriter w;
    for (size_t i = 0; i < terms.size(); ++i) w.record_str(static_cast<RowId>(i), "t", terms[i]);
    std::vector<uint8_t> out;
    VecWriter sink(out);
    EXPECT_TRUE(w.serialize(static_cast<uint32_t>(terms.size()), nullptr, sink));
    auto r = ColumnarReader::open(FileSlice(SlabRef::from_vector(out)));
    return into_str_column(*(*r->read_columns("t"))[0].open())->bytes;
  };
  BytesColumn a = column_of({"a", "c"});
  BytesColumn b = column_of({"b", "c"});
  // The null keeps its slot, so the remap tables line up with the inputs by position.
  std::vector<const BytesColumn*> inputs{&a, nullptr, &b};
  auto remap = merge_term_ordinals(inputs);
  ASSERT_TRUE(remap);
  // The union a, b, c gets ordinals 0, 1, 2. The first input's a and c map to 0 and 2, the last
  // one's b and c to 1 and 2.
  EXPECT_THAT((*remap)[0], ElementsAre(0u, 2u));
  EXPECT_TRUE((*remap)[1].empty());
  EXPECT_THAT((*remap)[2], ElementsAre(1u, 2u));
}

}  // namespace
}  // namespace skarnel::columnar
