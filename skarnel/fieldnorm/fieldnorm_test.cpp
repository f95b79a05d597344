/*
 * Checks how token counts become one-byte ids and how those ids survive a round trip through
 * storage. The writer tests record counts per document and field, pad to the document total,
 * serialize into an in-memory directory, then reopen the bytes and compare one id per document.
 * The remaining tests cover readers with one constant count and the abort on a repeated record.
 */
#include "skarnel/fieldnorm/fieldnorm.h"

#include <gtest/gtest.h>

#include "skarnel/directory/ram_directory.h"

namespace skarnel::fieldnorm {
namespace {

TEST(FieldNormScale, IdsOfCounts) {
  const std::vector<std::pair<uint32_t, uint8_t>> cases = {
      {0, 0},   {40, 40},     {41, 40},     {42, 41},          {43, 41},          {56, 48},          {57, 48},
      {60, 49}, {32791, 127}, {32792, 128}, {2013265943, 254}, {2013265944, 255}, {4294967295u, 255}};
  for (auto [count, id] : cases) EXPECT_EQ(fieldnorm_id_of_count(count), id) << count;
  EXPECT_EQ(fieldnorm_count_of_id(128), 32792u);
  EXPECT_EQ(fieldnorm_count_of_id(255), 2013265944u);
  // Pins rounding down at each step of the table: an entry maps to its own id, and one less falls
  // back to the id before.
  for (uint32_t id = 1; id < 256; ++id) {
    ASSERT_LT(kFieldNormScale[id - 1], kFieldNormScale[id]);
    ASSERT_EQ(fieldnorm_id_of_count(kFieldNormScale[id]), id);
    ASSERT_EQ(fieldnorm_id_of_count(kFieldNormScale[id] - 1), id - 1);
  }
}

schema::Schema two_field_schema() {
  schema::SchemaBuilder b;
  schema::TextOptions indexed;
  indexed.indexing = schema::TextFieldIndexing{};
  b.add_field(schema::FieldEntry::new_text("body", indexed));                  // field 0, norms
  b.add_field(schema::FieldEntry::new_text("stored", schema::TextOptions{}));  // field 1, none
  b.add_field(schema::FieldEntry::new_text("title", indexed));                 // field 2, norms
  return std::move(b).build();
}

// A null `mapping` keeps document order. The directory dies on return, so callers rely on the
// slice keeping its bytes alive.
FileSlice write_norms(const FieldNormsWriter& w, const std::vector<uint32_t>* mapping) {
  directory::RamDirectory dir;
  auto sink = dir.open_write("n");
  EXPECT_TRUE(w.serialize(directory::CompositeWrite::wrap(std::move(*sink)), mapping));
  return *dir.open_read("n");
}

std::vector<uint8_t> section(const FieldNormReaders& r, uint32_t field) {
  auto reader = r.field_reader(field);
  // The outer level reports failure, the inner one whether the field has norms at all.
  EXPECT_TRUE(reader.has_value() && reader->has_value());
  std::vector<uint8_t> out;
  for (uint32_t d = 0; d < (*reader)->doc_count(); ++d) out.push_back((*reader)->id_of_doc(d));
  return out;
}

TEST(FieldNormsWriter, SectionsPerFieldWithNorms) {
  FieldNormsWriter w(two_field_schema());
  w.record(3, 0, 42);  // fills docs 0-2 with 0
  w.record(1, 1, 5);   // no buffer: ignored
  // Pads field 0 with doc 4 and gives field 2 all five of its zeros.
  w.fill_to_max_doc(5);
  auto r = FieldNormReaders::open(write_norms(w, nullptr));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(section(*r, 0), (std::vector<uint8_t>{0, 0, 0, 41, 0}));
  EXPECT_EQ(section(*r, 2), (std::vector<uint8_t>(5, 0)));  // no doc has the field
  EXPECT_FALSE(r->field_reader(1)->has_value());
}

TEST(FieldNormsWriter, MappingReordersSections) {
  FieldNormsWriter w(two_field_schema());
  w.record(0, 0, 1);
  w.record(1, 0, 2);
  w.record(2, 0, 3);
  w.fill_to_max_doc(3);
  // Position is the new doc, value the old one: new doc 0 takes old doc 2, whose count 3 is also
  // its id.
  std::vector<uint32_t> new_to_old = {2, 0, 1};
  auto r = FieldNormReaders::open(write_norms(w, &new_to_old));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(section(*r, 0), (std::vector<uint8_t>{3, 1, 2}));
}

TEST(FieldNormReader, Uniform) {
  auto one = FieldNormReader::uniform(4, 1);
  EXPECT_EQ(one.id_of_doc(3), 1);
  EXPECT_EQ(one.length_of_doc(0), 1u);
  // 41 lies between entries 40 and 42, so it reads back as 40.
  auto r41 = FieldNormReader::uniform(4, 41);
  EXPECT_EQ(r41.id_of_doc(2), 40);
  EXPECT_EQ(r41.length_of_doc(2), 40u);
}

TEST(FieldNormsWriterDeath, RecordingTwiceStops) {
  FieldNormsWriter w(two_field_schema());
  w.record(3, 0, 1);
  EXPECT_DEATH(w.record(3, 0, 1), "Cannot register a given fieldnorm twice");
}

}  // namespace
}  // namespace skarnel::fieldnorm
