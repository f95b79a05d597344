/*
 * Tests the built-in segment plugins together with the term merger and segment reader around them.
 * The plugin tests check extension lists, the refusal to create writers, the fast columns a schema
 * demands and the space reports. The reader tests build small in-memory segments, then remove
 * documents, delete a file or leave fields without postings to see what opening and reading
 * return. Sizes and counts are worked out by hand from a short shared document list, so changing
 * that list changes the expected numbers in several tests.
 */
#include "skarnel/indexer/plugins.h"

#include <gtest/gtest.h>

#include "skarnel/common/log.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/indexer/term_merger.h"
#include "skarnel/indexer/test_segments.h"

namespace skarnel::indexer {
namespace {

using namespace testing;

// The expected extensions are spelled out instead of read from builtin_plugin_extensions(). Each
// plugin picks its entry there by position, so a reordered table would pass unnoticed if both
// sides came from it.
TEST(SegmentPlugins, DefaultPluginsAreTheBuiltInsInOrder) {
  std::vector<std::vector<std::string_view>> got;
  for (const auto& p : default_segment_plugins()) got.push_back(p->extensions());
  EXPECT_EQ(got, (std::vector<std::vector<std::string_view>>{
                     {"fieldnorm", "term", "idx", "pos"}, {"fast"}, {"store"}}));
}

// EXPECT_DEATH runs its statement in a child process and matches what that child prints to stderr,
// so the test itself survives three aborts. The DeathTest suffix makes GoogleTest run this suite
// ahead of the ordinary ones.
TEST(SegmentPluginsDeathTest, BuiltInsRefuseToCreateWriters) {
  auto index = make_index(settings_with(std::nullopt));
  auto segment = index.new_segment();
  EXPECT_DEATH((void)InvertedIndexPlugin().create_writer(segment),
               "not implemented: InvertedIndexPlugin is a built-in; use InvertedIndexPluginWriter::new");
  EXPECT_DEATH((void)FastFieldsPlugin().create_writer(segment),
               "not implemented: FastFieldsPlugin is a built-in; use FastFieldsPluginWriter::new");
  EXPECT_DEATH((void)StorePlugin().create_writer(segment),
               "not implemented: StorePlugin is a built-in; use StorePluginWriter::new");
}

// The JSON field is declared first and has fast options, yet is absent from the result. The facet
// counts as a Str column even with default options, while "slow" and "t" drop out because they are
// not fast.
TEST(SegmentPlugins, RequiredColumnsFollowTheFieldTypes) {
  schema::SchemaBuilder b;
  schema::JsonObjectOptions json;
  json.fast.tokenizer = "raw";
  b.add_field(schema::FieldEntry::new_json("j", json));
  b.add_field(schema::FieldEntry::new_facet("cat", {}));
  b.add_field(schema::FieldEntry::new_u64("n", {.fast = true}));
  b.add_field(schema::FieldEntry::new_u64("slow", {}));
  b.add_field(schema::FieldEntry::new_text("t", {}));
  const auto required = required_fast_columns(std::move(b).build());
  EXPECT_EQ(required, (std::vector<std::pair<std::string, columnar::ColumnType>>{
                          {"cat", columnar::ColumnType::Str}, {"n", columnar::ColumnType::U64}}));
}

// An in-memory key stream whose values are the keys' positions, so {"a", "c"} yields a with 0 and
// c with 1. The merger test recognises its inputs by these numbers.
class VecStream final : public fst::KeyStream {
 public:
  explicit VecStream(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  fst::StreamResult next() override {
    // Exhaustion is a successful result holding an empty optional, which keeps it distinct from an
    // error.
    if (i_ >= keys_.size()) return std::optional<fst::StreamItem>();
    const auto& k = keys_[i_];
    // The item's key points into keys_ without copying, so it stays valid only while this stream
    // lives and keys_ is unchanged. The post-increment hands out the current position before
    // moving on.
    return fst::StreamItem{{reinterpret_cast<const uint8_t*>(k.data()), k.size()}, i_++};
  }

 private:
  std::vector<std::string> keys_;
  uint64_t i_ = 0;
};

TEST(TermMerger, EveryTermOnceWithItsInputs) {
  std::vector<std::unique_ptr<fst::KeyStream>> streams;
  streams.push_back(std::make_unique<VecStream>(std::vector<std::string>{"a", "c"}));
  streams.push_back(std::make_unique<VecStream>(std::vector<std::string>{"b", "c"}));
  TermMerger m(std::move(streams), {0, 1});
  using P = std::vector<std::pair<size_t, uint64_t>>;
  std::vector<std::pair<std::string, P>> got;
  while (*m.advance()) {
    got.emplace_back(std::string(m.key().begin(), m.key().end()), P(m.current().begin(), m.current().end()));
  }
  // "c" is in both streams at position 1, so it comes out once with the inputs {0, 1} and {1, 1};
  // "a" and "b" have one input each.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, P>>{
                     {"a", {{0, 0}}}, {"b", {{1, 0}}}, {"c", {{0, 1}, {1, 1}}}}));
  // Advancing past the end must keep returning false.
  EXPECT_FALSE(*m.advance());
}

