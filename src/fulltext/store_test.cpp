/*
 * Tests the stamp format, opening the index, the on/off switch, the status and how often stamps
 * reach the disk. Leftovers of an earlier run are written into the bed's folder before the index
 * is opened, and the marker "aus" before the object is created, because the constructor looks for
 * it only once. The memory engine writes no files, so whatever lies in "index" was put there by
 * the test itself.
 */
#include <gtest/gtest.h>

#include "fulltext/test_bed.h"

namespace tolvenar::fulltext {
namespace {

using testing::Bed;
using testing::write_file;

TEST(Stamps, ReadFormsAndRefusals) {
  // A stamp has two stored forms, an object and an array: [3,4,[0],true] gives o = {0} and
  // unit_page true. White space after the closing brace is accepted.
  auto s = read_stamps(R"({"a":{"s":1,"m":2},"b":[3,4,[0],true],"c":{"s":5,"m":6,"o":[2,7]}}  )"
                       "\n");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->at("a").o.empty());
  EXPECT_FALSE(s->at("a").unit_page);
  EXPECT_EQ(s->at("b").o, std::vector<uint32_t>{0});
  EXPECT_TRUE(s->at("b").unit_page);
  EXPECT_EQ(s->at("c").o, (std::vector<uint32_t>{2, 7}));
  // One bad stamp refuses the whole text, since read_stamps returns nothing at the first value
  // that fails.
  for (std::string_view bad :
       {R"({"a":{"s":1}})", R"({"a":{"s":1,"m":2}} x)", R"([])", "", R"({"a":{"s":-1,"m":2}})"})
    EXPECT_FALSE(read_stamps(bad)) << bad;
  // The literals are split because "\x1fa" would be read as one longer hex escape that swallows
  // the "a".
  Stamps two{{"r\x1f"
              "a.txt",
              {3, 4, {}, false}},
             {"r\x1f"
              "b.pdf",
              {5, 6, {1, 2}, true}}};
  // An empty o and a false unit_page are left out of the text.
  EXPECT_EQ(write_stamps(two),
            R"({"r\u001fa.txt":{"s":3,"m":4},"r\u001fb.pdf":{"s":5,"m":6,"o":[1,2],"unit_page":true}})");
}

// Which leftovers of an earlier run survive opening the index.
TEST(OpenIndex, KeepsOrRebuildsByVersionAndStamps) {
  struct Case {
    const char* name;
    // nullopt means the file is not written at all.
    std::optional<std::string> version, stamps;
    bool kept;
  };
  const std::string good = R"({"k":{"s":1,"m":2}})";
  const Case cases[] = {
      {"version 2 with a line break", "2\n", good, true},
      {"version 2", "2", good, true},
      {"version 3", "3", good, false},
      {"no version", std::nullopt, good, false},
      {"no stamps", "2", std::nullopt, false},
      {"stamp without m", "2", R"({"k":{"s":1}})", false},
      {"stamps not an object", "2", "[1]", false},
  };
  for (const auto& c : cases) {
    Bed bed;
    if (c.version) write_file(bed.folder / "version", *c.version);
    if (c.stamps) write_file(bed.folder / "stamps.json", *c.stamps);
    // The memory engine ignores this file, so its survival shows whether open_index emptied the
    // folder.
    write_file(bed.folder / "index" / "meta.json", "{}");
    bed.start();
    ASSERT_TRUE(bed.ft->open_index()) << c.name;
    EXPECT_EQ(std::filesystem::exists(bed.folder / "index" / "meta.json"), c.kept) << c.name;
    // A rebuild starts with an empty map, not a missing one, so stamps_copy has a value in both
    // cases.
    EXPECT_EQ(bed.ft->stamps_copy()->size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_EQ(std::filesystem::exists(bed.folder / "stamps.json"), c.kept) << c.name;
    std::ifstream v(bed.folder / "version");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(v), {}), "2") << c.name;
  }
}

TEST(OpenIndex, EngineFailureIsTheAnswerAndNothingIsOpen) {
  Bed bed;
  bed.options.open_engine = [](const std::filesystem::path&) -> Res<Engine> {
    return fail("An index exists but the schema does not match.");
  };
  bed.start();
  EXPECT_EQ(bed.ft->open_index().error(), "An index exists but the schema does not match.");
  // state_ is filled only after the engine has opened, so a failure leaves nothing to copy.
  EXPECT_FALSE(bed.ft->stamps_copy());
}

TEST(Switch, OffWithoutIndexWritesMarkerAndAnswersZeros) {
  Bed bed;
  bed.start();
  ASSERT_TRUE(bed.ft->set_enabled(false));
  EXPECT_TRUE(std::filesystem::exists(bed.folder / "aus"));
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "index"));
  EXPECT_EQ(
      json::to_text(bed.ft->status()),
      R"({"enabled":false,"documents":0,"pending":0,"ocrPending":0,"running":false,"bytes":0,"pdf":false})");
  // The marker keeps it off for the next start.
  EXPECT_FALSE(Fulltext::create(bed.folder)->enabled());
}

