// Committed indexes damaged on disk (testdata/, made by make_fixtures.py): a merge or commit over
// them fails with DataCorruption naming the file and leaves every committed file as it was; a
// writer started after a killed one collects what that one left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "skarnel/indexer/index_writer.h"
#include "skarnel/indexer/writer_test_util.h"

namespace skarnel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder's index files and their bytes.
std::map<std::string, std::string> files_of(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(".")) out[name] = slurp(e.path());  // the lists and locks may change
  }
  return out;
}

// Every file of `before` is still there with the same bytes.
void expect_kept(const std::map<std::string, std::string>& before, const std::string& folder) {
  const auto after = files_of(folder);
  // Only the loss or change of an old file fails; new files in the folder are not looked at. A
  // failed ASSERT ends this helper, not the calling test.
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    ASSERT_NE(it, after.end()) << name << " was deleted";
    EXPECT_EQ(it->second, bytes) << name << " changed";
  }
}

// A copy of the fixture in a temporary folder.
class Fixture {
 public:
  // Works on a copy so that commits and collection never touch the committed fixture. The relative
  // path needs the test to run from the folder above testdata.
  explicit Fixture(const std::string& name) {
    fs::copy(fs::path("testdata") / name, folder_.path(), fs::copy_options::recursive);
  }
  const std::string& path() const { return folder_.path(); }

  std::expected<index::Index, EngineError> open() const {
    auto dir = directory::MmapDirectory::open(path());
    if (!dir) return std::unexpected(EngineError::internal_error("cannot open " + path()));
    auto managed = directory::ManagedDirectory::wrap(dir->box_clone());
    if (!managed) return std::unexpected(managed.error());
    // One registry receives the loaded records and is then handed to the index with them. A
    // loading error is passed on unchanged, since tests look at its kind and text.
    index::SegmentMetaInventory inventory;
    auto meta = index::load_metas(*managed, inventory);
    if (!meta) return std::unexpected(meta.error());
    return index::Index::open_from_metas(std::move(*managed), *meta, inventory);
  }

  // The uuid of the first segment in meta.json, as file names have it.
  std::string first_segment() const {
    auto index = open();
    EXPECT_TRUE(index) << index.error().display();
    return index->searchable_segment_metas()->front().id().uuid_string();
  }

 private:
  TempFolder folder_;
};

std::expected<std::optional<index::SegmentMeta>, EngineError> merge_all(const index::Index& index) {
  auto w = IndexWriter::create(index, 1, 15'000'000);
  if (!w) return std::unexpected(w.error());
  const auto metas = index.searchable_segment_metas().value();
  std::vector<index::SegmentId> ids;
  for (const auto& m : metas) ids.push_back(m.id());
  // Takes the merge's own result first; `wait_merging_threads` then consumes the writer and must
  // succeed even when the merge failed. Returning after it lets callers compare files with no
  // merge still running.
  auto r = w->merge(ids).wait();
  EXPECT_TRUE(std::move(*w).wait_merging_threads());
  return r;
}

// Each fixture must open without error, so the failure has to come from the merge itself. A failed
// ASSERT ends the whole loop and leaves later fixtures untried.
TEST(DamagedIndex, MergeFailsNamingTheDamagedFileAndKeepsEverything) {
  struct Case {
    const char* fixture;
    const char* file;  // extension of the first segment's file named
    const char* why;
  } cases[] = {
      {"damaged_fast", ".fast", "dictionary keys are not increasing"},
      // The damaged postings lie among deleted documents: counting the live ones must fail too.
      {"damaged_postings_with_deletes", ".idx", "field \"body\""},
      {"deleted_count_above_delete_file", ".del", "delete file marks 3 deleted docs, meta.json records 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    Fixture f(c.fixture);
    // Taken before the first open, so that a file altered by opening would be noticed too.
    const auto before = files_of(f.path());
    const std::string first = f.first_segment();
    auto index = f.open();
    ASSERT_TRUE(index) << index.error().display();
    auto r = merge_all(*index);
    ASSERT_FALSE(r) << "the merge answered success";
    EXPECT_EQ(r.error().kind, EngineError::Kind::DataCorruption) << r.error().display();
    const std::string text = r.error().display();
    // The id and the extension are looked for separately because a delete file's name has its
    // stamp between them, such as ".42" before ".del".
    EXPECT_NE(text.find(first), std::string::npos) << text;
    EXPECT_NE(text.find(c.file), std::string::npos) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    expect_kept(before, f.path());
  }
}

// The same duplicate is refused at two levels with different kinds: in meta.json it is corrupt
// data, found while the index opens; in a caller's list of ids it is an invalid argument, reported
// through the merge's result.
TEST(DamagedIndex, SegmentListedTwiceIsRefusedOnOpenAndInAMerge) {
  Fixture f("segment_listed_twice");
  auto index = f.open();
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().kind, EngineError::Kind::DataCorruption);
  EXPECT_NE(index.error().display().find("is listed twice"), std::string::npos) << index.error().display();

  auto ram = testing::ram_index();
  auto w = IndexWriter::create(ram, 1, 15'000'000);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->add_document(testing::make_doc("a")));
  ASSERT_TRUE(w->commit());
  const index::SegmentId id = ram.searchable_segment_metas()->front().id();
  auto r = w->merge({id, id}).wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineError::Kind::InvalidArgument);
  EXPECT_NE(r.error().display().find("more than once"), std::string::npos) << r.error().display();
  EXPECT_EQ(ram.searchable_segment_metas()->size(), 1u);
}