const std::vector<Doc> kDocs = {
    {"apple pie", 3, "x"}, {"pie", 1, "y"}, {"cherry apple", 2, "z"}, {"kiwi", 9, "w"}};

// Starts with all max_doc bits set and clears the deleted ones, so a set bit means alive. The set
// goes through its serialized form because the read-only kind is opened from bytes.
std::optional<ReadOnlyBitSet> alive_of(uint32_t max_doc, std::vector<uint32_t> deleted) {
  auto bits = BitSet::with_max_value_and_full(max_doc);
  for (uint32_t d : deleted) bits.remove(d);
  std::vector<uint8_t> bytes;
  VecWriter w(bytes);
  EXPECT_TRUE(bits.serialize(w).has_value());
  return *ReadOnlyBitSet::open(SlabRef::from_vector(std::move(bytes)));
}

std::vector<uint32_t> alive_ids(const SegmentReader& r) {
  std::vector<uint32_t> out;
  // The loop stops on an empty result, not on a zero, so document 0 is kept.
  auto it = r.doc_ids_alive();
  while (auto d = it.next()) out.push_back(*d);
  return out;
}

TEST(SegmentReader, CustomAliveSetAndDeleteFileBothApply) {
  auto index = make_index(settings_with(std::nullopt));
  auto plain = write_segment(index, kDocs);
  auto r = SegmentReader::open(plain);
  EXPECT_EQ(alive_ids(*r), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(r->delete_opstamp(), std::nullopt);
  auto deleted = with_deletes(plain, {1});
  // The delete file removes document 1 and the custom set removes document 3. Only documents
  // absent from both lists survive, leaving 0 and 2.
  auto both = SegmentReader::open(deleted, alive_of(4, {3}));
  ASSERT_TRUE(both.has_value()) << both.error().display();
  EXPECT_EQ(both->num_docs(), 2u);
  EXPECT_EQ(alive_ids(*both), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(both->delete_opstamp(), 5u);
  const std::vector<SegmentReader> readers{*r, *both};
  EXPECT_EQ(total_num_docs(readers), 8u);  // deleted documents count
  EXPECT_EQ(*doc_freq(readers, schema::Term::from_field_text(Field{0}, "apple")), 4u);
  // The four bodies hold 2 + 1 + 2 + 1 = 6 tokens, and two readers make 12. The tokens of deleted
  // documents therefore still count.
  EXPECT_EQ(*total_num_tokens(readers, Field{0}), 12u);
}

TEST(SegmentReader, UnindexedFieldsAndFieldsWithoutPostingsGiveEmptyReaders) {
  schema::SchemaBuilder b;
  schema::TextOptions t;
  t.indexing = schema::TextFieldIndexing{IndexRecordOption::WithFreqs, true, "default"};
  b.add_field(schema::FieldEntry::new_text("body", t));
  b.add_field(schema::FieldEntry::new_text("plain", {}));
  index::IndexBuilder ib;
  ib.schema(std::move(b).build()).settings(settings_with(std::nullopt));
  auto index = *ib.open_or_create(std::make_unique<directory::RamDirectory>());
  auto segment = index.new_segment();
  // Finalizing without adding a document leaves "body" indexed but with no postings.
  ASSERT_TRUE(std::move(*SegmentWriter::for_segment(15'000'000, segment)).finalize().has_value());
  auto r = *SegmentReader::open(segment);
  std::vector<std::string> warnings;
  // The sink captures the local vector by reference, so it has to be reset before the test
  // returns.
  set_log_sink([&](LogLevel, std::string_view, std::string_view m) { warnings.emplace_back(m); },
               LogLevel::Warn);
  auto plain = *r.inverted_index(Field{1});
  EXPECT_EQ(plain->record_option(), IndexRecordOption::Basic);
  // The first reader is still held here, so its address cannot be reused and differing pointers
  // prove a second object. This second call also causes the second warning expected below.
  EXPECT_NE(plain, *r.inverted_index(Field{1}));  // not cached
  auto body = *r.inverted_index(Field{0});        // indexed, no postings section
  EXPECT_EQ(body->record_option(), IndexRecordOption::WithFreqs);
  EXPECT_NE(body, *r.inverted_index(Field{0}));
  set_log_sink(nullptr);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Field \"plain\" does not seem indexed.",
                                                "Field \"plain\" does not seem indexed."}));
}

