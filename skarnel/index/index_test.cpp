/*
 * Exercises an index from creation to reopening, along with builder validation, plugin checks,
 * segment records, garbage collection and power loss. Most tests keep a `RamDirectory` and give
 * the index a `box_clone()` of it; both see the same storage, so the test can read files, crash
 * the storage or open a second index behind the first one's back. The inventory ties the segment
 * tests together: a record is live as long as some `SegmentMeta` holds it, and that decides which
 * files collection keeps.
 */
#include "skarnel/index/index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "skarnel/directory/mmap_directory.h"
#include "skarnel/directory/ram_directory.h"

namespace skarnel::index {
namespace {

namespace fs = std::filesystem;
using directory::Fault;
using directory::FaultyDirectory;
using directory::RamDirectory;
using schema::FieldEntry;
using schema::FieldType;

// `build()` is called on an rvalue, so the builder is used up here. Fields are added in the order
// of `entries`.
schema::Schema make_schema(std::vector<FieldEntry> entries) {
  schema::SchemaBuilder b;
  for (auto& e : entries) b.add_field(std::move(e));
  return std::move(b).build();
}

schema::Schema sample_schema() {
  return make_schema({FieldEntry::new_text("title", {}), FieldEntry::new_u64("n", {.fast = true})});
}

std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Stands in for a plugin where only the extension list matters: making a writer always fails, and
// merging and space reports do nothing.
class CustomPlugin final : public SegmentPlugin {
 public:
  explicit CustomPlugin(std::vector<std::string_view> ext) : ext_(std::move(ext)) {}
  std::vector<std::string_view> extensions() const override { return ext_; }
  std::expected<std::unique_ptr<SegmentPluginWriter>, EngineError> create_writer(
      const Segment&) const override {
    return std::unexpected(EngineError::internal_error("no writer"));
  }
  std::expected<void, EngineError> merge(const indexer::PluginMergeContext&) const override { return {}; }
  std::expected<SpaceReport, EngineError> space_usage(const indexer::SegmentReader&) const override {
    return SpaceReport{};
  }

