/*
 * Merges small indices and compares the outcome with what is known in advance. The broadest check
 * writes the surviving documents afresh into one segment, reads that segment and the merged one
 * into a `Dump` each, and expects the parts to be equal. Further tests look at the document order
 * alone, at merges that must be refused, and at single plugins, reached through `write` or called
 * directly. The remaining ones damage source files or their metadata and expect an error, or at
 * least no lost documents. A written target is reopened with the count that `write` returned.
 */
#include "skarnel/indexer/merger.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "skarnel/directory/ram_directory.h"
#include "skarnel/indexer/plugin_test_util.h"
#include "skarnel/indexer/plugins.h"
#include "skarnel/indexer/segment_writer.h"
#include "skarnel/indexer/test_segments.h"
#include "skarnel/postings/postings_test_util.h"
#include "skarnel/store/store_reader.h"

namespace skarnel::indexer {
namespace {

using namespace testing;

using schema::Field;
using schema::IndexRecordOption;

// Everything a search or a later merge reads of a segment, per document in id order.
struct Dump {
  // Keyed by field id and term bytes; each posting is (doc, term frequency, positions). A posting
  // from a block without frequencies is kept as frequency 0 with no positions.
  std::map<std::pair<uint32_t, std::vector<uint8_t>>,
           std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint32_t>>>>
      postings;
  // Compared apart from the postings because it is one total per field: it would be off if tokens
  // of deleted documents were still counted, even with correct postings.
  std::map<uint32_t, uint64_t> tokens;
  std::vector<std::vector<uint8_t>> norms;  // per field with norms, one id per doc
  // A list per document, so a missing price shows as an empty list and can't be confused with the
  // value 0.
  std::vector<std::vector<uint64_t>> prices;
  std::vector<std::string> tags;
  std::vector<std::string> stored;
  bool operator==(const Dump&) const = default;
};

Dump dump(const index::Segment& segment) {
  Dump d;
  auto r = SegmentReader::open(segment);
  // ASSERT macros return without a value and so can't be used in a function that returns a Dump.
  // EXPECT records the failure and carries on.
  EXPECT_TRUE(r.has_value()) << r.error().display();
  const auto& schema = segment.schema();
  for (uint32_t f = 0; f < schema.num_fields(); ++f) {
    const auto option = postings::field_record_option(schema.get_field_entry(Field{f}));
    auto inv = r->inverted_index(Field{f});
    EXPECT_TRUE(inv.has_value());
    d.tokens[f] = (*inv)->total_num_tokens();
    auto terms = (*inv)->terms().stream();
    while (*terms.advance()) {
      // `option` is dereferenced only once a term exists, so a field without terms doesn't need
      // one.
      auto p = *(*inv)->read_postings_from_terminfo(terms.value(), *option);
      auto& out = d.postings[{f, std::vector<uint8_t>(terms.key().begin(), terms.key().end())}];
      for (uint32_t doc = p.doc(); doc != postings::TERMINATED; doc = p.advance()) {
        std::vector<uint32_t> pos;
        const bool freqs = p.block_cursor().block_has_freqs();
        if (freqs) {
          EXPECT_TRUE(p.append_positions(0, pos).has_value());
        }
        out.emplace_back(doc, freqs ? p.term_freq() : 0, pos);
      }
    }
    if (schema.get_field_entry(Field{f}).has_fieldnorms()) {
      auto n = r->get_fieldnorms_reader(Field{f});
      EXPECT_TRUE(n.has_value()) << n.error().display();
      d.norms.emplace_back();
      for (uint32_t doc = 0; doc < r->max_doc(); ++doc) d.norms.back().push_back(n->id_of_doc(doc));
    }
  }
  // Passing no type list accepts whichever type the price column was written with, as long as it
  // can be read as u64.
  auto price = *r->fast_fields().u64_lenient_column(nullptr, "price");
  auto tag = *r->fast_fields().str_column("tag");
  auto store = *r->get_store_reader(10);
  for (uint32_t doc = 0; doc < r->max_doc(); ++doc) {
    d.prices.emplace_back();
    price->first.values_for_doc(doc, d.prices.back());
    // Ordinals depend on the dictionary of their segment, so they are turned back into term bytes,
    // which can be compared between segments.
    std::vector<uint64_t> ords;
    tag->bytes.term_ordinal_column.values_for_doc(doc, ords);
    std::vector<uint8_t> t;
    for (uint64_t o : ords) EXPECT_TRUE(*tag->bytes.ord_to_bytes(o, t));
    d.tags.emplace_back(t.begin(), t.end());
    auto bytes = *store.get_document_bytes(doc);
    d.stored.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.len());
  }
  return d;
}

// The returned handle carries the count from `write`, since a new segment doesn't know how many
// documents it will receive. Callers state the count they expect, so a merge that drops documents
// fails here before any contents are compared.
index::Segment merge(const index::Index& index, const std::vector<index::Segment>& segments,
                     uint32_t expect_docs) {
  auto m = SegmentMerger::open(index.schema(), index.settings(), segments);
  EXPECT_TRUE(m.has_value()) << m.error().display();
  auto target = index.new_segment();
  auto n = m->write(target);
  EXPECT_TRUE(n.has_value()) << n.error().display();
  EXPECT_EQ(*n, expect_docs);
  return target.with_max_doc(*n);
}

// The three sets overlap on purpose: prices span 10 to 50, 20 to 40 and 5 to 60, and the tags
// interleave likewise, so a sorted merge can't just stack the segments. All eight prices and all
// eight tags differ, which leaves exactly one right order for each sort. "apple" occurs in every
// set with differing frequencies, so its postings have to be joined across segments.
const std::vector<Doc> kA = {
    {"apple pie with cream", 30, "m"}, {"pie", 10, "c"}, {"cherry apple apple", 50, "x"}};
const std::vector<Doc> kB = {{"banana split", 20, "b"}, {"apple crumble", 40, "q"}};
const std::vector<Doc> kC = {
    {"cream cherry", 60, "a"}, {"apple apple apple pie", 5, "z"}, {"split pea", 45, "k"}};

// Deletes the documents with these bodies (a sorted segment has its own order).
index::Segment delete_bodies(const index::Segment& segment, const std::vector<std::string>& bodies) {
  // With nothing to delete the segment is handed back unchanged, which keeps the merge on the path
  // for readers without deletes.
  if (bodies.empty()) return segment;
  auto store = *store::StoreReader::open(*segment.open_read(index::SegmentComponent::store()), 1);
  std::vector<uint32_t> ids;
  for (uint32_t d = 0; d < segment.meta().max_doc(); ++d) {
    auto doc = *store.get_document(d);
    for (const auto& [field, value] : doc.field_values())
      if (field.id == 0 && std::find(bodies.begin(), bodies.end(), value.as_str()) != bodies.end())
        ids.push_back(d);
  }
  // Every body has to match one stored document. A misspelled text would delete too little and a
  // repeated one too much, and the comparison afterwards would mislead.
  EXPECT_EQ(ids.size(), bodies.size());
  return with_deletes(segment, ids);
}

// Merging must give the same result as never having written the deleted documents. Sorted by price
// without "cherry apple apple", for example, both sides have to arrive at 5, 10, 20, 30, 40, 45,
// 60, once through the heap merge and once through the segment writer's own sort.
TEST(SegmentMerger, MergedSegmentEqualsAFreshSegmentOfTheSurvivors) {
  struct Case {
    const char* name;
    std::optional<index::IndexSortByField> sort;
    std::vector<std::string> deleted;
  };
  const std::vector<Case> cases = {
      {"stacked", std::nullopt, {}},
      {"stacked with deletes", std::nullopt, {"pie", "cream cherry", "split pea"}},
      {"sorted by price", index::IndexSortByField{"price", index::Order::Asc}, {"cherry apple apple"}},
      {"sorted by tag, descending",
       index::IndexSortByField{"tag", index::Order::Desc},
       {"apple apple apple pie"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = make_index(settings_with(c.sort));
    std::vector<index::Segment> segments;
    std::vector<Doc> survivors;
    for (const auto* docs : {&kA, &kB, &kC}) {
      // `delete_bodies` expects each body it is given to be found, so it gets only those that
      // occur in this segment.
      std::vector<std::string> mine;
      for (const auto& d : *docs) {
        if (std::find(c.deleted.begin(), c.deleted.end(), d.body) != c.deleted.end()) {
          mine.push_back(d.body);
        } else {
          survivors.push_back(d);
        }
      }
      segments.push_back(delete_bodies(write_segment(index, *docs), mine));
    }
    auto merged = merge(index, segments, static_cast<uint32_t>(survivors.size()));
    // Survivors were collected in source order, which is the stacked order. For the sorted cases
    // the writer sorts them itself, because the index carries the sort setting.
    const Dump got = dump(merged), want = dump(write_segment(index, survivors));
    // Comparing part by part lets a failure name the part that differs, which a single comparison
    // of the whole Dump wouldn't.
    EXPECT_EQ(got.postings, want.postings);
    EXPECT_EQ(got.tokens, want.tokens);
    EXPECT_EQ(got.norms, want.norms);
    EXPECT_EQ(got.prices, want.prices);
    EXPECT_EQ(got.tags, want.tags);
    EXPECT_EQ(got.stored, want.stored);
  }
}

// An extra set works on top of a segment's own deletes instead of replacing them: a document stays
// only if both keep it.
TEST(SegmentMerger, ExtraAliveSetsRestrictTheirSegments) {
  auto index = make_index(settings_with(std::nullopt));
  // kB loses document 0 to its delete file and document 1 to the extra set. By its metadata just
  // one of two documents is deleted, so a reader is still opened, though it has nothing to
  // contribute.
  auto a = write_segment(index, kA), b = delete_bodies(write_segment(index, kB), {"banana split"});
  // kA's second document and kB's second are left out by the extra sets.
  auto m = SegmentMerger::create(
      index.schema(), index.settings(), {a, b},
      {postings::testing::alive_except(3, {1}), postings::testing::alive_except(2, {1})});
  ASSERT_TRUE(m.has_value()) << m.error().display();
  EXPECT_EQ(m->max_doc(), 2u);
  auto target = index.new_segment();
  // An expected compares equal to a plain value only when it holds one, so this also fails if
  // `write` returns an error.
  ASSERT_EQ(m->write(target), 2u);
  const Dump got = dump(target.with_max_doc(2)), want = dump(write_segment(index, {kA[0], kA[2]}));
  EXPECT_EQ(got.postings, want.postings);
  EXPECT_EQ(got.norms, want.norms);
  EXPECT_EQ(got.prices, want.prices);
  EXPECT_EQ(got.stored, want.stored);
}

// Checks the order itself and the way it was reached. The mapping type matters because a stacked
// and an interleaved mapping can list the same documents in the same order.
TEST(SegmentMerger, MappingOrderAndCompleteness) {
  using A = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const char* name;
    index::Order order;
    // Prices in the order the documents are added; an empty entry is a document without a price.
    // The writer sorts them within the segment, so old ids count positions after that sort.
    std::vector<std::vector<std::optional<uint64_t>>> segments;
    // Pairs of segment ordinal and old doc id. The ordinals are those after the readers were
    // ordered by minimum, not positions in `segments`.
    A mapping;
    MappingType type;
  };
  // In "readers reordered by minimum" the segment with 1, 2 becomes reader 0, and 2 <= 6 allows
  // stacking. In "no value first ascending" the segment with 5 is reader 0; 5 <= 7 holds, but the
  // gap in reader 1 forces the merge, which gives gap, 5, 7 and so (1, 0), (0, 0), (1, 1).
  // Descending, the same data gives 7, 5, gap. In "optional column forces sorting" the order
  // equals the stacked one, and only the type shows that the heap merge ran.
  const std::vector<Case> cases = {
      {"in order and complete",
       index::Order::Asc,
       {{1, 2, 3, 4, 5}, {6, 7, 8, 9}},
       A{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 1}, {1, 2}, {1, 3}},
       MappingType::Stacked},
      {"readers reordered by minimum",
       index::Order::Asc,
       {{6, 7}, {1, 2}},
       A{{0, 0}, {0, 1}, {1, 0}, {1, 1}},
       MappingType::Stacked},
      {"overlapping", index::Order::Asc, {{1, 3}, {2}}, A{{0, 0}, {1, 0}, {0, 1}}, MappingType::Interleaved},
      // Within each segment the writer already put the document without a value first (ascending)
      // or last (descending); the readers are ordered by their minima.
      {"no value first ascending",
       index::Order::Asc,
       {{std::nullopt, 7}, {5}},
       A{{1, 0}, {0, 0}, {1, 1}},
       MappingType::Interleaved},
      {"no value last descending",
       index::Order::Desc,
       {{std::nullopt, 7}, {5}},
       A{{0, 0}, {1, 0}, {0, 1}},
       MappingType::Interleaved},
      {"optional column forces sorting",
       index::Order::Asc,
       {{std::nullopt, 1}, {7}},
       A{{0, 0}, {0, 1}, {1, 0}},
       MappingType::Interleaved},
      {"equal minima keep their order",
       index::Order::Asc,
       {{3}, {3}},
       A{{0, 0}, {1, 0}},
       MappingType::Stacked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = make_index(settings_with(index::IndexSortByField{"price", c.order}));
    std::vector<index::Segment> segments;
    for (const auto& prices : c.segments) {
      std::vector<Doc> docs;
      // Body and tag are the same throughout, so the price alone can decide the order.
      for (auto p : prices) docs.push_back({"x", p, "t"});
      segments.push_back(write_segment(index, docs));
    }
    auto m = SegmentMerger::open(index.schema(), index.settings(), segments);
    ASSERT_TRUE(m.has_value()) << m.error().display();
    auto mapping = m->doc_id_mapping();
    ASSERT_TRUE(mapping.has_value()) << mapping.error().display();
    A got;
    for (const auto& a : mapping->new_to_old) got.emplace_back(a.segment_ord, a.doc_id);
    EXPECT_EQ(got, c.mapping);
    EXPECT_EQ(mapping->type, c.type);
  }
}

// A merge with nothing left to copy still has to yield a segment that can be opened, so the
// plugins run even with zero readers.
TEST(SegmentMerger, FullyDeletedSegmentsOpenNoReaderButEveryPluginRuns) {
  auto index = make_index(settings_with(std::nullopt));
  auto a = with_deletes(write_segment(index, kB), {0, 1});
  auto m = SegmentMerger::open(index.schema(), index.settings(), {a});
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->readers().empty());
  EXPECT_EQ(m->doc_id_mapping_stacked().new_to_old.size(), 0u);
  // No reader means no reader with deletes, so the type is the plain one although the source
  // segment was fully deleted.
  EXPECT_EQ(m->doc_id_mapping_stacked().type, MappingType::Stacked);
  auto target = index.new_segment();
  ASSERT_EQ(m->write(target), 0u);
  // Opening the target shows that the component files were written for an empty segment too.
  auto r = SegmentReader::open(target.with_max_doc(0));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->num_docs(), 0u);
}