TEST(Switch, OffDropsIndexAndStampsAndOnWakes) {
  Bed bed;
  bed.file("a.txt", "Haus am See");
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  ASSERT_TRUE(std::filesystem::exists(bed.folder / "stamps.json"));
  bed.ft->set_capabilities("keine Sprache", true);
  ASSERT_TRUE(bed.ft->set_enabled(false));
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "index"));
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "stamps.json"));
  // Dropping the index takes "index", "stamps.json" and set-aside folders, but not the version.
  EXPECT_TRUE(std::filesystem::exists(bed.folder / "version"));
  auto st = bed.ft->status();
  EXPECT_EQ(st.documents, 0u);
  EXPECT_EQ(st.ocr_missing, "keine Sprache");  // kept across the switch
  EXPECT_TRUE(st.pdf);
  // Switching off notifies waiters without setting wake_, so it asks for no new pass.
  EXPECT_FALSE(bed.ft->wake_pending());
  ASSERT_TRUE(bed.ft->set_enabled(true));
  EXPECT_FALSE(std::filesystem::exists(bed.folder / "aus"));
  EXPECT_TRUE(bed.ft->wake_pending());
  EXPECT_TRUE(bed.ft->status().enabled);
}

TEST(Switch, OffFailsWhenTheMarkerCannotBeWritten) {
  Bed bed;
  write_file(bed.folder / "aus" / "x", "");  // a folder where the marker goes
  std::filesystem::remove(bed.folder / "aus" / "x");
  // The folder "aus" counts as a marker too, so this object starts switched off;
  // set_enabled(false) still tries to write the file.
  bed.start();
  auto r = bed.ft->set_enabled(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(EISDIR));
}

TEST(Status, BytesArePlainFilesDirectlyInIndexAndZeroWhileOff) {
  Bed bed;
  write_file(bed.folder / "index" / "a.idx", std::string(100, 'x'));
  write_file(bed.folder / "index" / "b.store", std::string(23, 'x'));
  write_file(bed.folder / "index" / "sub" / "c", std::string(1000, 'x'));
  std::filesystem::create_symlink(bed.folder / "index" / "a.idx", bed.folder / "index" / "link");
  bed.start();
  // 100 + 23: the 1000 bytes in "sub" and the link to a.idx are not counted.
  EXPECT_EQ(bed.ft->status().bytes, 123u);
  write_file(bed.folder / "aus", "");
  // The files are still there; the zero comes from the switch alone.
  EXPECT_EQ(Fulltext::create(bed.folder)->status().bytes, 0u);
}

TEST(Status, SettersAndPausedForm) {
  Bed bed;
  bed.start();
  bed.ft->set_paused(PauseReason::kBusy);
  bed.ft->set_capabilities("no language", false);
  EXPECT_EQ(json::to_text(bed.ft->status()),
            R"({"enabled":true,"documents":0,"pending":0,"ocrPending":0,"running":false,"paused":"busy",)"
            R"("bytes":0,"pdf":false,"ocrMissing":"no language"})");
  bed.ft->finish_pass("disk full");
  bed.ft->ocr_page_done();  // not below 0
  auto st = bed.ft->status();
  EXPECT_FALSE(st.paused);
  EXPECT_EQ(st.error, "disk full");
  EXPECT_EQ(st.ocr_pending, 0u);
}

TEST(SaveStamps, WritesStampsAtMostEveryThirtySecondsUnlessForced) {
  Bed bed;
  bed.start();
  ASSERT_TRUE(bed.ft->open_index());
  auto stamps_file = bed.folder / "stamps.json";
  // The pass's own commits are not forced until its end: drive save_stamps through passes.
  bed.file("a.txt", "eins");
  bed.roots({{"r", ""}});
  ASSERT_TRUE(bed.pass());
  ASSERT_TRUE(std::filesystem::exists(stamps_file));  // forced at the end of the pass
  // With the file gone, its return proves that a later commit wrote it.
  std::filesystem::remove(stamps_file);
  // 600 changed files in one pass: the commit after 500 is not forced and within 30 s.
  for (int i = 0; i < 600; ++i) bed.file("n" + std::to_string(i) + ".txt", "x");
  bed.rescan();
  int before = bed.progress;
  bool seen_at_commit = true;
  bed.ft->set_on_progress([&] {
    ++bed.progress;
    // save_stamps calls the listener after its decision to write, so at the first commit's call
    // the file's absence shows that this commit skipped it.
    if (bed.progress == before + 1) seen_at_commit = std::filesystem::exists(stamps_file);
  });
  ASSERT_TRUE(bed.pass());
  // One commit after 500 files and the forced one at the end. The bed's clock stands still, so the
  // 30 seconds never pass in between.
  EXPECT_EQ(bed.progress, before + 2);
  EXPECT_FALSE(seen_at_commit);
  EXPECT_TRUE(std::filesystem::exists(stamps_file));
}

}  // namespace
}  // namespace tolvenar::fulltext
