/*
 * Writes documents through `FastFieldsWriter`, serializes them to memory and checks the columns
 * that `FastFieldReaders` finds in the bytes. Most tests follow one path: build a schema, create
 * the writer from it, add documents, then call `write_and_open` and query by field name or JSON
 * path. Documents become rows in the order they are added. Others check date truncation alone, or
 * errors raised while the writer is being created.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "skarnel/common/log.h"
#include "skarnel/fastfield/fastfield.h"
#include "skarnel/schema/date_precision.h"

namespace skarnel::fastfield {
namespace {

using columnar::ColumnType;
using schema::DefaultDocument;
using schema::FieldEntry;
using schema::OwnedValue;
using testing::ElementsAre;

struct Fixture {
  schema::Schema schema;
  FastFieldsWriter writer;
};

schema::NumericOptions fast_numeric() {
  schema::NumericOptions o;
  o.fast = true;
  return o;
}

schema::JsonObjectOptions fast_json(bool expand_dots) {
  schema::JsonObjectOptions o;
  o.fast.tokenizer = "raw";
  o.expand_dots_enabled = expand_dots;
  return o;
}

// Round trip through the serialized bytes, so the checks see what was written and not the writer's
// own state. The schema passed here must be the one the writer was made from, since names are
// resolved against it.
FastFieldReaders write_and_open(FastFieldsWriter& w, const schema::Schema& schema) {
  std::vector<uint8_t> out;
  VecWriter sink(out);
  EXPECT_TRUE(w.serialize(sink, nullptr));
  auto r = FastFieldReaders::open(FileSlice(SlabRef::from_vector(out)), schema);
  EXPECT_TRUE(r);
  return std::move(*r);
}

// Collects the raw u64 codes of rows 0 to `rows` - 1 into one flat list. A row without values
// leaves no gap, so rows {3, 1, 2} and {} give 3, 1, 2. For an unsigned column the code is the
// value; signed numbers and dates must be decoded with `from_u64`.
std::vector<uint64_t> codes(const FastFieldReaders& r, std::string_view name, uint32_t rows) {
  auto c = r.u64_lenient_column(nullptr, name);
  EXPECT_TRUE(c && *c) << name;
  std::vector<uint64_t> v;
  // The expectation above does not end the function, so a missing column must return before it is
  // dereferenced.
  if (!c || !*c) return v;
  for (columnar::RowId row = 0; row < rows; ++row) (*c)->first.values_for_doc(row, v);
  return v;
}

TEST(DateTruncation, TowardZero) {
  using schema::DateTimePrecision;
  EXPECT_EQ(
      schema::truncate_date_time(DateTime::from_timestamp_nanos(1234567891), DateTimePrecision::Milliseconds)
          .into_timestamp_nanos(),
      1234000000);
  // Negative times show the direction: -1.5 s becomes -1 s, where rounding down would give -2 s.
  // Likewise -1501 ns becomes -1000 ns below.
  EXPECT_EQ(
      schema::truncate_date_time(DateTime::from_timestamp_nanos(-1500000000), DateTimePrecision::Seconds)
          .into_timestamp_nanos(),
      -1000000000);
  EXPECT_EQ(schema::truncate_date_time(DateTime::from_timestamp_nanos(-1501), DateTimePrecision::Microseconds)
                .into_timestamp_nanos(),
            -1000);
}

TEST(FastFieldsWriter, DeclaredColumnsAndValues) {
  schema::SchemaBuilder b;
  auto price = b.add_field(FieldEntry::new_u64("price", fast_numeric()));
  auto title = b.add_field(FieldEntry::new_text("title", {}));
  auto cat = b.add_field(FieldEntry::new_facet("cat", {}));
  schema::TextOptions fast_text;
  fast_text.fast.tokenizer = "raw";
  auto raw = b.add_field(FieldEntry::new_text("raw", fast_text));
  fast_text.fast.tokenizer = "default";
  auto words = b.add_field(FieldEntry::new_text("words", fast_text));
  schema::DateOptions date_options;
  date_options.fast = true;
  date_options.precision = schema::DateTimePrecision::Milliseconds;
  auto date = b.add_field(FieldEntry::new_date("d", date_options));
  auto schema = std::move(b).build();
  auto w = FastFieldsWriter::from_schema(schema, tokenizer::TokenizerManager::make_default());
  ASSERT_TRUE(w);
  DefaultDocument d0;
  // Three values in one document, deliberately unsorted: the column must keep their order and
  // duplicate no row.
  ASSERT_TRUE(d0.add_field_value(price, schema::ArrayValue{{uint64_t{3}, uint64_t{1}, uint64_t{2}}}));
  ASSERT_TRUE(d0.add_field_value(title, "not fast"));
  ASSERT_TRUE(d0.add_field_value(raw, "Hello World"));
  ASSERT_TRUE(d0.add_field_value(words, "Hello World"));
  ASSERT_TRUE(d0.add_field_value(date, DateTime::from_timestamp_nanos(1234567891)));
  // The explicit length is needed because the text contains a zero byte, which would otherwise end
  // it after "b".
  ASSERT_TRUE(d0.add_field_value(cat, schema::FacetValue{std::string("b\0a", 3)}));
  ASSERT_TRUE(w->add_document(d0));
  // An empty document still takes a row, otherwise later documents would be matched to the wrong
  // rows.
  ASSERT_TRUE(w->add_document(DefaultDocument()));
  EXPECT_EQ(w->num_docs(), 2u);
  auto r = write_and_open(*w, schema);
  EXPECT_THAT(codes(r, "price", 2), ElementsAre(3u, 1u, 2u));
  // The facet was declared with default options and still gets a string column, while the default
  // text field `title` gets none and its value is passed over without an error.
  EXPECT_EQ(r.columnar().read_columns("cat")->at(0).column_type(), ColumnType::Str);
  EXPECT_TRUE(r.columnar().read_columns("title")->empty());
  auto words_col = r.str_column("words");
  ASSERT_TRUE(words_col && *words_col);
  // The same text gives two terms with the "default" tokenizer but one with "raw", which keeps it
  // whole.
  EXPECT_EQ((*words_col)->bytes.num_terms(), 2u);
  auto raw_col = r.str_column("raw");
  EXPECT_EQ((*raw_col)->bytes.num_terms(), 1u);
  auto d = r.u64_lenient_column(nullptr, "d");
  EXPECT_EQ((*d)->second, ColumnType::DateTime);
  // The declared millisecond precision cuts 1234567891 ns to 1234000000 ns before storage.
  EXPECT_EQ(columnar::from_u64<int64_t>(*(*d)->first.first(0)), 1234000000);
  // A known field that is not fast is an error, whereas an unknown name, or a path below a field
  // that is not JSON, resolves to an empty optional.
  auto title_err = r.resolve_field("title");
  ASSERT_FALSE(title_err);
  EXPECT_EQ(title_err.error().message, "Field \"title\" is not configured as fast field");
  EXPECT_EQ(*r.resolve_field("nothing"), std::nullopt);
  EXPECT_EQ(*r.resolve_field("price.x"), std::nullopt);
  // Asking for the wrong kind of column is likewise an empty result and not an error.
  EXPECT_EQ(*r.str_column("price"), std::nullopt);
  EXPECT_EQ(*r.bytes_column("raw"), std::nullopt);
}

TEST(FastFieldsWriter, UnknownTokenizer) {
  schema::SchemaBuilder b;
  schema::TextOptions t;
  t.fast.tokenizer = "foo";
  b.add_field(FieldEntry::new_text("t", t));
  // The tokenizer is looked up when the writer is created, so a bad name fails before any document
  // is added. Text and JSON fields quote the name differently, in backticks and in double quotes.
  auto w = FastFieldsWriter::from_schema(std::move(b).build(), tokenizer::TokenizerManager::make_default());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, EngineError::Kind::InvalidArgument);
  EXPECT_EQ(w.error().message, "Tokenizer `foo` not found");
  schema::SchemaBuilder j;
  auto opts = fast_json(false);
  opts.fast.tokenizer = "foo";
  j.add_field(FieldEntry::new_json("j", opts));
  auto wj = FastFieldsWriter::from_schema(std::move(j).build(), tokenizer::TokenizerManager::make_default());
  EXPECT_EQ(wj.error().message, "Tokenizer \"foo\" not found");
}

TEST(FastFieldsWriter, NumbersForADeclaredTypeAreConvertedOrSkipped) {
  std::vector<std::string> warnings;
  set_log_sink([&](LogLevel, std::string_view, std::string_view m) { warnings.emplace_back(m); },
               LogLevel::Warn);
  schema::SchemaBuilder b;
  auto n = b.add_field(FieldEntry::new_u64("n", fast_numeric()));
  auto schema = std::move(b).build();
  auto w = FastFieldsWriter::from_schema(schema, tokenizer::TokenizerManager::make_default());
  // One value per document: 5 and 2.0 convert exactly to unsigned, while -1 and 2.5 do not. Those
  // two rows stay empty, each with a warning, yet `add_document` succeeds for them too.
  for (OwnedValue v : {OwnedValue(int64_t{5}), OwnedValue(int64_t{-1}), OwnedValue(2.0), OwnedValue(2.5)}) {
    DefaultDocument d;
    ASSERT_TRUE(d.add_field_value(n, v));
    ASSERT_TRUE(w->add_document(d));
  }
  // The sink refers to the local `warnings`, so it must be removed before the test returns.
  set_log_sink({});
  auto r = write_and_open(*w, schema);
  EXPECT_THAT(codes(r, "n", 4), ElementsAre(5u, 2u));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings[0], testing::HasSubstr("\"n\""));
  EXPECT_THAT(warnings[0], testing::HasSubstr("I64(-1)"));
}

// Wraps `leaf` in `levels` one-element arrays: 2 levels around 7 give [[7]].
OwnedValue nested_arrays(int levels, OwnedValue leaf) {
  for (int i = 0; i < levels; ++i) leaf = schema::ArrayValue{{leaf}};
  return leaf;
}

TEST(FastFieldsWriter, JsonPaths) {
  for (bool expand : {false, true}) {
    schema::SchemaBuilder b;
    auto attrs = b.add_field(FieldEntry::new_json("attrs", fast_json(expand)));
    auto schema = std::move(b).build();
    auto w = FastFieldsWriter::from_schema(schema, tokenizer::TokenizerManager::make_default());
    schema::ObjectValue size{{{"w", uint64_t{3}}}};
    schema::ObjectValue obj{{{"color", "red"},
                             {"size", size},
                             {"a.b", int64_t{1}},
                             {"tags", schema::ArrayValue{{"x", "y"}}},
                             {"deep19", nested_arrays(19, int64_t{7})},
                             {"deep20", nested_arrays(20, int64_t{7})},
                             {"when", DateTime::from_timestamp_nanos(1234567891)},
                             {"blob", schema::BytesValue{{1, 2}}}}};
    DefaultDocument d;
    ASSERT_TRUE(d.add_field_value(attrs, obj));
    ASSERT_TRUE(w->add_document(d));
    auto r = write_and_open(*w, schema);
    const auto& c = r.columnar();
    // Path segments are joined by the byte 1. The octal escape matters: in "\x1a" the letter would
    // be read as part of the hex number.
    EXPECT_EQ(c.read_columns("attrs\1color")->at(0).column_type(), ColumnType::Str);
    EXPECT_EQ(c.read_columns("attrs\1size\1w")->size(), 1u);
    // With dot expansion the key "a.b" becomes two segments; without it the dot stays inside one.
    EXPECT_EQ(c.read_columns(expand ? "attrs\1a\1b" : "attrs\1a.b")->size(), 1u);
    // Nineteen arrays around the 7 still yield a column. At twenty the value is left out, although
    // adding the document succeeds.
    EXPECT_EQ(c.read_columns("attrs\1deep19")->size(), 1u);
    EXPECT_TRUE(c.read_columns("attrs\1deep20")->empty());
    EXPECT_TRUE(c.read_columns("attrs\1blob")->empty());
    // The query text is attrs.a\.b, whose escaped dot belongs to the key. It must lead to the
    // stored column in both modes, so the resolved name follows the expansion setting.
    EXPECT_EQ(*r.resolve_field("attrs.a\\.b"), expand ? "attrs\1a\1b" : "attrs\1a.b");
    // The list limits which column types may be returned, so the numeric path is found and the
    // string column `attrs.color` gives an empty result.
    std::vector<ColumnType> numeric{ColumnType::I64, ColumnType::U64, ColumnType::F64};
    EXPECT_TRUE(*r.u64_lenient_column(&numeric, "attrs.size.w"));
    EXPECT_FALSE(*r.u64_lenient_column(&numeric, "attrs.color"));
    auto tags = r.str_column("attrs.tags");
    // Both array elements belong to document 0, hence a range of two rows for it.
    EXPECT_EQ((*tags)->bytes.term_ordinal_column.index.value_row_ids(0).len(), 2u);
    auto when = r.u64_lenient_column(nullptr, "attrs.when");
    // Unlike the declared date field with millisecond precision, this JSON date keeps its
    // nanoseconds.
    EXPECT_EQ(columnar::from_u64<int64_t>(*(*when)->first.first(0)), 1234567891);
    auto usage = r.space_usage();
    ASSERT_TRUE(usage);
    // Usage is keyed by the dotted path. Only the string column of these two has a dictionary, so
    // the number reports no dictionary size.
    EXPECT_TRUE(usage->fields().at("attrs.color").column_num_bytes->dictionary_num_bytes);
    EXPECT_FALSE(usage->fields().at("attrs.size.w").column_num_bytes->dictionary_num_bytes);
  }
}

TEST(FastFieldsWriter, TieBreakerValuesAreIgnored) {
  schema::SchemaBuilder b;
  auto tb = b.add_field(FieldEntry::unchecked("tb", schema::FieldType::tie_breaker()));
  auto schema = std::move(b).build();
  auto w = FastFieldsWriter::from_schema(schema, tokenizer::TokenizerManager::make_default());
  DefaultDocument d;
  // 1 << 40 is far above INT32_MAX, so the bound below can hold only if the supplied value was not
  // stored.
  ASSERT_TRUE(d.add_field_value(tb, int64_t{1} << 40));
  ASSERT_TRUE(w->add_document(d));
  ASSERT_TRUE(w->add_document(d));
  auto r = write_and_open(*w, schema);
  auto c = r.u64_lenient_column(nullptr, "tb");
  ASSERT_TRUE(c && *c);
  const int64_t x = columnar::from_u64<int64_t>(*(*c)->first.first(0));
  // The column holds a starting number chosen elsewhere, then one more per document. The test
  // therefore fixes no exact value, only the upper bound and the step of 1 between the two rows.
  EXPECT_LE(x, int64_t{INT32_MAX} - 2);
  EXPECT_EQ(columnar::from_u64<int64_t>(*(*c)->first.first(1)), x + 1);
}

}  // namespace
}  // namespace skarnel::fastfield
