/*
 * Checks the asset table from two sides. Small tables are laid out at run time: synthetic makes
 * the files, OwnedTable packs them and arranges them by slot, and the tests look paths up through
 * find_entry, get and phf_slot. The table linked into the program is then checked against its own
 * script hashes and, where the front end has been built, against the files on disk.
 */
#include "context/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "context/assetgen.h"

namespace tolvenar::context {
namespace {

// A table built at run time the way the generator lays it out.
struct OwnedTable {
  std::vector<std::string> paths, data;
  std::vector<AssetEntry> entries;
  std::vector<Displacement> displacements;
  AssetTable table;

  explicit OwnedTable(const std::vector<SourceFile>& files) {
    std::vector<std::string> in;
    for (const auto& f : files) in.push_back(f.path);
    auto layout = build_phf(in, 0xa178ef5cd7263925ULL);
    EXPECT_TRUE(layout.has_value());
    displacements = layout->displacements;
    // slot_to_input gives the input index for each slot, so paths and data end up in slot order,
    // not input order.
    for (size_t slot = 0; slot < files.size(); ++slot) {
      const SourceFile& f = files[layout->slot_to_input[slot]];
      paths.push_back(f.path);
      data.push_back(brotli_compress(f.bytes, 5));
    }
    // A second pass, begun only when paths and data have stopped growing, so that no reallocation
    // can move the strings an entry may refer to.
    for (size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], data[i]});
    table.displacements = displacements;
    table.entries = entries;
    table.key = layout->key;
  }
};

std::vector<SourceFile> synthetic(size_t n) {
  std::vector<SourceFile> files;
  // The index at the end makes every content distinct, so bytes from a wrong slot are noticed:
  // file 7 holds just "7", file 8 holds 100 times 'i' and then "8".
  for (size_t i = 0; i < n; ++i)
    files.push_back({"/assets/file-" + std::to_string(i) + ".js",
                     std::string(i % 7 * 100, char('a' + i % 26)) + std::to_string(i)});
  return files;
}

TEST(AssetTable, DisplacementCountIsTheCeilingOfAFifth) {
  EXPECT_EQ(displacement_count(1), 1u);
  EXPECT_EQ(displacement_count(5), 1u);
  EXPECT_EQ(displacement_count(6), 2u);
  // 459 / 5 = 91.8, rounded up to 92.
  EXPECT_EQ(displacement_count(459), 92u);
}

TEST(AssetTable, EveryPathFindsItsEntryAndNoOther) {
  // 5 and 6 lie on either side of the step from one displacement to two.
  for (size_t n : {1u, 2u, 5u, 6u, 64u, 459u}) {
    auto files = synthetic(n);
    OwnedTable t(files);
    std::set<uint32_t> slots;
    for (const auto& f : files) {
      const AssetEntry* e = find_entry(t.table, f.path);
      ASSERT_NE(e, nullptr) << f.path;
      EXPECT_EQ(e->path, f.path);
      EXPECT_EQ(get(t.table, f.path), f.bytes);
      slots.insert(phf_slot(t.table.key, t.table.displacements, n, f.path));
      std::string other = f.path;
      other.back() ^= 1;  // one byte differs
      // The final 's' has become 'r'. A perfect hash sends unknown strings to some slot as well,
      // so null is possible only if the path itself is compared.
      if (std::none_of(files.begin(), files.end(), [&](auto& g) { return g.path == other; }))
        EXPECT_EQ(find_entry(t.table, other), nullptr) << other;
    }
    EXPECT_EQ(slots.size(), n);
  }
}

TEST(AssetTable, SameInputGivesTheSameLayout) {
  std::vector<std::string> paths;
  for (const auto& f : synthetic(100)) paths.push_back(f.path);
  auto a = build_phf(paths, 42), b = build_phf(paths, 42);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->slot_to_input, b->slot_to_input);
}

TEST(AssetTable, DamagedStreamsAreNotServed) {
  std::string packed = brotli_compress(std::string(10000, 'x') + "tail");
  EXPECT_EQ(brotli_decompress(packed), std::string(10000, 'x') + "tail");
  EXPECT_EQ(brotli_decompress(packed.substr(0, packed.size() / 2)), std::nullopt);
  EXPECT_EQ(brotli_decompress(""), std::nullopt);
  EXPECT_EQ(brotli_decompress(packed + "junk"), std::nullopt);
}

TEST(AssetTable, PolicyHashIsTheBase64OfSha256) {
  // SHA-256 of "" is e3b0c442…b855.
  EXPECT_EQ(sha256_policy_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // Two quotes, the 7 characters of "sha256-" and 44 of Base64 for 32 bytes: 2 + 7 + 44 = 53.
  EXPECT_EQ(sha256_policy_hash("x").size(), 53u);
}

// The table linked into the program: every entry is found under its path, decodes, and the
// script hashes are exactly those of its ".js" files; with the front end built, every file of the
// build output is in it with the same bytes.
TEST(EmbeddedAssets, InvariantsOfTheLinkedTable) {
  const AssetTable& t = embedded_assets();
  ASSERT_FALSE(t.entries.empty());
  ASSERT_NE(find_entry(t, "/index.html"), nullptr);
  // Multisets, since two script files with equal bytes contribute the same hash twice.
  std::multiset<std::string> expected_hashes;
  for (const auto& e : t.entries) {
    // Comparing addresses also rules out two entries with the same path, as one of them would find
    // the other.
    ASSERT_EQ(find_entry(t, e.path), &e) << e.path;
    auto bytes = get(t, e.path);
    ASSERT_TRUE(bytes) << e.path;
    if (e.path.ends_with(".js")) expected_hashes.insert(sha256_policy_hash(*bytes));
  }
  std::multiset<std::string> hashes;
  for (const auto& h : t.script_hashes) hashes.insert(std::string(h.text));
  EXPECT_EQ(hashes, expected_hashes);
  EXPECT_TRUE(policy_hashes(t, "/index.html").size() == t.script_hashes.size());

  std::filesystem::path dist = "../../frontend/dist-desktop";
  if (!std::filesystem::exists(dist / "index.html")) GTEST_SKIP() << "front end not built";
  auto files = read_tree(dist);
  ASSERT_TRUE(files);
  // Equal counts together with the loop below exclude leftovers in the table.
  EXPECT_EQ(files->size(), t.entries.size());
  for (const auto& f : *files) {
    auto bytes = get(t, f.path);
    ASSERT_TRUE(bytes) << f.path;
    EXPECT_EQ(sha256_policy_hash(*bytes), sha256_policy_hash(f.bytes)) << f.path;
  }
}

}  // namespace
}  // namespace tolvenar::context
