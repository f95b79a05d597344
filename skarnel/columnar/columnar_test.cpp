/*
 * Checks the column writer and the column reader against each other and against fixed bytes. The
 * round-trip tests record values in a ColumnarWriter, turn them into a byte vector with
 * serialize(), open it with open_reader() and compare the decoded values, index kinds or keys with
 * results worked out by hand. Others pin the encoding of the operation log and the footer, check
 * the row order computed for sorting, or hand damaged files to the reader. Helpers that return a
 * value use EXPECT, since ASSERT needs a void function, so a failed step there is reported without
 * ending the test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "skarnel/columnar/columnar.h"
#include "skarnel/common/panic.h"

namespace skarnel::columnar {
namespace {

using testing::ElementsAre;

std::vector<uint8_t> bytes_of(std::initializer_list<int> b) {
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The mapping gives the new row id for each recorded row, and null keeps the recorded order. A
// writer may be serialized more than once: the cardinality test does so with 3 and then 4 rows and
// gets a different index kind for the same column.
std::vector<uint8_t> serialize(ColumnarWriter& w, uint32_t num_rows,
                               const std::vector<RowId>* mapping = nullptr) {
  std::vector<uint8_t> out;
  VecWriter sink(out);
  EXPECT_TRUE(w.serialize(num_rows, mapping, sink));
  return out;
}

ColumnarReader open_reader(const std::vector<uint8_t>& bytes) {
  auto r = ColumnarReader::open(FileSlice(SlabRef::from_vector(bytes)));
  // The streamed message is evaluated only when the expectation fails, so error() is not touched
  // on a result that holds a reader.
  EXPECT_TRUE(r) << r.error().message;
  return std::move(*r);
}

// Joins the values of all rows into one list, so row boundaries are lost and a row without a value
// leaves no gap. Tests that care which row a value belongs to call values_for_doc for one row
// instead.
template <class T>
std::vector<T> all_values(const Column<T>& c) {
  std::vector<T> v;
  for (RowId r = 0; r < c.num_docs(); ++r) c.values_for_doc(r, v);
  return v;
}

// Expects exactly one column under the name. A name recorded with two types, such as "a" in
// ColumnOrderAndKeys, yields two handles and fails here.
Column<uint64_t> u64_column(const ColumnarReader& reader, std::string_view name) {
  auto handles = reader.read_columns(name);
  EXPECT_TRUE(handles && handles->size() == 1);
  auto c = (*handles)[0].open_u64_lenient();
  EXPECT_TRUE(c) << c.error().message;
  return std::move(*c);
}

// Pins the record format of the log. The header byte holds the payload length in its low six bits,
// and 0x40 marks a value as opposed to a new row. Integers are little-endian with their high zero
// bytes dropped, so row 0 is the header alone, 255 takes one byte and 256 takes two (0x00, 0x01).
// A number puts a type byte first: 0 for I64, 1 for U64, 2 for F64.
TEST(ColumnOperation, GoldenRecords) {
  struct Case {
    std::vector<uint8_t> got;
    std::vector<uint8_t> want;
  };
  auto enc = [](auto f) {
    uint8_t buf[kMaxOpLen];
    const size_t n = f(buf);
    return std::vector<uint8_t>(buf, buf + n);
  };
  // The longest number: 0x49 is 0x40 plus a length of 9, made of the type byte and eight payload
  // bytes.
  std::vector<uint8_t> max_u64 = bytes_of({0x49, 0x01});
  max_u64.insert(max_u64.end(), 8, 0xFF);
  // Floats keep all eight bytes even when these are zero, unlike integers, where u64(0) shrinks to
  // its type byte.
  std::vector<uint8_t> zero_f64 = bytes_of({0x49, 0x02});
  zero_f64.insert(zero_f64.end(), 8, 0x00);
  Ipv6Addr ip;
  for (int i = 0; i < 16; ++i) ip.octets[i] = static_cast<uint8_t>(i + 1);
  // An address has a fixed length of 16 bytes, hence the header 0x40 + 16 = 0x50, and carries no
  // type byte.
  std::vector<uint8_t> ip_rec{0x50};
  ip_rec.insert(ip_rec.end(), ip.octets.begin(), ip.octets.end());
  const Case cases[] = {
      {enc([](uint8_t* b) { return encode_new_row(0, b); }), bytes_of({0x00})},
      {enc([](uint8_t* b) { return encode_new_row(255, b); }), bytes_of({0x01, 0xFF})},
      {enc([](uint8_t* b) { return encode_new_row(256, b); }), bytes_of({0x02, 0x00, 0x01})},
      {enc([](uint8_t* b) { return encode_value_number(TypedNumber::u64(0), b); }), bytes_of({0x41, 0x01})},
      {enc([](uint8_t* b) { return encode_value_number(TypedNumber::i64(-1), b); }),
       bytes_of({0x42, 0x00, 0x01})},
      {enc([](uint8_t* b) { return encode_value_number(TypedNumber::i64(1), b); }),
       bytes_of({0x42, 0x00, 0x02})},
      {enc([](uint8_t* b) { return encode_value_number(TypedNumber::u64(UINT64_MAX), b); }), max_u64},
      {enc([](uint8_t* b) { return encode_value_number(TypedNumber::f64(0.0), b); }), zero_f64},
      {enc([](uint8_t* b) { return encode_value_bool(true, b); }), bytes_of({0x41, 0x01})},
      {enc([&](uint8_t* b) { return encode_value_ip(ip, b); }), ip_rec},
      {enc([](uint8_t* b) { return encode_value_u32(300, b); }), bytes_of({0x42, 0x2C, 0x01})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // Signed values are stored zigzag: 0 becomes 0, -1 becomes 1 and 1 becomes 2, so small negative
  // numbers stay short. The two extremes check that the transform loses nothing at either end of
  // the range.
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{1}, INT64_MIN, INT64_MAX}) {
    uint8_t buf[kMaxOpLen];
    encode_value_number(TypedNumber::i64(v), buf);
    // Masking the header with 0x3F removes the value mark and leaves the payload length; the
    // payload itself starts one byte in.
    EXPECT_EQ(decode_number(std::span<const uint8_t>(buf + 1, buf[0] & 0x3F)), TypedNumber::i64(v));
  }
}

// With no columns the file is a 32-byte key table followed by the 20-byte footer. The footer holds
// the table length in eight bytes, then the row count, the version and the magic in four bytes
// each, all little-endian. The row count of 7 survives although nothing was recorded.
TEST(ColumnarWriter, EmptyFileAndMemUsage) {
  ColumnarWriter w;
  EXPECT_EQ(w.mem_usage(), 7340224u);
  auto bytes = serialize(w, 7);
  ASSERT_EQ(bytes.size(), 52u);
  EXPECT_THAT(std::vector<uint8_t>(bytes.end() - 20, bytes.end()),
              ElementsAre(32, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 0x02, 0x71, 0x77, 0x42));
  auto reader = open_reader(bytes);
  EXPECT_EQ(reader.num_rows(), 7u);
  EXPECT_TRUE(reader.read_columns("a")->empty());
}

// A key is the column name, a zero byte and the type code, and the keys come out sorted. The zero
// byte sorts below any other, which places both "a" columns before "a.b" and keeps a lookup of "a"
// from matching "a.b".
TEST(ColumnarWriter, ColumnOrderAndKeys) {
  ColumnarWriter w;
  w.record_str(0, "b", "x");
  // 1 << 63 does not fit a signed integer, so this column resolves to U64 and gets type code 1 in
  // its key.
  w.record_numerical(0, "a", TypedNumber::u64(1ull << 63));
  w.record_str(0, "a", "y");
  w.record_numerical(0, "a.b", TypedNumber::i64(-3));
  // A name with a zero byte inside would clash with the separator. The writer leaves such a column
  // out without an error, so it is absent from the expected keys.
  w.record_numerical(0, std::string_view("z\0z", 3), TypedNumber::i64(1));
  auto reader = open_reader(serialize(w, 1));
  auto columns = reader.list_columns();
  ASSERT_TRUE(columns);
  std::vector<std::string> keys;
  // The column ranges must follow each other without gaps from offset 0, in the same order as the
  // keys.
  uint64_t expected_start = 0;
  for (auto& [name, handle] : *columns) {
    keys.push_back(column_key(name, handle.column_type()));
    EXPECT_EQ(handle.file_slice().start(), expected_start);
    expected_start = handle.file_slice().end();
  }
  EXPECT_THAT(keys, ElementsAre(std::string("a\0\1", 3), std::string("a\0\4", 3), std::string("a.b\0\0", 5),
                                std::string("b\0\4", 3)));
  auto a = reader.read_columns("a");
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[0].column_type(), ColumnType::U64);
  EXPECT_EQ((*a)[1].column_type(), ColumnType::Str);
  EXPECT_EQ(reader.read_columns("a.b")->size(), 1u);
  EXPECT_TRUE(reader.read_columns("c")->empty());
}

// Each case records its values in one column and checks the narrowest type that holds them all,
// preferring I64, then U64, then F64. INT64_MAX given as unsigned already rules out I64 because
// the writer's bound is inclusive; INT64_MAX - 1 does not.
TEST(ColumnarWriter, NumericalTypeResolution) {
  struct Case {
    std::vector<TypedNumber> values;
    NumericalType want;
  };
  const Case cases[] = {
      {{TypedNumber::u64(5), TypedNumber::i64(-1)}, NumericalType::I64},
      {{TypedNumber::u64(INT64_MAX)}, NumericalType::U64},
      {{TypedNumber::u64(INT64_MAX - 1)}, NumericalType::I64},
      {{TypedNumber::u64(1ull << 63), TypedNumber::i64(-1)}, NumericalType::F64},
      {{TypedNumber::i64(2), TypedNumber::f64(0.5)}, NumericalType::F64},
      {{}, NumericalType::I64},
  };
  for (const Case& c : cases) {
    ColumnarWriter w;
    // Bool columns are kept apart from numerical ones, so this declaration under the same name
    // does not force or narrow the numerical type.
    w.record_column_type("n", ColumnType::Bool, false);
    for (size_t i = 0; i < c.values.size(); ++i) w.record_numerical(static_cast<RowId>(i), "n", c.values[i]);
    if (c.values.empty()) continue;
    EXPECT_EQ(w.numerical_column_type("n"), c.want);
  }
  ColumnarWriter w;
  w.record_numerical(0, "n", TypedNumber::u64(1ull << 63));
  w.record_numerical(1, "n", TypedNumber::i64(-1));
  auto reader = open_reader(serialize(w, 2));
  auto handles = reader.read_columns("n");
  auto c = std::get<Column<double>>(*(*handles)[0].open());
  // Neither integer type holds both 2^63 and -1, so the two are stored as doubles. 2^63 is a power
  // of two and therefore survives exactly.
  EXPECT_THAT(all_values(c), ElementsAre(9223372036854775808.0, -1.0));
}

// A forced type rejects input of any other numerical type, even when the value would fit, as 7
// does here. The expected text is a regular expression, hence the escaped parentheses.
TEST(ColumnarWriterDeathTest, ForcedTypeAndSortFlag) {
  EXPECT_DEATH(
      {
        ColumnarWriter w;
        w.record_column_type("p", ColumnType::I64, false);
        w.record_numerical(0, "p", TypedNumber::u64(7));
      },
      "Input type forbidden. This column has been forced to type I64, received U64\\(7\\)");
  EXPECT_DEATH(
      {
        ColumnarWriter w;
        w.record_column_type("x", ColumnType::Bool, true);
      },
      "sort_values_within_row is only allowed for Bytes and Str columns");
}

// A second value for a row makes a column Multivalued, and a missing row makes it Optional,
// whether the hole lies between recorded rows ("gap") or after the last one ("full3" once four
// rows are asked for). A declared column without values is Optional, but Full when the file has
// zero rows, since then no row lacks a value.
TEST(ColumnarWriter, CardinalityAndDeclaredColumns) {
  ColumnarWriter w;
  w.record_numerical(0, "multi", TypedNumber::i64(1));
  w.record_numerical(0, "multi", TypedNumber::i64(2));
  w.record_numerical(0, "gap", TypedNumber::i64(1));
  w.record_numerical(2, "gap", TypedNumber::i64(1));
  for (RowId r = 0; r < 3; ++r) w.record_numerical(r, "full3", TypedNumber::i64(r));
  w.record_column_type("declared", ColumnType::DateTime, false);
  auto reader = open_reader(serialize(w, 3));
  EXPECT_EQ(u64_column(reader, "multi").get_index_kind(), IndexKind::Multivalued);
  EXPECT_EQ(u64_column(reader, "gap").get_index_kind(), IndexKind::Optional);
  EXPECT_EQ(u64_column(reader, "full3").get_index_kind(), IndexKind::Full);
  EXPECT_EQ(u64_column(reader, "declared").get_index_kind(), IndexKind::Optional);
  auto four = open_reader(serialize(w, 4));
  EXPECT_EQ(u64_column(four, "full3").get_index_kind(), IndexKind::Optional);
  ColumnarWriter empty;
  empty.record_column_type("declared", ColumnType::Bool, false);
  EXPECT_EQ(u64_column(open_reader(serialize(empty, 0)), "declared").get_index_kind(), IndexKind::Full);
}

// Terms receive ids in order of arrival, but the file stores their rank in sorted order. For "t"
// the sorted terms are a, ab, b, so the rows b, a, b, ab read back as 2, 0, 2, 1. Column "s" asks
// for sorting within a row and "u" does not, which is why the same input gives 0, 1 and 1, 0.
TEST(ColumnarWriter, DictionaryOrdinalsAndRowSort) {
  ColumnarWriter w;
  w.record_str(0, "t", "b");
  w.record_str(1, "t", "a");
  w.record_str(2, "t", "b");
  w.record_str(3, "t", "ab");
  w.record_column_type("s", ColumnType::Str, true);
  w.record_str(0, "s", "b");
  w.record_str(0, "s", "a");
  w.record_str(0, "u", "b");
  w.record_str(0, "u", "a");
  auto bytes = serialize(w, 4);
  auto reader = open_reader(bytes);
  EXPECT_THAT(all_values(u64_column(reader, "t")), ElementsAre(2u, 0u, 2u, 1u));
  EXPECT_THAT(all_values(u64_column(reader, "s")), ElementsAre(0u, 1u));
  EXPECT_THAT(all_values(u64_column(reader, "u")), ElementsAre(1u, 0u));
  auto t = into_str_column(*(*reader.read_columns("t"))[0].open());
  ASSERT_TRUE(t);
  std::vector<uint8_t> term;
  ASSERT_TRUE(t->bytes.ord_to_bytes(1, term).value());
  EXPECT_EQ(std::string(term.begin(), term.end()), "ab");
  // The range ends with D, and before it the column index length.
  const auto h = (*reader.read_columns("t"))[0];
  auto col = h.file_slice().read_bytes().value();
  uint32_t d;
  std::memcpy(&d, col.data() + col.len() - 4, 4);
  auto usage = h.space_usage();
  ASSERT_TRUE(usage);
  // The dictionary is counted apart, and the rest, including the four-byte length at the end,
  // counts as column bytes.
  EXPECT_EQ(usage->dictionary_num_bytes, d);
  EXPECT_EQ(usage->column_num_bytes, col.len() - d);
  EXPECT_EQ(col[col.len() - 8], 1);  // a Full index is one byte
  EXPECT_FALSE(into_str_column(*(*reader.read_columns("t"))[0].open()) == std::nullopt);
}

// The two strings differ only in their last byte, beyond the length at which terms are cut, so
// both rows end up sharing one dictionary term.
TEST(ColumnarWriter, LongTermsAreCut) {
  ColumnarWriter w;
  std::string a(70000, 'x');
  std::string b = a;
  b.back() = 'y';
  w.record_str(0, "t", a);
  w.record_str(1, "t", b);
  auto reader = open_reader(serialize(w, 2));
  auto c = into_str_column(*(*reader.read_columns("t"))[0].open());
  EXPECT_EQ(c->bytes.num_terms(), 1u);
}

// Row 1 has no value and sorts below every value: first in ascending order, last when reversed.
// Rows 0 and 3 tie on 5 and stay in row order both ways. A bool column cannot serve as the sort
// field and gives an empty list, while a numerical column without values leaves the rows as they
// were.
TEST(ColumnarWriter, SortOrder) {
  ColumnarWriter w;
  w.record_numerical(0, "f", TypedNumber::u64(5));
  w.record_numerical(2, "f", TypedNumber::u64(3));
  w.record_numerical(3, "f", TypedNumber::u64(5));
  w.record_bool(0, "flag", true);
  w.record_tie_breaker_column("tb");
  EXPECT_THAT(w.sort_order("f", 4, false), ElementsAre(1u, 2u, 0u, 3u));
  EXPECT_THAT(w.sort_order("f", 4, true), ElementsAre(0u, 3u, 2u, 1u));
  EXPECT_TRUE(w.sort_order("flag", 4, false).empty());
  EXPECT_THAT(w.sort_order("tb", 3, true), ElementsAre(0u, 1u, 2u));
}

// The mapping sends row 0 to 2, row 1 to 0 and row 2 to 1, so 10, 11, 12 read back as 11, 12, 10.
// The tie breaker ignores both the mapping and the recorded 99: it holds consecutive integers from
// a random start, bounded so that the run stays within 32 bits for any seed.
TEST(ColumnarWriter, RowMappingAndTieBreaker) {
  ColumnarWriter w;
  w.record_column_type("v", ColumnType::U64, false);
  for (RowId r = 0; r < 3; ++r) w.record_numerical(r, "v", TypedNumber::u64(10 + r));
  w.record_tie_breaker_column("tb");
  w.record_numerical(0, "tb", TypedNumber::i64(99));
  std::vector<RowId> mapping{2, 0, 1};
  for (uint64_t seed : {1u, 2u, 3u}) {
    seed_tie_breaker_generator(seed);
    auto reader = open_reader(serialize(w, 3, &mapping));
    EXPECT_THAT(all_values(u64_column(reader, "v")), ElementsAre(11u, 12u, 10u));
    auto tb = std::get<Column<int64_t>>(*(*reader.read_columns("tb"))[0].open());
    auto v = all_values(tb);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_GE(v[0], INT32_MIN);
    EXPECT_LE(v[0], int64_t{INT32_MAX} - 3);
    EXPECT_EQ(v[1], v[0] + 1);
    EXPECT_EQ(v[2], v[0] + 2);
  }
}

// Swapping the rows moves both values of old row 0 together, and 1 must still come before 2.
TEST(ColumnarWriter, MappingKeepsValuesOfARowInOrder) {
  ColumnarWriter w;
  w.record_numerical(0, "v", TypedNumber::i64(1));  // x
  w.record_numerical(0, "v", TypedNumber::i64(2));  // y
  w.record_numerical(1, "v", TypedNumber::i64(3));  // z
  std::vector<RowId> mapping{1, 0};
  auto reader = open_reader(serialize(w, 2, &mapping));
  auto c = std::get<Column<int64_t>>(*(*reader.read_columns("v"))[0].open());
  std::vector<int64_t> row0, row1;
  c.values_for_doc(0, row0);
  c.values_for_doc(1, row1);
  EXPECT_THAT(row0, ElementsAre(3));
  EXPECT_THAT(row1, ElementsAre(1, 2));
}

TEST(ColumnarReader, FooterChecks) {
  ColumnarWriter w;
  auto good = serialize(w, 3);
  auto v1 = good;
  // The version field starts eight bytes before the end, so this sets its low byte. Versions 1 and
  // 2 open; 0 and 3 do not.
  v1[v1.size() - 8] = 1;
  EXPECT_TRUE(ColumnarReader::open(FileSlice(SlabRef::from_vector(v1))));
  for (size_t pos : {good.size() - 8, good.size() - 8, good.size() - 1}) {
    for (uint8_t v : {0, 3}) {
      auto bad = good;
      bad[pos] = pos == good.size() - 1 ? 0x43 : v;
      auto r = ColumnarReader::open(FileSlice(SlabRef::from_vector(bad)));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Invalid data");
    }
  }
  auto s_too_large = good;
  // The table length starts 20 bytes before the end. A length of 200 exceeds the 32 bytes in front
  // of the footer.
  s_too_large[s_too_large.size() - 20] = 200;
  EXPECT_FALSE(ColumnarReader::open(FileSlice(SlabRef::from_vector(s_too_large))));
  // 19 bytes are one short of a whole footer.
  EXPECT_FALSE(ColumnarReader::open(FileSlice(SlabRef::from_vector(std::vector<uint8_t>(19, 0)))));
}

// A file with hand-made keys: every byte range points at the one stored byte.
std::vector<uint8_t> file_with_keys(const std::vector<std::string>& keys, ByteRange range = {0, 1}) {
  std::vector<uint8_t> out{0};
  VecWriter sink(out);
  ColumnarOutput output(sink);
  std::vector<uint8_t> table;
  VecWriter tw(table);
  sstable::SSTableWriter<sstable::SSTableRangeValueWriter> writer(tw);
  for (const auto& k : keys) {
    EXPECT_TRUE(writer.insert(stacker::key_bytes(k), range));
  }
  EXPECT_TRUE(writer.finish());
  std::vector<uint8_t> file{0};
  file.insert(file.end(), table.begin(), table.end());
  const uint64_t s = table.size();
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<uint8_t>(s >> (8 * i)));
  // Row count, version and magic, completing a footer that opens, so that failures come from the
  // keys alone.
  for (uint32_t v : {1u, 2u, kColumnarFooterMagic}) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  (void)output;
  return file;
}

// The damage sits in the key table, so opening succeeds and the error appears when columns are
// looked up or listed. A key may have an unknown type code, lack the separator, or point past the
// single stored byte. A name that is not valid UTF-8 is tolerated: 0xC3 lacks its continuation
// byte and becomes the replacement character, while 0x28 stays as "(".
TEST(ColumnarReader, KeyDamage) {
  auto unknown = open_reader(file_with_keys({std::string("n\0\x09", 3)}));
  auto r = unknown.read_columns("n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Unknown column code `9`");
  auto lossy = open_reader(file_with_keys({std::string("\xC3\x28\0\x01", 4)}));
  auto cols = lossy.list_columns();
  ASSERT_TRUE(cols);
  EXPECT_EQ((*cols)[0].first, "\xEF\xBF\xBD(");
  EXPECT_EQ((*cols)[0].second.column_type(), ColumnType::U64);
  EXPECT_FALSE(open_reader(file_with_keys({"x"})).list_columns());
  EXPECT_FALSE(open_reader(file_with_keys({std::string("n\0\1", 3)}, {0, 5})).read_columns("n"));
}

}  // namespace
}  // namespace skarnel::columnar

#include "skarnel/columnar/exercise_file.h"

namespace skarnel::columnar {
namespace {

// Builds six rows that cover the three index kinds: "full" has a value in each row, "opt" only in
// odd rows, and "multi" has a second term in odd rows. The single-value columns add the bool,
// address and date types.
std::vector<uint8_t> small_mixed_file() {
  ColumnarWriter w;
  for (RowId r = 0; r < 6; ++r) {
    w.record_numerical(r, "full", TypedNumber::u64(r * 3));
    if (r % 2) w.record_numerical(r, "opt", TypedNumber::i64(-static_cast<int64_t>(r)));
    w.record_str(r, "multi", r % 3 ? "b" : "a");
    if (r % 2) w.record_str(r, "multi", "c");
  }
  w.record_bool(2, "flag", true);
  Ipv6Addr ip;
  ip.octets[15] = 1;
  w.record_ip_addr(1, "ip", ip);
  w.record_datetime(0, "when", DateTime::from_timestamp_nanos(5));
  std::vector<uint8_t> out;
  VecWriter sink(out);
  EXPECT_TRUE(w.serialize(6, nullptr, sink));
  return out;
}

TEST(ColumnarDamage, TruncationsAndFlipsNeverReadOutside) {
  const auto good = small_mixed_file();
  ASSERT_TRUE(exercise_columnar_file(good));
  // The footer sits at the end, so each proper prefix, the empty one included, has to be rejected.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(exercise_columnar_file({good.begin(), good.begin() + n})) << n;
  }
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      auto bad = good;
      bad[i] ^= mask;
      // The result is ignored on purpose: a flipped byte can leave a readable file with other
      // contents, so the test asks only that the call returns.
      exercise_columnar_file(bad);
    }
  }
}

}  // namespace
}  // namespace skarnel::columnar
