/*
 * Writes segments through `SegmentWriter` into in-memory directories, reads the files back with
 * the component readers, and checks what they hold. The small cases share `write_three`, whose
 * three documents have prices that differ from insertion order, so a sort visibly moves postings,
 * norms, stored documents and opstamps together. The large cases generate tens of thousands of
 * distinct terms, then compare threaded output with one-processor output byte for byte, or inject
 * a write failure into the finish. The last tests open written segments with `SegmentReader`,
 * including ones whose delete file or document count disagrees with the rest.
 */
#include "skarnel/indexer/segment_writer.h"
#include "skarnel/indexer/segment_reader.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <string>
#include <thread>

#include "skarnel/directory/composite_file.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/fieldnorm/fieldnorm.h"
#include "skarnel/postings/reader.h"
#include "skarnel/store/store_reader.h"
#include "skarnel/termdict/termdict.h"

namespace skarnel::indexer {
namespace {

using schema::IndexRecordOption;

TEST(ComputeInitialTableSize, BudgetTable) {
  struct Case {
    size_t budget;
    size_t buckets;
  };
  // The pairs sit on both sides of a boundary, with the budget's third taken in whole numbers.
  // 49'154 / 3 is 16'384, which 8 x 2'048 equals but does not stay below, so 1'024 buckets remain;
  // one byte more gives 16'385 and 2'048 buckets. The third of 30'000'000 would leave room for
  // 2^20 buckets, so that case shows the cap at 2^19.
  for (auto [budget, buckets] :
       {Case{24'579, 1'024}, Case{49'154, 1'024}, Case{49'155, 2'048}, Case{12'582'914, 262'144},
        Case{12'582'915, 524'288}, Case{30'000'000, 524'288}}) {
    EXPECT_EQ(compute_initial_table_size(budget), buckets) << budget;
  }
  // 24'578 / 3 is 8'192, exactly the size of the smallest table (8 x 1'024). The comparison is
  // strict, so not even 2^10 buckets fit and the result is an error instead of a smaller table.
  auto r = compute_initial_table_size(24'578);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EngineError::Kind::InvalidArgument);
  EXPECT_NE(
      r.error().display().find("per thread memory budget (=24578) is too small. Raise the memory budget "
                               "or lower the number of threads."),
      std::string::npos);
}

// Field ids follow the order of the `add_field` calls: `body` is 0 and `price` is 1. `doc`,
// `postings_of` and the norm checks use these numbers directly, so a field inserted before them
// would shift what those helpers read.
schema::Schema test_schema() {
  schema::SchemaBuilder b;
  schema::TextOptions t;
  t.indexing = schema::TextFieldIndexing{IndexRecordOption::WithFreqsAndPositions, true, "default"};
  t.stored = true;
  b.add_field(schema::FieldEntry::new_text("body", t));
  b.add_field(schema::FieldEntry::new_u64(
      "price", {.indexed = true, .fieldnorms = true, .fast = true, .stored = true}));
  return std::move(b).build();
}

// Each call builds its own RAM directory, so segments and delete files of one test case cannot
// meet those of another. `std::nullopt` keeps documents in insertion order; the sorted tests pass
// `price` as the key.
index::Index make_index(std::optional<index::IndexSortByField> sort) {
  index::IndexBuilder b;
  index::IndexSettings s;
  s.sort_by_field = std::move(sort);
  s.docstore_compress_dedicated_thread = false;
  b.schema(test_schema()).settings(s);
  return *b.open_or_create(std::make_unique<directory::RamDirectory>());
}

schema::DefaultDocument doc(std::string body, uint64_t price) {
  schema::DefaultDocument d;
  EXPECT_TRUE(d.add_field_value(schema::Field{0}, body).has_value());
  EXPECT_TRUE(d.add_field_value(schema::Field{1}, price).has_value());
  return d;
}

// Both handles name the same files. The writer does not put the document count into the handle the
// test holds, so `segment` gets it through `with_max_doc`, while `fresh` lets a test claim another
// count.
struct Written {
  index::Segment segment;
  index::Segment fresh;  // the same files, max doc 0
  std::vector<index::Opstamp> opstamps;
};

// The prices 5, 7, 1 are neither ascending nor descending, and the opstamps 7, 8, 9 differ from
// the document ids, so a list left unsorted or filled with ids shows up in the checks. The number
// of documents is repeated in `with_max_doc(3)` and in `fieldnorm_id`; a fourth document has to
// change all of them.
Written write_three(std::optional<index::IndexSortByField> sort) {
  auto index = make_index(std::move(sort));
  auto segment = index.new_segment();
  auto w = SegmentWriter::for_segment(15'000'000, segment);
  EXPECT_TRUE(w.has_value());
  EXPECT_TRUE(w->add_document(doc("apple pie", 5), 7).has_value());
  EXPECT_TRUE(w->add_document(doc("pie", 7), 8).has_value());
  EXPECT_TRUE(w->add_document(doc("cherry apple apple", 1), 9).has_value());
  auto ops = std::move(*w).finalize();
  EXPECT_TRUE(ops.has_value()) << ops.error().display();
  return {segment.with_max_doc(3), segment, *ops};
}

// Docs and positions of a term of the body field.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> postings_of(const index::Segment& seg,
                                                                    std::string term) {
  // Terms, postings and positions are composite files with one slice per field. The `open_read(0)`
  // calls below have to name the same field in all three, because the term info found in the
  // dictionary points into the other two slices.
  auto open = [&](index::SegmentComponent c) { return *directory::CompositeFile::open(*seg.open_read(c)); };
  auto terms = open(index::SegmentComponent::terms());
  auto idx = open(index::SegmentComponent::postings());
  auto pos = open(index::SegmentComponent::positions());
  auto reader = *postings::InvertedIndexReader::create(*termdict::TermDictionary::open(*terms.open_read(0)),
                                                       *idx.open_read(0), *pos.open_read(0),
                                                       IndexRecordOption::WithFreqsAndPositions);
  std::vector<uint8_t> key{0, 0, 0, 0};
  key.insert(key.end(), term.begin(), term.end());
  // The dictionary belongs to a single field, so its keys carry no field prefix: the four leading
  // bytes are cut off and the lookup sees just the bytes of the term.
  auto info = *reader.terms().get(std::span<const uint8_t>(key).subspan(4));
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
  // An absent term gives an empty list, which a test then reports as a mismatch with the postings
  // it expected.
  if (!info) return out;
  auto sp = *reader.read_postings_from_terminfo(*info, IndexRecordOption::WithFreqsAndPositions);
  while (sp.doc() != postings::TERMINATED) {
    // Positions are appended to the vector, so a new one per document keeps those of earlier
    // documents out.
    std::vector<uint32_t> p;
    EXPECT_TRUE(sp.append_positions(0, p));
    out.emplace_back(sp.doc(), p);
    sp.advance();
  }
  return out;
}

// Returns the serialized document as raw bytes, not parsed fields. Callers therefore search it for
// a piece of the text instead of comparing it whole.
std::string stored(const index::Segment& seg, uint32_t d) {
  auto r = *store::StoreReader::open(*seg.open_read(index::SegmentComponent::store()), 1);
  auto b = *r.get_document_bytes(d);
  return std::string(reinterpret_cast<const char*>(b.data()), b.len());
}

// Gives the stored norm id, not a decoded length; for the short fields here the two agree, so
// three tokens give 3. The fixed count of 3 ties this helper to segments from `write_three`.
uint8_t fieldnorm_id(const index::Segment& seg, uint32_t field, uint32_t d) {
  auto readers = *fieldnorm::FieldNormReaders::open(*seg.open_read(index::SegmentComponent::field_norms()));
  auto r = *readers.field_reader(field);
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(r->doc_count(), 3u);
  return r->id_of_doc(d);
}

TEST(SegmentWriter, WritesEveryComponentInDocumentOrder) {
  auto w = write_three(std::nullopt);
  EXPECT_EQ(w.opstamps, (std::vector<index::Opstamp>{7, 8, 9}));
  using P = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
  // "cherry apple apple" is document 2 and has "apple" at positions 1 and 2, so one posting
  // carries both positions. "apple pie" contributes document 0 at position 0.
  EXPECT_EQ(postings_of(w.segment, "apple"), (P{{0, {0}}, {2, {1, 2}}}));
  EXPECT_EQ(postings_of(w.segment, "pie"), (P{{0, {1}}, {1, {0}}}));
  EXPECT_EQ(fieldnorm_id(w.segment, 0, 2), 3);
  EXPECT_EQ(fieldnorm_id(w.segment, 1, 1), 1);
  EXPECT_NE(stored(w.segment, 2).find("cherry apple apple"), std::string::npos);
}

TEST(SegmentWriter, SortFieldReordersEveryComponent) {
  auto w = write_three(index::IndexSortByField{"price", index::Order::Asc});
  // Ascending prices 1, 5, 7 belong to old documents 2, 0, 1, which become 0, 1, 2. Their opstamps
  // 7, 8, 9 follow them and come out as 9, 7, 8.
  EXPECT_EQ(w.opstamps, (std::vector<index::Opstamp>{9, 7, 8}));
  using P = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
  // Old document 2 is now 0 and old 0 is now 1. Document ids are remapped and put back in rising
  // order, while the positions inside each document stay as they were.
  EXPECT_EQ(postings_of(w.segment, "apple"), (P{{0, {1, 2}}, {1, {0}}}));
  EXPECT_EQ(fieldnorm_id(w.segment, 0, 0), 3);
  EXPECT_NE(stored(w.segment, 0).find("cherry apple apple"), std::string::npos);
  EXPECT_NE(stored(w.segment, 2).find("pie"), std::string::npos);
}

// Enough terms that a segment sorts them on several threads and compiles its dictionary keys
// apart from the postings.
TEST(SegmentWriter, ManyTermsKeepTheirOrderAndPostings) {
  constexpr uint32_t kDocs = 400, kPerDoc = 100;
  for (const auto& sort : {std::optional<index::IndexSortByField>{},
                           std::optional(index::IndexSortByField{"price", index::Order::Desc})}) {
    auto index = make_index(sort);
    auto segment = index.new_segment();
    auto w = SegmentWriter::for_segment(15'000'000, segment);
    ASSERT_TRUE(w.has_value());
    for (uint32_t d = 0; d < kDocs; ++d) {
      std::string body;
      // Word number d + 400k occurs in document d alone, at position k, so the place of a word can
      // be computed from its number: t belongs to document t % 400 at position t / 400. "common"
      // follows the 100 words and sits at position 100.
      for (uint32_t k = 0; k < kPerDoc; ++k) body += "w" + std::to_string(d + kDocs * k) + " ";
      ASSERT_TRUE(w->add_document(doc(body + "common", d), d).has_value());
    }
    ASSERT_TRUE(std::move(*w).finalize().has_value());
    const auto seg = segment.with_max_doc(kDocs);
    // The price equals the insertion number, so descending order mirrors the ids: document 0
    // becomes 399 and document 399 becomes 0.
    const auto new_doc = [&](uint32_t d) { return sort ? kDocs - 1 - d : d; };

    auto terms = *directory::CompositeFile::open(*seg.open_read(index::SegmentComponent::terms()));
    auto dict = *termdict::TermDictionary::open(*terms.open_read(0));
    EXPECT_EQ(dict.num_terms(), kDocs * kPerDoc + 1);
    auto stream = dict.stream();
    std::string previous;
    uint64_t seen = 0;
    while (*stream.advance()) {
      std::string key(stream.key().begin(), stream.key().end());
      // The comparison is strict, so it catches a repeated key as well as one out of order. The
      // first key has no predecessor and is let through by `seen == 0`.
      ASSERT_TRUE(seen == 0 || previous < key) << previous << " before " << key;
      previous = std::move(key);
      ++seen;
    }
    EXPECT_EQ(seen, kDocs * kPerDoc + 1);

    using P = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
    // Checks a sample of 41 terms. As 997 and 400 share no factor, each sample falls in a
    // different document. For t = 997 that is old document 197 at position 2, which the descending
    // sort moves to 202.
    for (uint32_t t = 0; t < kDocs * kPerDoc; t += 997)
      ASSERT_EQ(postings_of(seg, "w" + std::to_string(t)), (P{{new_doc(t % kDocs), {t / kDocs}}})) << t;
    const auto common = postings_of(seg, "common");
    ASSERT_EQ(common.size(), kDocs);
    // With the term in all documents, the ids run from 0 to 399 without a gap under either sort,
    // so the index into the list must equal the document id.
    for (uint32_t d = 0; d < kDocs; ++d) EXPECT_EQ(common[d], (std::pair{d, std::vector<uint32_t>{kPerDoc}}));
  }
}

// Text fields of every record kind and a fast number.
index::Index four_field_index(std::unique_ptr<directory::Directory> dir = std::make_unique<directory::RamDirectory>()) {
  schema::SchemaBuilder b;
  for (auto [name, record] : {std::pair{"body", IndexRecordOption::WithFreqsAndPositions},
                              std::pair{"title", IndexRecordOption::WithFreqs},
                              std::pair{"tag", IndexRecordOption::Basic}}) {
    schema::TextOptions t;
    t.indexing = schema::TextFieldIndexing{record, true, "default"};
    t.stored = true;
    b.add_field(schema::FieldEntry::new_text(name, t));
  }
  b.add_field(
      schema::FieldEntry::new_u64("price", {.indexed = true, .fieldnorms = true, .fast = true, .stored = true}));
  index::IndexBuilder ib;
  index::IndexSettings settings;
  settings.docstore_compress_dedicated_thread = false;
  ib.schema(std::move(b).build()).settings(settings);
  return *ib.open_or_create(std::move(dir));
}

// Terms in every document, in some and in one; 60 of its own per document and field: each text
// field has enough terms to be written in parts on several threads.
std::vector<schema::DefaultDocument> large_segment_docs() {
  std::vector<schema::DefaultDocument> docs;
  for (uint32_t d = 0; d < 600; ++d) {
    std::string own;
    // The numbers d * 60 + k never repeat across documents, which gives 36'000 single-document
    // terms in `body` and `title`, and 24'000 in `tag`, which a third of the documents lack.
    for (uint32_t k = 0; k < 60; ++k) own += " u" + std::to_string(d * 60 + k);
    schema::DefaultDocument doc;
    std::string body = "common w" + std::to_string(d) + own;
    // Varies the frequency of "common" from 1 to 7 and shares the v terms among documents.
    // Document 5 adds v25 to v29, each followed by "common", which then occurs 6 times.
    for (uint32_t k = 0; k < d % 7; ++k) body += " v" + std::to_string((d * 13 + k) % 40) + " common";
    EXPECT_TRUE(doc.add_field_value(schema::Field{0}, body).has_value());
    EXPECT_TRUE(doc.add_field_value(schema::Field{1}, "title t" + std::to_string(d % 9) + " title" + own).has_value());
    if (d % 3) {
      EXPECT_TRUE(doc.add_field_value(schema::Field{2}, "tag" + std::to_string(d % 4) + own).has_value());
    }
    EXPECT_TRUE(doc.add_field_value(schema::Field{3}, uint64_t{d % 11}).has_value());
    docs.push_back(std::move(doc));
  }
  return docs;
}

// Counts the processors this thread may run on, not those of the machine, so a process pinned to
// one processor gets false. A failed query gives false as well, and the calling test is skipped.
bool several_processors() {
  cpu_set_t all;
  return ::sched_getaffinity(0, sizeof all, &all) == 0 && CPU_COUNT(&all) >= 2;
}

// Every file of a segment written from these documents one by one.
std::vector<std::vector<uint8_t>> written_bytes(const index::Index& index,
                                                const std::vector<schema::DefaultDocument>& docs) {
  // A new segment per call lets one index be written repeatedly. The files are returned in a fixed
  // order, so equal indexes in two results stand for the same component.
  auto seg = index.new_segment();
  auto w = SegmentWriter::for_segment(15'000'000, seg);
  EXPECT_TRUE(w.has_value());
  for (uint32_t d = 0; d < docs.size(); ++d) EXPECT_TRUE(w->add_document(docs[d], d).has_value());
  EXPECT_TRUE(std::move(*w).finalize().has_value());
  using C = index::SegmentComponent;
  std::vector<std::vector<uint8_t>> out;
  for (const auto& c : {C::postings(), C::positions(), C::terms(), C::field_norms(), C::store(), C::fast_fields()}) {
    auto bytes = *seg.open_read(c)->read_bytes();
    out.emplace_back(bytes.data(), bytes.data() + bytes.len());
  }
  return out;
}

// Fields large enough to have their dictionary keys built on a thread of their own give the
// bytes a writer held to one processor writes on its own thread.
TEST(SegmentWriter, ThreadsOfALargeSegmentLeaveItsBytesAsOneThreadWritesThem) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: nothing is written on other threads";
  auto index = four_field_index();
  const auto docs = large_segment_docs();
  std::vector<std::vector<uint8_t>> alone;
  // Affinity belongs to a thread, and threads it starts inherit it, so the restriction is set
  // inside a separate thread and the test's own thread keeps all processors. The `join` must come
  // before `alone` is read.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor from the allowed set rather than processor 0, which may lie
    // outside that set and make the call below fail.
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &one);
        break;
      }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    alone = written_bytes(index, docs);
  }).join();
  const auto threaded = written_bytes(index, docs);
  // A failed assertion in the lambda leaves just the lambda, with `alone` still empty. This
  // comparison then stops the test before the loop indexes into it.
  ASSERT_EQ(alone.size(), threaded.size());
  for (size_t c = 0; c < threaded.size(); ++c) EXPECT_TRUE(threaded[c] == alone[c]) << "file " << c;
}