// Two segments of 1,500,000,000 documents add up to 3,000,000,000, above the limit of
// 2,147,483,648. The merge is refused in `open`, before a mapping is built or a file written.
TEST(SegmentMerger, MoreThanTheSegmentLimitIsRefused) {
  auto index = make_index(settings_with(std::nullopt));
  auto fresh = index.new_segment();
  {
    // Finalizing without documents leaves real files on which a reader can be opened. The large
    // count is then put on the handle alone, so the test needs no large data.
    auto w = SegmentWriter::for_segment(15'000'000, fresh);
    ASSERT_TRUE(std::move(*w).finalize().has_value());
  }
  auto huge = fresh.with_max_doc(1'500'000'000);
  auto m = SegmentMerger::open(index.schema(), index.settings(), {huge, huge});
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind, EngineError::Kind::InvalidArgument);
  EXPECT_NE(m.error().display().find("The segment resulting from this merge would have 3000000000 docs,which "
                                     "exceeds the limit 2147483648."),
            std::string::npos)
      << m.error().display();
}

// Serves the plugin comparison, which looks at `extensions` and nothing else; the other methods
// succeed without doing any work. It stores views, so the strings passed in have to outlive it, as
// the literals in the test do.
class NamedPlugin final : public index::SegmentPlugin {
 public:
  explicit NamedPlugin(std::vector<std::string_view> ext) : ext_(std::move(ext)) {}
  std::vector<std::string_view> extensions() const override { return ext_; }
  std::expected<std::unique_ptr<index::SegmentPluginWriter>, EngineError> create_writer(
      const index::Segment&) const override {
    return std::make_unique<testing::NullPluginWriter>();
  }
  std::expected<void, EngineError> merge(const PluginMergeContext&) const override { return {}; }
  std::expected<index::SpaceReport, EngineError> space_usage(const SegmentReader&) const override {
    return {};
  }