 private:
  // These are views, not copies, so the characters must outlive the plugin. The tests pass string
  // literals, which last for the whole run.
  std::vector<std::string_view> ext_;
};

TEST(Index, CreatesInAnEmptyFolderAndReopens) {
  // Must be a mutable string, because `mkdtemp` overwrites the trailing X characters in place with
  // the name it chose.
  std::string tmpl = (fs::temp_directory_path() / "skarnel-index-XXXXXX").string();
  const std::string folder = ::mkdtemp(tmpl.data());
  {
    // The block destroys the index and its directory before the folder is opened again, so the
    // second half can rely only on what reached the disk.
    auto dir = directory::MmapDirectory::open(folder);
    ASSERT_TRUE(dir);
    auto index = Index::open_or_create(dir->box_clone(), sample_schema());
    ASSERT_TRUE(index) << index.error().display();
    EXPECT_EQ(index->settings(), IndexSettings{});
    auto meta = index->load_metas();
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->segments.empty());
    EXPECT_EQ(meta->opstamp, 0u);
    EXPECT_EQ(index->directory().managed_paths(), std::vector<std::string>{"meta.json"});
  }
  {
    // A block size of 1 differs from the stored 16384, so the check below can tell which settings
    // were used.
    IndexSettings other;
    other.docstore_blocksize = 1;
    IndexBuilder b;
    b.schema(sample_schema()).settings(other);
    auto reopened = b.open_or_create(directory::MmapDirectory::open(folder)->box_clone());
    ASSERT_TRUE(reopened) << reopened.error().display();
    EXPECT_EQ(reopened->settings().docstore_blocksize, 16384u);  // the stored settings win
    // Settings that differ are replaced by the stored ones, but a schema that differs is an error.
    auto differs = Index::open_or_create(directory::MmapDirectory::open(folder)->box_clone(),
                                         make_schema({FieldEntry::new_text("title", {})}));
    ASSERT_FALSE(differs);
    EXPECT_EQ(differs.error().display(), "Schema error: 'An index exists but the schema does not match.'");
  }
  fs::remove_all(folder);
}

TEST(IndexBuilder, ValidationMessages) {
  // A tokenizer for the fast field is what makes this text field usable for sorting, as the last
  // check of this test confirms.
  schema::TextOptions fast_text;
  fast_text.fast.tokenizer = "raw";
  const auto schema = make_schema({
      FieldEntry::new_u64("u", {.fast = true}),
      FieldEntry::new_u64("slow", {}),
      FieldEntry::new_bool("flag", {.fast = true}),
      FieldEntry::new_facet("cat", {}),
      FieldEntry::new_ip_addr("ip", {.fast = true}),
      FieldEntry::new_text("fast_text", fast_text),
      FieldEntry::unchecked("tb", FieldType::tie_breaker()),
  });
  // Returns the message of `validate()`, or an empty string when the settings pass. Each call uses
  // a new builder, so no setting leaks from one check into the next.
  auto message = [&](std::optional<std::string> sort, bool manual = false, bool with_schema = true) {
    IndexBuilder b;
    if (with_schema) b.schema(schema);
    IndexSettings s;
    if (sort) s.sort_by_field = IndexSortByField{*sort, Order::Asc};
    s.manual_doc_id_mapping = manual;
    b.settings(s);
    auto r = b.validate();
    return r ? std::string() : r.error().message;
  };
  EXPECT_EQ(message(std::nullopt, false, false), "no schema passed");
  // The field does not exist either, so this also pins the order: the conflict between the two
  // settings is reported before the field is looked up.
  EXPECT_EQ(message("missing", true),
            "IndexSettings::manual_doc_id_mapping cannot be combined with sort_by_field");
  EXPECT_EQ(message(std::nullopt), "");
  EXPECT_EQ(message("missing"), "Field to sort index missing not found in schema");
  EXPECT_EQ(message("tb"), "Field tb is a tie-breaker field and cannot be used to sort an index");
  EXPECT_EQ(
      message("slow"),
      "Field slow is no fast field. Field needs to be a single value fast field to be used to sort an index");
  // The field is fast, so it gets past the check that `slow` fails and is refused for its type
  // alone. The space before the closing quote belongs to the message.
  EXPECT_EQ(message("flag"),
            "Unsupported field type in sort_by_field: Bool. Supported field types: [I64, U64, F64, Date, "
            "Str, Bytes] ");
  EXPECT_EQ(message("cat"),
            "Unsupported field type in sort_by_field: Facet. Supported field types: [I64, U64, F64, Date, "
            "Str, Bytes] ");
  EXPECT_EQ(message("ip"),
            "Unsupported field type in sort_by_field: IpAddr. Supported field types: [I64, U64, F64, Date, "
            "Str, Bytes] ");
  EXPECT_EQ(message("u"), "");
  EXPECT_EQ(message("fast_text"), "");
}

TEST(IndexBuilder, InvalidSettingsWriteNothingAndMissingSchemaIsNamed) {
  RamDirectory ram;
  IndexBuilder b;
  IndexSettings s;
  s.sort_by_field = IndexSortByField{"nope", Order::Asc};
  b.schema(sample_schema()).settings(s);
  auto r = b.open_or_create(ram.box_clone());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineError::Kind::InvalidArgument);
  // An empty directory shows that validation comes before the first write; otherwise a refused
  // index would leave files behind for the next open to find.
  EXPECT_TRUE(ram.list().empty());
  auto missing = IndexBuilder().get_expect_schema();
  EXPECT_EQ(missing.error().display(),
            "Missing required index builder argument when open/create index: 'schema'");
}

TEST(Index, PluginChecks) {
  // Creates an index with one set of plugins and opens it with another. Opening succeeds even when
  // the sets differ; the mismatch appears only when `validate_plugins()` compares the registered
  // extensions with those stored at creation.
  auto check = [](std::vector<std::vector<std::string_view>> created_with,
                  std::vector<std::vector<std::string_view>> registered) -> std::string {
    RamDirectory ram;
    IndexBuilder creator;
    creator.schema(sample_schema());
    for (auto& e : created_with) creator.register_plugin(std::make_shared<CustomPlugin>(e));
    if (!creator.open_or_create(ram.box_clone())) return "create failed";
    IndexBuilder opener;
    opener.schema(sample_schema());
    for (auto& e : registered) opener.register_plugin(std::make_shared<CustomPlugin>(e));
    auto index = opener.open_or_create(ram.box_clone());
    auto r = index->validate_plugins();
    return r ? std::string() : r.error().debug_string();
  };
  EXPECT_EQ(check({}, {}), "");
  // The order of extensions does not matter in the comparison, and the messages list them sorted,
  // as `b, a` coming out as `a, b` shows.
  EXPECT_EQ(check({{"x", "y"}}, {{"y", "x"}}), "");
  EXPECT_EQ(check({{"b", "a"}}, {}), "MissingPlugin(\"a, b\")");
  EXPECT_EQ(check({}, {{"z"}}), "UnexpectedPlugin(\"z\")");
  // The extension `del` belongs to no built-in plugin but is reserved all the same. It was not
  // stored at creation either, so the conflict takes precedence over `UnexpectedPlugin`.
  EXPECT_EQ(check({}, {{"del"}}), "ConflictingPlugins(\"del\")");
  EXPECT_EQ(check({}, {{"store", "idx"}}), "ConflictingPlugins(\"idx, store\")");

  RamDirectory ram;
  IndexBuilder creator;
  creator.schema(sample_schema())
      .register_plugin(std::make_shared<CustomPlugin>(std::vector<std::string_view>{"ext"}));
  ASSERT_TRUE(creator.open_or_create(ram.box_clone()));
  // Reads the file itself, to show that creation stores the extensions without any later commit.
  EXPECT_NE(
      text_of(*ram.atomic_read("meta.json")).find("\"persisted_custom_extensions\": [\n    \"ext\"\n  ]"),
      std::string::npos);
}