// Whether a segment of `docs` finishes when its `fail_at`-th write fails (0: none), and how many
// writes its finish made.
std::pair<bool, int> finish_failing_write(const index::Index& index, const directory::FaultyDirectory& faults,
                                          const std::vector<schema::DefaultDocument>& docs, int fail_at) {
  auto w = SegmentWriter::for_segment(15'000'000, index.new_segment());
  EXPECT_TRUE(w.has_value());
  for (uint32_t d = 0; d < docs.size(); ++d) EXPECT_TRUE(w->add_document(docs[d], d).has_value());
  // Adding documents may already have written something, so the count is taken here and subtracted
  // at the end. The fault is armed after the documents for the same reason: it has to fall within
  // `finalize`.
  const int before = faults.count(directory::Fault::Write);
  if (fail_at > 0) faults.fail_at(directory::Fault::Write, fail_at);
  const bool ok = std::move(*w).finalize().has_value();
  return std::pair{ok, faults.count(directory::Fault::Write) - before};
}

// A write that fails while the fields are written on several threads ends the finish with an
// error, wherever it falls: no part is lost silently, nothing waits for a part never written.
TEST(SegmentWriter, AFailedWriteOfALargeSegmentEndsItsFinishWithAnError) {
  if (!several_processors()) GTEST_SKIP() << "one processor: nothing is written on other threads";
  auto dir = std::make_unique<directory::FaultyDirectory>(std::make_unique<directory::RamDirectory>());
  // Taken before the pointer is moved into the index. Moving the pointer leaves the directory
  // object where it is, so the reference still names it.
  const directory::FaultyDirectory& faults = *dir;  // its clones share the faults
  auto index = four_field_index(std::move(dir));
  const auto docs = large_segment_docs();
  auto finish = [&](int fail_at) { return finish_failing_write(index, faults, docs, fail_at); };
  // A run without a fault measures how many writes a finish makes, and the failure points are
  // placed by that number. This relies on later runs making as many writes; otherwise the fault at
  // the last one would never be reached.
  const auto [ok, writes] = finish(0);
  ASSERT_TRUE(ok);
  ASSERT_GE(writes, 8);
  for (int k : {1, writes / 4, writes / 3, writes / 2, 2 * writes / 3, writes - 1, writes})
    EXPECT_FALSE(finish(k).first) << "write " << k << " of " << writes;
}