 private:
  std::vector<std::string_view> ext_;
};

// Plugins belong to an index, so each side needs an index of its own. a, b against b, a passes
// because order doesn't count, while a against a, c is refused, even though one set contains the
// other.
TEST(SegmentMerger, PluginSetsAreComparedAsSets) {
  struct Case {
    std::vector<std::string_view> first, second;
    bool ok;
  };
  for (const auto& c : {Case{{"a", "b"}, {"b", "a"}, true}, Case{{"a"}, {"a", "c"}, false}}) {
    const auto s = settings_with(std::nullopt);
    auto x = write_segment(make_index(s, {std::make_shared<NamedPlugin>(c.first)}), kB);
    auto y = write_segment(make_index(s, {std::make_shared<NamedPlugin>(c.second)}), kB);
    auto m = SegmentMerger::open(merge_schema(), s, {x, y});
    EXPECT_EQ(m.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(m.error().kind, EngineError::Kind::InvalidArgument);
      EXPECT_NE(m.error().display().find(
                    "Attempt to merge segments whose source indices register different plugin sets"),
                std::string::npos);
    }
  }
}

// Blocks of a segment's store.
size_t store_blocks(const index::Segment& s) {
  auto store = *store::StoreReader::open(*s.open_read(index::SegmentComponent::store()), 0);
  auto it = store.checkpoints();
  size_t n = 0;
  while (it.next()->has_value()) ++n;
  return n;
}