TEST(SegmentPlugins, BuiltInsInOrder) {
  // One inner list per plugin, so the first plugin owns four files of a segment. `living_files`
  // below builds its names from this list.
  EXPECT_EQ(builtin_plugin_extensions(), (std::vector<std::vector<std::string_view>>{
                                             {"fieldnorm", "term", "idx", "pos"}, {"fast"}, {"store"}}));
}

TEST(SegmentMeta, FileNamesAndRecords) {
  SegmentMetaInventory inventory;
  // Mixed case and no hyphens on input; the names below come out in lower case.
  const auto id = *SegmentId::from_uuid_string("0123456789ABCDEF0123456789abcdef");
  SegmentMeta fresh = inventory.new_segment_meta(id, 0);
  // A segment without deletes still has a name for its delete file, with 0 as the opstamp.
  EXPECT_EQ(fresh.relative_path(SegmentComponent::delete_file()), "0123456789abcdef0123456789abcdef.0.del");
  EXPECT_EQ(fresh.relative_path(SegmentComponent::temp_store()),
            "0123456789abcdef0123456789abcdef.store.temp");
  // A custom component with a built-in extension names the same file, which `living_files` depends
  // on.
  EXPECT_EQ(fresh.relative_path(SegmentComponent::custom("idx")),
            fresh.relative_path(SegmentComponent::postings()));
  EXPECT_EQ(id.short_uuid_string(), "01234567");
  EXPECT_EQ(id.debug_string(), "Seg(01234567)");
  SegmentMeta full = fresh.with_max_doc(10);
  SegmentMeta copy = full;
  // Copies share the temporary-store flag, so clearing it through `full` is visible in `copy`.
  full.untrack_temp_docstore();
  EXPECT_FALSE(copy.include_temp_doc_store());
  // A record derived with new deletes starts with its own flag set again, although the flag of
  // `full` was cleared. All 10 documents may be deleted, which leaves 0; the 11 tried below abort
  // the process.
  SegmentMeta deleted = full.with_delete_meta(10, 7);
  EXPECT_TRUE(deleted.include_temp_doc_store());
  EXPECT_EQ(deleted.num_docs(), 0u);
  EXPECT_EQ(deleted.relative_path(SegmentComponent::delete_file()), "0123456789abcdef0123456789abcdef.7.del");
  EXPECT_DEATH(full.with_delete_meta(11, 8), "There cannot be more deleted docs than there are docs.");
}

TEST(SegmentId, RandomIdsAreVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string u = SegmentId::generate_random().to_uuid_string();
    // In the hyphenated form the third group starts at index 8 + 1 + 4 + 1 = 14, and its first
    // digit is the version. The fourth starts at 19, where the two variant bits `10` limit the
    // digit to 8, 9, a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(SegmentMetaInventory, DeadRecordsAreCompactedAway) {
  SegmentMetaInventory inventory;
  std::vector<SegmentMeta> kept;
  {
    std::vector<SegmentMeta> dropped;
    for (int i = 0; i < 10; ++i) {
      // Only 0 and 5 are kept. The other eight records die with `dropped` at the end of the block.
      auto m = inventory.new_segment_meta(SegmentId::generate_random(), i);
      (i % 5 == 0 ? kept : dropped).push_back(m);
    }
  }
  {
    // The returned list holds records of its own, so it has its own block: if it lived on, the
    // records would still be alive after `kept.clear()`.
    auto all = inventory.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], kept[0]);
    EXPECT_EQ(all[1], kept[1]);
  }
  kept.clear();
  EXPECT_TRUE(inventory.all().empty());
}

// The files every living segment meta names, plus nothing else: what garbage collection keeps.
std::unordered_set<std::string> living_files(const Index& index) {
  std::unordered_set<std::string> out;
  for (const auto& meta : index.inventory().all()) {
    // Going through `custom` gives the same names as the built-in components, so no mapping from
    // extension to component is needed.
    for (const auto& list : builtin_plugin_extensions())
      for (auto ext : list) out.insert(meta.relative_path(SegmentComponent::custom(std::string(ext))));
    // Added apart from the loop because no built-in plugin lists `del`. The name is included even
    // without deletes, when it refers to no file.
    out.insert(meta.relative_path(SegmentComponent::delete_file()));
    if (meta.include_temp_doc_store()) out.insert(meta.relative_path(SegmentComponent::temp_store()));
  }
  return out;
}

