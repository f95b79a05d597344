/*
 * Writes small documents through SegmentWriter into a RAM directory, opens the finished segment
 * with SegmentReader and compares the terms, postings and field norms in it with values worked out
 * by hand. Each test starts from write_docs, and most then use terms_of to turn one field's index
 * into a sorted map. JSON terms are looked up by keys built byte by byte in json_key, so the tests
 * also pin the term encoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "skarnel/directory/ram_directory.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/indexer/segment_writer.h"

namespace skarnel::indexer {
namespace {

using schema::Field;
using schema::IndexRecordOption;
using schema::OwnedValue;
using Bytes = std::vector<uint8_t>;

// The order of the add_field calls gives the field ids that the tests use as bare numbers: t 0,
// raw 1, j 2, dots 3, n 4, cat 5, m 6. A field inserted before the end would shift the ids after
// it.
schema::Schema indexing_schema() {
  schema::SchemaBuilder b;
  auto text = [](std::string tokenizer) {
    schema::TextOptions t;
    t.indexing =
        schema::TextFieldIndexing{IndexRecordOption::WithFreqsAndPositions, true, std::move(tokenizer)};
    return t;
  };
  b.add_field(schema::FieldEntry::new_text("t", text("default")));
  b.add_field(schema::FieldEntry::new_text("raw", text("raw")));
  schema::JsonObjectOptions j;
  j.indexing = schema::TextFieldIndexing{IndexRecordOption::WithFreqsAndPositions, false, "default"};
  b.add_field(schema::FieldEntry::new_json("j", j));
  j.expand_dots_enabled = true;
  b.add_field(schema::FieldEntry::new_json("dots", j));
  b.add_field(schema::FieldEntry::new_u64("n", {.indexed = true, .fieldnorms = true}));
  b.add_field(schema::FieldEntry::new_facet("cat", {}));
  b.add_field(schema::FieldEntry::new_u64("m", {}));
  return std::move(b).build();
}

using Values = std::vector<std::pair<uint32_t, OwnedValue>>;

// A document's place in the vector becomes its doc id, so expectations can name documents by
// index.
index::Segment write_docs(const std::vector<Values>& docs) {
  index::IndexBuilder b;
  index::IndexSettings s;
  s.docstore_compress_dedicated_thread = false;
  b.schema(indexing_schema()).settings(s);
  auto index = *b.open_or_create(std::make_unique<directory::RamDirectory>());
  auto segment = index.new_segment();
  auto w = SegmentWriter::for_segment(15'000'000, segment);
  for (size_t i = 0; i < docs.size(); ++i) {
    schema::DefaultDocument d;
    for (const auto& [f, v] : docs[i]) EXPECT_TRUE(d.add_field_value(Field{f}, v).has_value());
    auto r = w->add_document(d, i);
    EXPECT_TRUE(r.has_value()) << r.error().display();
  }
  EXPECT_TRUE(std::move(*w).finalize().has_value());
  // The segment was created before any document was added, so the count is attached only now,
  // after finalize has succeeded.
  return segment.with_max_doc(static_cast<uint32_t>(docs.size()));
}

// Term bytes to (doc, positions) of one field.
std::map<Bytes, std::vector<std::pair<uint32_t, std::vector<uint32_t>>>> terms_of(const SegmentReader& r,
                                                                                  uint32_t field) {
  std::map<Bytes, std::vector<std::pair<uint32_t, std::vector<uint32_t>>>> out;
  auto inv = *r.inverted_index(Field{field});
  auto it = inv->terms().stream();
  while (*it.advance()) {
    auto p = *inv->read_postings_from_terminfo(it.value(), IndexRecordOption::WithFreqsAndPositions);
    auto& docs = out[Bytes(it.key().begin(), it.key().end())];
    for (uint32_t d = p.doc(); d != postings::TERMINATED; d = p.advance()) {
      std::vector<uint32_t> pos;
      // Positions are requested for every field, but some terms, such as numbers and facets,
      // record documents only. Their position list stays empty, which is why those expectations
      // read {0, {}}.
      if (p.block_cursor().block_has_freqs()) {
        EXPECT_TRUE(p.append_positions(0, pos).has_value());
      }
      docs.emplace_back(d, pos);
    }
  }
  return out;
}

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }
// A JSON term is the path, a zero byte, a type code and the value as eight bytes, highest first.
// For x = 5 as 'i' that is 78 00 69 80 00 00 00 00 00 00 05.
Bytes json_key(std::string_view path, char code, uint64_t be) {
  Bytes k = str(path);
  k.push_back(0);
  k.push_back(static_cast<uint8_t>(code));
  for (int i = 0; i < 8; ++i) k.push_back(static_cast<uint8_t>(be >> (56 - 8 * i)));
  return k;
}
// Flipping the top bit of a signed integer makes unsigned byte order follow numeric order: 5
// becomes 0x8000000000000005 and sorts above any negative value.
constexpr uint64_t kSign = uint64_t{1} << 63;

OwnedValue object(std::vector<std::pair<std::string, OwnedValue>> entries) {
  schema::ObjectValue o;
  o.entries = std::move(entries);
  return o;
}

TEST(IndexDocument, PositionsNormsAndValueKinds) {
  auto seg = write_docs({{
      {0, "apple pie"},
      {4, uint64_t{7}},
      {0, "cherry"},  // field 0, then 4, then 0 again
      {1, "short"},
      {1, ""},  // raw: positions 0 and 2
      {4, uint64_t{8}},
      {4, uint64_t{7}},  // three values of n
      {0, uint64_t{5}},  // a number in a text field: nothing
      {6, "ten"},        // any kind in a field that is not indexed
      {5, schema::FacetValue{std::string("a\0b", 3)}},
      {5, schema::FacetValue{"c"}},
  }});
  auto r = *SegmentReader::open(seg);
  using P = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
  // "apple pie" takes positions 0 and 1, and the next value of the field begins after a gap of 1,
  // so "cherry" lands on 3, not 2. The field 4 value in between does not reset the count.
  auto t = terms_of(r, 0);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t[str("apple")], (P{{0, {0}}}));
  EXPECT_EQ(t[str("pie")], (P{{0, {1}}}));
  EXPECT_EQ(t[str("cherry")], (P{{0, {3}}}));
  // The norm counts the three tokens, not the gap between values.
  EXPECT_EQ(r.get_fieldnorms_reader(Field{0})->id_of_doc(0), 3);
  auto raw = terms_of(r, 1);
  EXPECT_EQ(raw[str("short")], (P{{0, {0}}}));
  EXPECT_EQ(raw[Bytes{}], (P{{0, {2}}}));
  EXPECT_EQ(r.get_fieldnorms_reader(Field{1})->id_of_doc(0), 2);
  // The values 7, 8, 7 make two distinct terms, while the norm below still counts three.
  EXPECT_EQ(terms_of(r, 4).size(), 2u);
  EXPECT_EQ(r.get_fieldnorms_reader(Field{4})->id_of_doc(0), 3);
  auto facets = terms_of(r, 5);  // every prefix of each value; facets record documents only
  // The first facet gives the empty root, "a" and "a\0b"; the second gives the root again and "c".
  // The shared root lists the document once.
  EXPECT_EQ(facets.size(), 4u);
  EXPECT_EQ(facets[Bytes{}], (P{{0, {}}}));
  EXPECT_EQ(facets[str("a")], (P{{0, {}}}));
  EXPECT_EQ(facets[str(std::string_view("a\0b", 3))], (P{{0, {}}}));
  EXPECT_EQ(facets[str("c")], (P{{0, {}}}));
  EXPECT_EQ(r.get_fieldnorms_reader(Field{5}).error().kind, EngineError::Kind::SchemaError);
}

TEST(IndexDocument, JsonTypedTermsAndPaths) {
  auto seg = write_docs({
      {{2, object({{"a", object({{"b", uint64_t{7}}})}, {"x", uint64_t{5}}})}},
      {{2, object({{"x", 5.0},
                   {"big", uint64_t{1} << 63},
                   {"half", 0.5},
                   {"nan", std::nan("")},
                   {std::string("k\0ey", 4), uint64_t{1}},
                   {"s", "one two"},
                   {"s", "three"}})},
       {3, object({{"a.b", uint64_t{1}}})},
       {3, object({{"a", object({{"b", uint64_t{1}}})}})}},
      {{2, object({{"s", "four"}})}},
  });
  auto r = *SegmentReader::open(seg);
  using P = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
  auto j = terms_of(r, 2);
  // Nested keys are joined by byte 1. The literal is split because "\x01b" would be read as the
  // single hex escape 0x1b.
  EXPECT_EQ(j[json_key("a\x01"
                       "b",
                       'i', 7 ^ kSign)],
            (P{{0, {}}}));
  EXPECT_EQ(j[json_key("x", 'i', 5 ^ kSign)], (P{{0, {}}, {1, {}}}));  // 5 and 5.0
  // 2^63 is one more than the largest signed 64-bit integer, so it is stored as unsigned, with no
  // bit flipped.
  EXPECT_EQ(j[json_key("big", 'u', kSign)], (P{{1, {}}}));
  EXPECT_EQ(j[json_key("half", 'f', std::bit_cast<uint64_t>(0.5) | kSign)], (P{{1, {}}}));
  auto s = [](std::string_view token) {
    Bytes k = str("s");
    k.push_back(0);
    k.push_back('s');
    k.insert(k.end(), token.begin(), token.end());
    return k;
  };
  EXPECT_EQ(j[s("one")], (P{{1, {0}}}));
  EXPECT_EQ(j[s("two")], (P{{1, {1}}}));
  EXPECT_EQ(j[s("three")], (P{{1, {3}}}));  // the second value under the path, after a gap of 1
  EXPECT_EQ(j[s("four")], (P{{2, {0}}}));   // the next document starts again at 0
  // The eight are a.b, x, big, half, one, two, three and four.
  EXPECT_EQ(j.size(), 8u);                  // nothing for NaN or the key with a zero byte
  auto dots = terms_of(r, 3);
  // The key "a.b" and the nested object a, b reach the same path here, so two values leave one
  // term with one posting.
  ASSERT_EQ(dots.size(), 1u);
  EXPECT_EQ(dots.begin()->first, json_key("a\x01"
                                          "b",
                                          'i', 1 ^ kSign));
  EXPECT_EQ(dots.begin()->second, (P{{1, {}}}));
}

TEST(IndexDocument, JsonTokenTotalCountsTextAndLeaves) {
  auto seg = write_docs({{{2, object({{"s", "one two"}, {"n", uint64_t{3}}})}}});
  auto r = *SegmentReader::open(seg);
  // Two text tokens and one numeric leaf make 3.
  EXPECT_EQ((*r.inverted_index(Field{2}))->total_num_tokens(), 3u);
}

}  // namespace
}  // namespace skarnel::indexer