// Tells from the block count of the target how the store was carried over. Blocks taken over as
// they are keep their number, while documents written one by one collect in the target's own, much
// larger block.
TEST(StorePlugin, StacksSixBlocksCopiesFiveRecompressesAnotherCompressor) {
  struct Case {
    size_t docs;
    index::Compressor source;
    size_t merged_blocks;  // the target makes one block of everything it copies
  };
  // Five source blocks are copied by document and end up as 1; six are stacked and stay 6. Six
  // blocks from another compressor can't be taken over as they are, so they are rewritten into 1.
  for (const auto& c : {Case{5, index::Compressor::Lz4, 1}, Case{6, index::Compressor::Lz4, 6},
                        Case{6, index::Compressor::None, 1}}) {
    SCOPED_TRACE(c.docs);
    auto s = settings_with(std::nullopt);
    s.docstore_blocksize = 0;  // one block per document
    s.docstore_compression = c.source;
    auto index = make_index(s);
    std::vector<Doc> docs(c.docs, Doc{"stored text", 1, "t"});
    auto seg = write_segment(index, docs);
    // The expected counts below rest on one block per document in the source, so this is checked
    // first.
    ASSERT_EQ(store_blocks(seg), c.docs);
    // The merger is given these settings instead of the index's own, so source and target may
    // differ in block size and compressor. The block size is far above the few short documents,
    // which then fit in one block.
    auto target_settings = settings_with(std::nullopt);
    target_settings.docstore_blocksize = 1'000'000;
    auto m = SegmentMerger::open(index.schema(), target_settings, {seg});
    auto target = index.new_segment();
    ASSERT_EQ(m->write(target), c.docs);
    auto merged = target.with_max_doc(static_cast<uint32_t>(c.docs));
    EXPECT_EQ(store_blocks(merged), c.merged_blocks);
    // Whichever way the blocks went, the stored bytes must come out the same.
    EXPECT_EQ(dump(merged).stored, dump(seg).stored);
  }
}