TEST(SegmentReader, MissingPositionsFileOpensButPositionsFieldsFail) {
  auto index = make_index(settings_with(std::nullopt));
  auto segment = write_segment(index, kDocs);
  // Opening the segment tolerates the missing file; the failure appears only when a field that
  // needs positions is requested. The space report still succeeds, with an empty positions entry.
  ASSERT_TRUE(index.directory().delete_file(segment.relative_path(index::SegmentComponent::positions())));
  auto r = SegmentReader::open(segment);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto body = r->inverted_index(Field{0});
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, EngineError::Kind::DataCorruption);
  EXPECT_NE(
      body.error().display().find(
          "Failed to open field \"body\"'s positions in the composite file. Has the schema been modified?"),
      std::string::npos);
  auto usage = InvertedIndexPlugin().space_usage(*r);
  ASSERT_TRUE(usage.has_value()) << usage.error().display();
  const auto& positions = std::get<space_usage::PerFieldSpaceUsage>(usage->at("positions"));
  EXPECT_TRUE(positions.fields().empty());
  EXPECT_EQ(positions.total(), 0u);
}

TEST(SpaceUsage, CompositeSectionsOfOneFieldCombine) {
  directory::RamDirectory dir;
  auto write = directory::CompositeWrite::wrap(*dir.open_write("c"));
  ASSERT_TRUE(write.write_field(0, std::vector<uint8_t>(10)).has_value());
  (void)write.for_field_with_idx(0, 1);
  ASSERT_TRUE(write.write_field(1, std::vector<uint8_t>(3)).has_value());
  (void)write.for_field_with_idx(0, 3);
  ASSERT_TRUE(std::move(write).close().has_value());
  auto file = *directory::CompositeFile::open(*dir.open_read("c"));
  auto usage = composite_space_usage(file, merge_schema());
  const auto& body = usage.fields().at("body");
  EXPECT_EQ(body.num_bytes, 10u);
  // Index 0 holds the 10 bytes written. Indexes 1 and 3 were opened but left empty, so they report
  // 0, whereas index 2 was never opened and has no value.
  EXPECT_EQ(body.sub_num_bytes, (std::vector<std::optional<uint64_t>>{10, 0, std::nullopt, 0}));
  EXPECT_EQ(usage.fields().at("price").num_bytes, 3u);
  EXPECT_EQ(usage.total(), 13u);
}

TEST(SpaceUsage, BuiltInReportsOfASegment) {
  auto index = make_index(settings_with(std::nullopt));
  auto r = *SegmentReader::open(write_segment(index, kDocs));
  auto inverted = *InvertedIndexPlugin().space_usage(r);
  std::vector<std::string> names;
  for (const auto& [name, _] : inverted) names.push_back(name);
  // Names are compared in the report's iteration order, which is alphabetical and differs from the
  // order of the plugin's extensions.
  EXPECT_EQ(names, (std::vector<std::string>{"fieldnorms", "positions", "postings", "termdict"}));
  const auto& postings = std::get<space_usage::PerFieldSpaceUsage>(inverted.at("postings"));
  EXPECT_GT(postings.fields().at("body").num_bytes, 8u);
  // Four documents give 4 bytes, one norm byte per document.
  EXPECT_EQ(
      std::get<space_usage::PerFieldSpaceUsage>(inverted.at("fieldnorms")).fields().at("body").num_bytes, 4u);
  auto fast = *FastFieldsPlugin().space_usage(r);
  const auto& columns = std::get<space_usage::PerFieldSpaceUsage>(fast.at("fast_fields"));
  // The text column "tag" carries a dictionary, while the numeric "price" has none.
  EXPECT_TRUE(columns.fields().at("tag").column_num_bytes->dictionary_num_bytes.has_value());
  EXPECT_FALSE(columns.fields().at("price").column_num_bytes->dictionary_num_bytes.has_value());
  auto store = *StorePlugin().space_usage(r);
  const auto& s = std::get<space_usage::StoreSpaceUsage>(store.at("store"));
  EXPECT_GT(s.block_area_bytes, 0u);
  EXPECT_GT(s.skip_index_bytes, 0u);
}

}  // namespace
}  // namespace skarnel::indexer