// A small segment's store and fast fields are closed beside its postings: a write that fails in
// any of them, whichever it is, ends the finish with an error.
TEST(SegmentWriter, AFailedWriteAnywhereInASmallFinishEndsItWithAnError) {
  auto dir = std::make_unique<directory::FaultyDirectory>(std::make_unique<directory::RamDirectory>());
  const directory::FaultyDirectory& faults = *dir;
  auto index = four_field_index(std::move(dir));
  auto docs = large_segment_docs();
  // With 40 documents a finish is cheap enough to be repeated once per write, so this test tries
  // all failure points where the large one samples a few.
  docs.resize(40);
  const auto [ok, writes] = finish_failing_write(index, faults, docs, 0);
  ASSERT_TRUE(ok);
  ASSERT_GE(writes, 6);
  for (int k = 1; k <= writes; ++k)
    EXPECT_FALSE(finish_failing_write(index, faults, docs, k).first) << "write " << k << " of " << writes;
}

TEST(SegmentWriter, FreshWriterCountsTableArenasAndNormBuffers) {
  auto index = make_index(std::nullopt);
  auto w = SegmentWriter::for_segment(15'000'000, index.new_segment());
  ASSERT_TRUE(w.has_value());
  // Two fields record norms.
  EXPECT_GE(w->mem_usage(), 4'194'304u + 2'097'152u + 2'000u);
  auto tiny = SegmentWriter::for_segment(24'579, index.new_segment());
  ASSERT_TRUE(tiny.has_value());
  // The two writers differ in budget alone. 15'000'000 gives 524'288 buckets and 24'579 gives
  // 1'024, at 8 bytes each, so the difference shows that nothing else in a fresh writer grows with
  // the budget.
  EXPECT_EQ(w->mem_usage() - tiny->mem_usage(), 8u * (524'288 - 1'024));
  auto small = SegmentWriter::for_segment(24'578, index.new_segment());
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().kind, EngineError::Kind::InvalidArgument);
}

TEST(SegmentWriter, SecondValueOfAFieldStartsOnePositionAfterTheFirst) {
  auto index = make_index(std::nullopt);
  auto segment = index.new_segment();
  auto w = SegmentWriter::for_segment(15'000'000, segment);
  schema::DefaultDocument d;
  // Values of field 0 around a value of field 1: sorted stably, field 0 first.
  ASSERT_TRUE(d.add_field_value(schema::Field{0}, "apple pie").has_value());
  ASSERT_TRUE(d.add_field_value(schema::Field{1}, uint64_t{3}).has_value());
  ASSERT_TRUE(d.add_field_value(schema::Field{0}, "cherry").has_value());
  ASSERT_TRUE(w->add_document(d, 1).has_value());
  ASSERT_TRUE(std::move(*w).finalize().has_value());
  using P = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
  const auto seg = segment.with_max_doc(1);
  EXPECT_EQ(postings_of(seg, "apple"), (P{{0, {0}}}));
  EXPECT_EQ(postings_of(seg, "pie"), (P{{0, {1}}}));
  // "apple pie" takes positions 0 and 1, so the next would be 2; the gap between values moves
  // "cherry" to 3. The phrase "pie cherry" thus does not match across two values.
  EXPECT_EQ(postings_of(seg, "cherry"), (P{{0, {3}}}));
}

TEST(SegmentWriter, WrongValueTypeFailsTheDocument) {
  {
    // The index is a temporary that is gone after this statement, so the segment has to keep alive
    // whatever the writer still uses.
    auto w = SegmentWriter::for_segment(15'000'000, make_index(std::nullopt).new_segment());
    schema::DefaultDocument d;
    ASSERT_TRUE(d.add_field_value(schema::Field{1}, "ten").has_value());
    auto r = w->add_document(d, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, EngineError::Kind::SchemaError);
    EXPECT_NE(r.error().display().find("Expected a U64 for field \"price\""), std::string::npos);
    // The failed document is not counted: `max_doc` moves on only for a document that was indexed.
    EXPECT_EQ(w->max_doc(), 0u);
  }
}

TEST(SegmentReader, OpensWhatTheWriterWrote) {
  auto w = write_three(std::nullopt);
  auto r = SegmentReader::open(w.segment);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->max_doc(), 3u);
  EXPECT_EQ(r->num_docs(), 3u);
  EXPECT_FALSE(r->alive_bitset().has_value());
  auto body = r->inverted_index(schema::Field{0});
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->get(), r->inverted_index(schema::Field{0})->get());  // cached
  const std::string apple = "apple";
  auto info = *(*body)->terms().get({reinterpret_cast<const uint8_t*>(apple.data()), apple.size()});
  ASSERT_TRUE(info.has_value());
  // Counts documents, not occurrences: "apple" stands three times in the text but in documents 0
  // and 2 only. The token total below is 2 + 1 + 3 = 6.
  EXPECT_EQ(info->doc_freq, 2u);
  EXPECT_EQ((*body)->total_num_tokens(), 6u);
  EXPECT_EQ(r->get_fieldnorms_reader(schema::Field{0})->id_of_doc(2), 3);
  auto store = r->get_store_reader(10);
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(store->get_document_bytes(2).has_value());
}