TEST(Index, GarbageCollectionKeepsFilesOfLivingSegments) {
  RamDirectory ram;
  auto index = *Index::open_or_create(ram.box_clone(), sample_schema());
  // `ASSERT_TRUE` returns only from the lambda, which is why it returns nothing. `terminate()`
  // completes the file.
  auto write = [&](const Segment& s, SegmentComponent c) {
    auto sink = s.open_write(c);
    ASSERT_TRUE(sink);
    ASSERT_TRUE((*sink)->terminate());
  };
  Segment live = index.new_segment();
  write(live, SegmentComponent::postings());
  write(live, SegmentComponent::temp_store());
  std::string dead_name;
  {
    // The name is saved first because the segment's record dies at the end of this block, which
    // turns its store file into garbage.
    Segment dead = index.new_segment();
    write(dead, SegmentComponent::store());
    dead_name = dead.relative_path(SegmentComponent::store());
  }
  // The segment stays alive, but its temporary store is no longer named by `living_files` and can
  // be collected.
  live.meta().untrack_temp_docstore();
  auto report = index.directory().garbage_collect([&] { return living_files(index); });
  ASSERT_TRUE(report);
  // Segment ids are random, so both lists are sorted before they are compared.
  std::vector<std::string> deleted = report->deleted_paths;
  std::sort(deleted.begin(), deleted.end());
  std::vector<std::string> expected = {dead_name, live.relative_path(SegmentComponent::temp_store())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deleted, expected);
  // The set from `living_files` does not contain `meta.json`; the collection must spare it anyway.
  EXPECT_TRUE(*ram.exists("meta.json"));
  EXPECT_TRUE(*ram.exists(live.relative_path(SegmentComponent::postings())));
  EXPECT_TRUE(live.open_read(SegmentComponent::postings()));
}

// A commit whose writes fail at any step, followed by a power loss: the folder then holds the
// previous meta.json or the new one, whole.
TEST(Index, FailedCommitsLeaveTheOldOrTheNewMeta) {
  for (Fault kind : {Fault::Write, Fault::Sync, Fault::Rename}) {
    // A growing `k` moves the fault through the steps of a commit, so each kind is tried at
    // several points.
    for (int k = 1; k <= 6; ++k) {
      RamDirectory ram;
      auto faulty = std::make_unique<FaultyDirectory>(ram.box_clone());
      // Taken before ownership moves into the index, so that the fault can be armed after creation
      // has succeeded.
      FaultyDirectory* faults = faulty.get();
      auto index = Index::open_or_create(std::move(faulty), sample_schema());
      ASSERT_TRUE(index);
      const std::string before = text_of(*ram.atomic_read("meta.json"));

      IndexMeta next;
      next.schema = index->schema();
      next.opstamp = 42;
      // The temporary segment is gone after this statement, but `next` holds the derived record.
      next.segments.push_back(index->new_segment().meta().with_max_doc(3));
      faults->fail_at(kind, k);
      const bool saved = save_metas(next, index->directory()).has_value();
      // Drops whatever was not made durable, so the checks below see what a restart would find.
      ram.crash();

      const std::string after = text_of(*ram.atomic_read("meta.json"));
      const std::string expected_new = *next.serialize() + "\n";
      // Success promises that the new text survives the crash. A reported failure promises less:
      // either text may be there, but no mixture of the two.
      if (saved) {
        EXPECT_EQ(after, expected_new) << int(kind) << " " << k;
      }
      EXPECT_TRUE(after == before || after == expected_new) << int(kind) << " " << k;
      // Opens the plain directory, not the faulty one, so an armed fault cannot disturb the check.
      auto reopened = Index::open_or_create(ram.box_clone(), sample_schema());
      ASSERT_TRUE(reopened) << reopened.error().display();
    }
  }
}

TEST(Index, UnsyncedSegmentFilesAreLostButTheIndexStillOpens) {
  RamDirectory ram;
  auto index = *Index::open_or_create(ram.box_clone(), sample_schema());
  Segment s = index.new_segment();
  auto sink = *s.open_write(SegmentComponent::store());
  ASSERT_TRUE(sink->write_all(std::vector<uint8_t>(100, 1)));
  ram.crash();  // before terminate: the bytes were never synced
  EXPECT_FALSE(*ram.exists(s.relative_path(SegmentComponent::store())));
  // The segment was never committed, so `meta.json` does not name it and its lost file does not
  // matter.
  EXPECT_TRUE(Index::open_or_create(ram.box_clone(), sample_schema()));
}

}  // namespace
}  // namespace skarnel::index