// Calls the plugin directly with a handmade mapping, since the merger builds its own from live
// documents and wouldn't name one that doesn't exist.
TEST(StorePlugin, MappingNamingAMissingDocumentFails) {
  auto index = make_index(settings_with(std::nullopt));
  auto seg = write_segment(index, kB);
  auto reader = *SegmentReader::open(seg);
  SegmentDocIdMapping mapping;
  // kB has the documents 0 and 1, so (0, 2) points one past the end. The plugin has to report it
  // by its address instead of writing a store that is one document short.
  mapping.new_to_old = {{0, 0}, {0, 1}, {0, 2}};
  mapping.alive_bitsets = {std::nullopt};
  mapping.type = MappingType::Interleaved;
  // The context keeps a span over this vector and references to the mapping and target, so all of
  // them are named locals that live until the plugin returns.
  std::vector<SegmentReader> readers{reader};
  auto target = index.new_segment();
  const PluginMergeContext ctx{readers, mapping, target, index.schema(), index.settings()};
  auto r = StorePlugin().merge(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EngineError::Kind::DataCorruption);
  EXPECT_NE(
      r.error().display().find("unexpected missing document in docstore on merge, doc address DocAddress { "
                               "segment_ord: 0, doc_id: 2 }"),
      std::string::npos)
      << r.error().display();
}

