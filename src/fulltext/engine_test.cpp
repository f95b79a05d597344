#include "fulltext/engine.h"

#include <gtest/gtest.h>

#include "fulltext/test_bed.h"
#include "skarnel/skarnel.h"

namespace tolvenar::fulltext {
namespace {

namespace sk = skarnel;

std::unique_ptr<sk::directory::Directory> dir_of(const std::filesystem::path& p) {
  return std::make_unique<sk::directory::MmapDirectory>(
      std::move(*sk::directory::MmapDirectory::open(p.string())));
}

TEST(Engine, CreatesTheContentSchemaInFieldOrder) {
  testing::TempFolder tmp;
  (void)open_engine(tmp.path);
  std::ifstream in(tmp.path / "meta.json");
  auto meta = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(meta) << meta.error();
  const auto& fields = (*meta)["schema"];
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"key", "root", "rel", "name", "page", "unit", "ocr", "body"}));
  EXPECT_EQ(fields[0]["options"]["indexing"]["tokenizer"], "raw");
  EXPECT_EQ(fields[0]["options"]["indexing"]["record"], "basic");
  EXPECT_FALSE(fields[2]["options"].contains("indexing"));
  EXPECT_EQ(fields[4]["type"], "u64");
  EXPECT_EQ(fields[4]["options"]["stored"], true);
  EXPECT_EQ(fields[4]["options"]["fast"], false);
  EXPECT_EQ(fields[7]["options"]["indexing"]["tokenizer"], "tn");
  EXPECT_EQ(fields[7]["options"]["indexing"]["record"], "position");
  EXPECT_EQ(fields[7]["options"]["indexing"]["fieldnorms"], true);
}

TEST(Engine, AnotherSchemaIsRefusedAndNotRebuilt) {
  testing::TempFolder tmp;
  sk::schema::SchemaBuilder b;
  b.add_field(sk::schema::FieldEntry::new_text("key", {}));
  ASSERT_TRUE(sk::index::Index::open_or_create(dir_of(tmp.path), std::move(b).build()));
  auto r = open_engine(tmp.path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Schema error: 'An index exists but the schema does not match.'");
}

TEST(Engine, MissingFolderGivesTheDirectoryText) {
  testing::TempFolder tmp;
  auto r = open_engine(tmp.path / "nope");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Directory does not exist"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tolvenar::fulltext