TEST(DamagedIndex, DeleteCountAboveItsFileFailsSearchAndCommitAndDropsNothing) {
  Fixture f("deleted_count_above_delete_file");
  const auto before = files_of(f.path());
  auto index = f.open();
  ASSERT_TRUE(index) << index.error().display();
  const auto metas = index->searchable_segment_metas().value();
  for (const auto& m : metas) {
    // Segments with live documents by the metadata are passed over. The case of interest has a
    // recorded delete count equal to `max_doc`, so it looks empty although its delete file marks
    // fewer documents.
    if (m.num_docs() != 0) continue;
    auto reader = SegmentReader::open(index::Segment(*index, m));
    ASSERT_FALSE(reader) << "a searcher would open it";
    EXPECT_EQ(reader.error().kind, EngineError::Kind::DataCorruption);
  }
  auto w = IndexWriter::create(*index, 1, 15'000'000);
  ASSERT_TRUE(w) << w.error().display();
  // No document or delete was queued, so the damage must be found in the segments already there.
  auto c = w->commit();
  ASSERT_FALSE(c) << "the empty commit would have dropped the segment";
  EXPECT_EQ(c.error().kind, EngineError::Kind::DataCorruption) << c.error().display();
  (void)std::move(*w).wait_merging_threads();
  expect_kept(before, f.path());
}

TEST(DamagedIndex, LeftoversOfAKilledWriterAreCollectedBeforeTheRetriedDelete) {
  Fixture f("leftover_delete_file");
  const auto before = files_of(f.path());
  std::string leftover;
  // The name kept here is used twice: the file must vanish when a writer starts and be back after
  // the commit.
  for (const auto& [name, bytes] : before)
    if (name.ends_with(".del")) leftover = name;
  ASSERT_FALSE(leftover.empty());
  ASSERT_TRUE(fs::exists(fs::path(f.path()) / ".tmpK1lled"));
  auto index = f.open();
  ASSERT_TRUE(index) << index.error().display();
  auto w = IndexWriter::create(*index, 1, 15'000'000);
  ASSERT_TRUE(w) << w.error().display();
  // Checked before any delete or commit: creating the writer must itself do the collecting.
  EXPECT_FALSE(fs::exists(fs::path(f.path()) / ".tmpK1lled"));
  EXPECT_FALSE(fs::exists(fs::path(f.path()) / leftover));
  auto grp = index->schema().find_field("grp");
  ASSERT_TRUE(grp);
  w->delete_term(schema::Term::from_field_text(*grp, "g0"));
  auto c = w->commit();
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE(std::move(*w).wait_merging_threads());
  // A delete file's name holds the segment id and the stamp, so the same name shows that the
  // retried delete got the same stamp as the leftover. That is why the leftover has to go first:
  // the new file needs its name.
  EXPECT_TRUE(fs::exists(fs::path(f.path()) / leftover)) << "the same delete file, made again";
  auto metas = index->searchable_segment_metas();
  ASSERT_EQ(metas->size(), 1u);
  EXPECT_EQ(metas->front().num_deleted_docs(), 3u);
}

}  // namespace
}  // namespace skarnel::indexer