// Copies every file of `from` (footer included) into `to`.
void copy_files(const directory::RamDirectory& from, const directory::RamDirectory& to,
                const std::string& prefix) {
  for (const auto& path : from.list()) {
    // Searching backwards from position 0 can match only at the start, so this keeps the files
    // whose path begins with the prefix.
    if (path.rfind(prefix, 0) != 0) continue;
    auto h = *from.get_file_handle(path);
    auto bytes = *h->read_bytes(0, h->len());
    auto sink = *to.open_write(path);
    ASSERT_TRUE(sink->write_all(bytes.as_span()).has_value());
    ASSERT_TRUE(sink->terminate().has_value());
  }
}

TEST(InvertedIndexPlugin, FrequenciesWithoutPositionsInAPositionsFieldAreDamage) {
  // The same field written with frequencies only, then read under a schema that records positions.
  schema::SchemaBuilder freqs;
  schema::TextOptions t;
  t.indexing = schema::TextFieldIndexing{IndexRecordOption::WithFreqs, true, "default"};
  freqs.add_field(schema::FieldEntry::new_text("body", t));
  schema::SchemaBuilder positions;
  // Only the record option changes; name and remaining options stay equal, so both schemas have
  // the same field at id 0 and differ in nothing but positions.
  t.indexing->record = IndexRecordOption::WithFreqsAndPositions;
  positions.add_field(schema::FieldEntry::new_text("body", t));
  directory::RamDirectory ram_a, ram_b;
  index::IndexBuilder ba, bb;
  ba.schema(std::move(freqs).build()).settings(settings_with(std::nullopt));
  bb.schema(std::move(positions).build()).settings(settings_with(std::nullopt));
  auto index_a = *ba.open_or_create(ram_a.box_clone());
  auto index_b = *bb.open_or_create(ram_b.box_clone());
  auto seg_a = index_a.new_segment();
  auto w = SegmentWriter::for_segment(15'000'000, seg_a);
  schema::DefaultDocument d;
  ASSERT_TRUE(d.add_field_value(Field{0}, "apple apple").has_value());
  ASSERT_TRUE(w->add_document(d, 1).has_value());
  ASSERT_TRUE(std::move(*w).finalize().has_value());
  // The segment id is the prefix of its file names, so the copies can be found in the second
  // directory under the same id.
  copy_files(ram_a, ram_b, seg_a.id().uuid_string());
  // Builds a handle in the second index for the copied files: same id, one document, but read
  // under the schema that expects positions.
  index::Segment seg_b(index_b, index_b.inventory().new_segment_meta(seg_a.id(), 1));
  auto m = SegmentMerger::open(index_b.schema(), index_b.settings(), {seg_b});
  // Opening succeeds; the mismatch has to surface later, when `write` merges the postings.
  ASSERT_TRUE(m.has_value()) << m.error().display();
  auto r = m->write(index_b.new_segment());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EngineError::Kind::DataCorruption) << r.error().display();
}

// Running out of postings data must not pass for the end of the list, or the merged term would
// silently lose documents.
TEST(InvertedIndexPlugin, DamagedPostingsFailTheMergeInsteadOfShorteningIt) {
  auto index = make_index(settings_with(std::nullopt));
  // All 300 documents hold the same single word, so its posting list is the one that gets hit by
  // the damage.
  std::vector<Doc> docs(300, Doc{"word", 1, "t"});
  auto seg = write_segment(index, docs);
  // Cut the tail of the postings file's first section: the tail VInts of "word" run out.
  const std::string path = seg.relative_path(index::SegmentComponent::postings());
  auto body = *seg.open_read(index::SegmentComponent::postings());
  auto bytes = *body.read_bytes();
  std::vector<uint8_t> damaged(bytes.data(), bytes.data() + bytes.len());
  auto file = *directory::CompositeFile::open(body);
  auto section = *file.open_read(0);
  // The body field's section starts at 0; overwrite its last bytes with continuation bytes.
  for (size_t i = section.len() - 20; i < section.len(); ++i) damaged[i] = 0x01;
  // The file is removed and written again through the segment, which gives the changed body a
  // fresh footer. The damage therefore has to be noticed while decoding the postings.
  ASSERT_TRUE(index.directory().delete_file(path).has_value());
  auto sink = *seg.open_write(index::SegmentComponent::postings());
  ASSERT_TRUE(sink->write_all(damaged).has_value());
  ASSERT_TRUE(sink->terminate().has_value());
  auto m = SegmentMerger::open(index.schema(), index.settings(), {seg});
  ASSERT_TRUE(m.has_value());
  auto r = m->write(index.new_segment());
  ASSERT_FALSE(r.has_value());
  // Which of the two kinds comes back depends on where decoding stops, so both are accepted. What
  // counts is that the merge doesn't succeed.
  EXPECT_TRUE(r.error().kind == EngineError::Kind::DataCorruption ||
              r.error().kind == EngineError::Kind::IoError)
      << r.error().display();
}

}  // namespace
}  // namespace skarnel::indexer