// Builds a delete file by hand: a 4-byte bit count, then 8-byte words, all little-endian. A set
// bit marks a live document, so 0b101 keeps documents 0 and 2 and deletes 1. Neither argument is
// checked against the other, which lets a case make them disagree.
std::vector<uint8_t> del_file(uint32_t bits, std::vector<uint64_t> words) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(bits >> (8 * i)));
  for (uint64_t w : words) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(w >> (8 * i)));
  }
  return out;
}

TEST(SegmentReader, DeleteFilesMustMatchMaxDoc) {
  struct Case {
    std::vector<uint8_t> body;
    std::optional<uint32_t> num_docs;  // none: DataCorruption
  };
  const std::vector<Case> cases = {
      {del_file(3, {0b101}), 2},
      {del_file(4, {0b101}), std::nullopt},     // bit count is not max doc
      {del_file(3, {0b101, 0}), std::nullopt},  // one word too many
      {del_file(3, {}), std::nullopt},          // short file
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto w = write_three(std::nullopt);
    // One deleted document at opstamp 11. The opstamp becomes part of the file name, which is why
    // the errors are searched for ".11.del".
    auto seg = w.segment.with_delete_meta(1, 11);
    auto sink = *seg.open_write(index::SegmentComponent::delete_file());
    ASSERT_TRUE(sink->write_all(cases[i].body).has_value());
    ASSERT_TRUE(sink->terminate().has_value());
    auto r = SegmentReader::open(seg);
    if (cases[i].num_docs) {
      ASSERT_TRUE(r.has_value()) << i;
      EXPECT_EQ(r->num_docs(), *cases[i].num_docs);
      EXPECT_TRUE(r->alive_bitset()->contains(2));
      EXPECT_FALSE(r->alive_bitset()->contains(1));
    } else {
      ASSERT_FALSE(r.has_value()) << i;
      EXPECT_EQ(r.error().kind, EngineError::Kind::DataCorruption) << i;
      EXPECT_NE(r.error().display().find(".11.del"), std::string::npos) << r.error().display();
    }
  }
}

TEST(SegmentReader, FieldNormSectionMustCoverMaxDoc) {
  auto w = write_three(std::nullopt);
  // The files hold three documents but the handle claims four. Opening still succeeds, because the
  // length of a field's norms is compared with the document count when that field's reader is
  // requested.
  auto r = SegmentReader::open(w.fresh.with_max_doc(4));
  ASSERT_TRUE(r.has_value());
  auto norms = r->get_fieldnorms_reader(schema::Field{0});
  ASSERT_FALSE(norms.has_value());
  EXPECT_EQ(norms.error().kind, EngineError::Kind::DataCorruption);
  EXPECT_NE(norms.error().display().find(".fieldnorm"), std::string::npos) << norms.error().display();
}

}  // namespace
}  // namespace skarnel::indexer