namespace skarnel::indexer {
namespace {

using namespace testing;

// Two documents are written but the handle claims three. The merger takes the count from the
// metadata, so its mapping names document 2, for which the files hold no data, and the failure
// comes in `write` and not in `open`.
TEST(SegmentMerger, SegmentShorterThanItsMetaFailsTheMerge) {
  auto index = make_index(settings_with(std::nullopt));
  auto fresh = index.new_segment();
  auto w = SegmentWriter::for_segment(15'000'000, fresh);
  for (const auto& d : kB) ASSERT_TRUE(w->add_document(to_document(d), 1).has_value());
  ASSERT_TRUE(std::move(*w).finalize().has_value());
  auto m = SegmentMerger::open(index.schema(), index.settings(), {fresh.with_max_doc(3)});
  ASSERT_TRUE(m.has_value());
  auto r = m->write(index.new_segment());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EngineError::Kind::DataCorruption) << r.error().display();
}

}  // namespace
}  // namespace skarnel::indexer

namespace skarnel::indexer {
namespace {

using namespace testing;

// Replaces a component's body (a fresh footer is written, so only the body is damaged).
void rewrite(const index::Index& index, const index::Segment& seg, const index::SegmentComponent& c,
             const std::vector<uint8_t>& body) {
  ASSERT_TRUE(index.directory().delete_file(seg.relative_path(c)).has_value());
  auto sink = *seg.open_write(c);
  ASSERT_TRUE(sink->write_all(body).has_value());
  ASSERT_TRUE(sink->terminate().has_value());
}

TEST(SegmentMerger, DamagedSourcesFailOrMergeEveryDocument) {
  // A fixed seed makes each run flip the same bits, so a failure can be repeated.
  std::mt19937 rng(26);
  auto index = make_index(settings_with(std::nullopt));
  std::vector<Doc> docs;
  // Every third document, 50 of 150, gets "rare" and the others "word", while "common" is in all
  // of them. Posting lists of different lengths, varied prices and two tags give each component
  // something to damage.
  for (uint32_t i = 0; i < 150; ++i)
    docs.push_back({i % 3 ? "common word" : "common rare", i, i % 2 ? "a" : "b"});
  auto seg = write_segment(index, docs);
  using C = index::SegmentComponent;
  for (const auto& c :
       {C::postings(), C::positions(), C::terms(), C::field_norms(), C::store(), C::fast_fields()}) {
    auto bytes = *seg.open_read(c)->read_bytes();
    const std::vector<uint8_t> good(bytes.data(), bytes.data() + bytes.len());
    for (int round = 0; round < 25; ++round) {
      auto damaged = good;
      // Flips exactly one bit: the shift by 0 to 7 picks it within a byte, and the remainder picks
      // the byte. Starting from `good` each round keeps earlier flips from piling up.
      damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      rewrite(index, seg, c, damaged);
      auto m = SegmentMerger::open(index.schema(), index.settings(), {seg});
      // Refusing to open, or failing in `write`, is a valid answer to damage. So is success, since
      // a flipped bit may leave the data readable, for instance as a changed letter in a stored
      // text; contents are therefore not compared.
      if (!m) continue;
      auto target = index.new_segment();
      auto n = m->write(target);
      if (n) {
        // A merge that succeeds carries every document over.
        EXPECT_EQ(*n, 150u) << seg.relative_path(c);
        EXPECT_TRUE(SegmentReader::open(target.with_max_doc(*n)).has_value());
      }
    }
    // Restores the component before the next one is damaged, so a failure can be put down to a
    // single file.
    rewrite(index, seg, c, good);
  }
}

}  // namespace
}  // namespace skarnel::indexer
