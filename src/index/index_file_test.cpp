/*
 * Checks the saved index format from both sides. Small helpers put together file bytes by hand,
 * independently of the encoder, so that encode_index can be compared byte for byte and
 * read_index_file can be fed layouts and damage the encoder would not write. Other tests send
 * trees through both functions and look at numbering, child order and scope states, or vary the
 * name index block that follows the place records. The remaining ones read a large file from disk
 * and let a separate Python reader parse an encoded file.
 */
#include "index/index_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>

#include "base/lang.h"
#include "index/test_util.h"
#include "skarnel/common/json.h"

namespace tolvenar::index {
namespace {

using testing::add_path;
using testing::tree_of;

// Lowest byte first, so 300 becomes 2C 01 00 00. The braces build the string from a list of
// characters, which keeps zero bytes.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

// The fixed part is 4+1+4+8+8+8+2 = 35 bytes, kNodeRecordBytes, and the name follows. Nothing is
// checked here, so a test can pass a bad parent or name on purpose.
std::string node_record(uint32_t parent, uint8_t flags, const std::string& name, uint64_t size = 0) {
  return le32(parent) + std::string(1, char(flags)) + le32(0) + le64(size) + le64(0) + le64(0) +
         std::string{char(name.size()), char(name.size() >> 8)} + name;
}

// `count` includes node 0, which has no record of its own: a count of 2 means that one node_record
// follows.
std::string place_header(const std::string& key, const std::string& path, uint32_t count) {
  return le32(uint32_t(key.size())) + key + le32(uint32_t(path.size())) + path + le32(count);
}

class IndexFile : public ::testing::Test {
 protected:
  // Error texts follow the locale, and DamageTable switches it to German, so every test sets
  // English again first.
  void SetUp() override { set_locale("en"); }
};

// With no places, finish_index returns before it writes the name index block, leaving just the
// magic and a zero count.
TEST_F(IndexFile, EmptyIndexIsTwelveBytes) {
  EXPECT_EQ(encode_index({}), std::string("TNINDEX2") + le32(0));
  auto back = read_index_file(encode_index({}));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

TEST_F(IndexFile, OneEmptyFolderBytes) {
  RootTree t = tree_of({"Ordner/"}, "/home/p");
  std::string want =
      std::string("TNINDEX2") + le32(1) + place_header("k", "/home/p", 2) + node_record(0, 1, "Ordner");
  std::string bytes = encode_index({{"k", &t}});
  // The sum is what the block holds besides its section's content: mark, place count, section
  // length, total length and closing mark. Being strictly larger shows that the name index itself
  // is not empty.
  ASSERT_GT(bytes.size(), want.size() + 8 + 4 + 8 + 8 + 8);
  EXPECT_EQ(bytes.substr(0, want.size()), want);
  // The name index after the last place record, between two marks.
  const std::string names = bytes.substr(want.size());
  EXPECT_EQ(names.substr(0, 12), "TNNAMES1" + le32(1));
  // The section length leaves out the 12 bytes before it, its own 8 bytes and the 16 closing
  // bytes.
  EXPECT_EQ(names.substr(12, 8), le64(names.size() - 12 - 8 - 16));
  // The total, by contrast, counts the whole block, including itself and both marks.
  EXPECT_EQ(names.substr(names.size() - 16), le64(names.size()) + "TNNAMES1");
}

// Files of the place records alone and of the earlier layout (each place's name index after its
// nodes) read, with the name index built or taken; another magic reads as none.
TEST_F(IndexFile, BothLayoutsRead) {
  RootTree t = tree_of({"Ordner/", "Ordner/Plan.pdf", "b.txt"}, "/p");
  const std::string bytes = encode_index({{"k", &t}});
  // Records are in child order, depth first: "b.txt" is position 1, "Ordner" 2 and "Plan.pdf" 3,
  // which is why the last one names parent 2.
  const std::string records = le32(1) + place_header("k", "/p", 4) + node_record(0, 0, "b.txt") +
                              node_record(0, 1, "Ordner") + node_record(2, 0, "Plan.pdf");
  ASSERT_EQ(bytes.substr(0, 8 + records.size()), "TNINDEX2" + records);
  // The slice starts after the mark and place count and stops before the closing 16 bytes, so it
  // keeps its length prefix. The earlier layout expects exactly that after the nodes.
  const std::string section =
      bytes.substr(8 + records.size() + 12, bytes.size() - 8 - records.size() - 12 - 16);
  for (const std::string& file : {"TNINDEX2" + records, "TNINDEX3" + records + section, bytes}) {
    auto back = read_index_file(file);
    ASSERT_TRUE(back) << back.error();
    const RootTree& r = (*back)[0].second;
    ASSERT_TRUE(r.names.on());
    EXPECT_EQ(r.rel_path(*r.find(0, "Ordner/Plan.pdf"), 0), "Ordner/Plan.pdf");
    EXPECT_EQ(r.nodes.size(), 4u);
  }
  auto other = read_index_file("TNINDEX1" + records);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "no index file");
}

// Large trees load on several threads, which fold the names and check the lists range by range;
// a file whose lists are out of our order comes back sorted.
TEST_F(IndexFile, LargeTreeLoadsLikeASmallOne) {
  std::string nodes;
  // This makes 300 * 201 + 1 = 60301 nodes, above the 50000 from which load_threads may use more
  // than one thread. Smaller numbers would leave the parallel path untested.
  const uint32_t folders = 300, per = 200;
  for (uint32_t f = 0; f < folders; ++f) {
    nodes += node_record(0, 1, "Ordner Ä" + std::to_string(f));
    // Each folder takes 201 positions, itself and its files, so folder 2 sits at 1 + 2 * 201 =
    // 403.
    const uint32_t pos = 1 + f * (per + 1);
    // Files are written from the highest number down, so each folder's list arrives reversed and
    // the reader has to sort it.
    for (uint32_t i = per; i > 0; --i) nodes += node_record(pos, 0, "Datei_" + std::to_string(i) + ".PDF", i);
  }
  const uint32_t count = 1 + folders * (per + 1);
  auto back = read_index_file(std::string("TNINDEX2") + le32(1) + place_header("k", "/p", count) + nodes);
  ASSERT_TRUE(back) << back.error();
  const RootTree& r = (*back)[0].second;
  ASSERT_EQ(r.nodes.size(), count);
  ASSERT_EQ(r.children[0].size(), folders);
  // Samples nine folders, 0 to 296. Natural order puts "Datei_2" before "Datei_10", so the child
  // at index i carries the number i + 1.
  for (uint32_t f = 0; f < folders; f += 37) {
    const uint32_t folder = r.children[0][f];
    const auto& kids = r.children[folder];
    ASSERT_EQ(kids.size(), per);
    for (uint32_t i = 0; i < per; ++i) {
      EXPECT_EQ(r.name(kids[i]), "Datei_" + std::to_string(i + 1) + ".PDF");
      EXPECT_EQ(r.folded(kids[i]), "datei_" + std::to_string(i + 1) + ".pdf");
      EXPECT_EQ(r.nodes[kids[i]].parent, folder);
    }
  }
  EXPECT_EQ(r.folded(r.children[0][0]), "ordner a0");
}

TEST_F(IndexFile, RoundTripKeepsOrderAndScopeStates) {
  RootTree t = tree_of({"b/", "a.txt", "b/z", "b/y/", "b/y/deep.pdf", "plan10", "Plan2"});
  t.nodes[*t.find(0, "b")].excluded = 3;
  t.nodes[*t.find(0, "b/y")].excluded = 1;
  t.generation = 7;
  // Removing a node checks that the file is numbered by the walk over the tree, not by the node
  // numbers in memory.
  t.remove_node(*t.find(0, "b/z"));
  auto bytes = encode_index({{"key", &t}});
  auto back = read_index_file(bytes);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 1u);
  const RootTree& r = (*back)[0].second;
  EXPECT_EQ((*back)[0].first, "key");
  EXPECT_TRUE(r.ready);
  // The generation is not written to the file, so the 7 set above does not come back.
  EXPECT_EQ(r.generation, 1u);
  EXPECT_EQ(r.nodes.size(), 7u);  // pre-order renumbering, the removed node gone
  EXPECT_TRUE(r.free.empty());
  std::vector<std::string> pre;
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    if (n) pre.push_back(r.rel_path(n, 0));
    // The root adds nothing to `pre`, and each other node is added before this check, so the size
    // is the node's position. Pushing children in reverse below makes the first child come off
    // first.
    EXPECT_EQ(n, pre.size()) << "node number equals pre-order position";
    for (auto it = r.children[n].rbegin(); it != r.children[n].rend(); ++it) stack.push_back(*it);
  }
  EXPECT_EQ(pre, (std::vector<std::string>{"a.txt", "b", "b/y", "b/y/deep.pdf", "Plan2", "plan10"}));
  EXPECT_EQ(r.nodes[*r.find(0, "b")].excluded, 3);
  EXPECT_EQ(r.nodes[*r.find(0, "b/y")].excluded, 1);
  EXPECT_EQ(r.nodes[*r.find(0, "a.txt")].excluded, 0);
  EXPECT_EQ(r.folded(*r.find(0, "Plan2")), "plan2");
}

// Each case must end in an error of the right kind: "incomplete" when bytes run out, "damaged"
// when the bytes present break a rule. With the huge node count, reservations are bounded by the
// 36 bytes left, 36 / 35 + 1 = 2 entries. In the last case the frame pass stops at the cut second
// record, but the first name is still checked and its error is reported first.
TEST_F(IndexFile, DamageTable) {
  const std::string head = std::string("TNINDEX2") + le32(1);
  const std::string one = head + place_header("k", "/p", 2);
  const std::string inline_one = std::string("TNINDEX3") + le32(1) + place_header("k", "/p", 2);
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"short", "TNIND", "Index file incomplete"},
      {"other magic", "TNINDEX1", "no index file"},
      {"magic only", "TNINDEX2", "Index file incomplete"},
      {"11 bytes", "TNINDEX2" + std::string(3, '\0'), "Index file incomplete"},
      {"place count without places", std::string("TNINDEX2") + le32(5), "Index file incomplete"},
      {"key past the end", head + le32(1000) + "k", "Index file incomplete"},
      {"node count 0", head + place_header("k", "/p", 0), "Index file damaged"},
      {"huge node count", head + place_header("k", "/p", 0xFFFFFFFF) + node_record(0, 1, "a"),
       "Index file incomplete"},
      {"parent equals nodes so far", one + node_record(1, 0, "a"), "Index file damaged"},
      {"parent is a file",
       head + place_header("k", "/p", 3) + node_record(0, 0, "f") + node_record(1, 0, "g"),
       "Index file damaged"},
      {"record cut", one + node_record(0, 0, "abc").substr(0, 20), "Index file incomplete"},
      {"name cut", one + node_record(0, 0, "abc").substr(0, 36), "Index file incomplete"},
      {"empty name", one + node_record(0, 0, ""), "Index file damaged"},
      {"dot-dot name", one + node_record(0, 1, ".."), "Index file damaged"},
      {"slash in name", one + node_record(0, 0, "a/b"), "Index file damaged"},
      {"name not UTF-8", one + node_record(0, 0, "a\xff"), "Index file damaged"},
      {"earlier layout without its name index", inline_one + node_record(0, 0, "a"), "Index file incomplete"},
      {"earlier layout, name index past the end", inline_one + node_record(0, 0, "a") + le64(9) + "12345678",
       "Index file incomplete"},
      {"bad name before a cut record",
       head + place_header("k", "/p", 3) + node_record(0, 0, "a/b") + node_record(0, 0, "c").substr(0, 20),
       "Index file damaged"},
  };
  for (const auto& c : cases) {
    auto r = read_index_file(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // The message is chosen when the error is made, so the same kinds of damage now answer in
  // German.
  set_locale("de");
  EXPECT_EQ(read_index_file("TNINDEX2").error(), "Index-Datei unvollständig");
  EXPECT_EQ(read_index_file(head + place_header("k", "/p", 0)).error(), "Index-Datei beschädigt");
  EXPECT_EQ(read_index_file("XXXXXXXX").error(), "keine Index-Datei");
}

TEST_F(IndexFile, FileIsReadWholeInPieces) {
  testing::TempDir d;
  // Two full 8 MiB pieces and a third of 123 bytes, so the read covers both several pieces and a
  // short last one.
  std::string body((16u << 20) + 123, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 2654435761u >> 13);
  d.file("file-index.bin", body);
  d.folder("folder");
  EXPECT_EQ(read_index_bytes(d.path / "file-index.bin"), body);
  EXPECT_FALSE(read_index_bytes(d.path / "missing"));
  // A folder can be opened for reading, unlike the missing path, so it is the regular-file check
  // that turns it away.
  EXPECT_FALSE(read_index_bytes(d.path / "folder"));
}

// Bytes after the last place record that are no whole, marked block of name indexes, or one that
// does not begin where the places end, are ignored: the names are indexed from the records.
TEST_F(IndexFile, TrailingBytesAreIgnored) {
  auto r = read_index_file(std::string("TNINDEX2") + le32(0) + "junk");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  RootTree t = tree_of({"a/", "a/Plan.pdf", "b.txt"}, "/p");
  RootTree u = tree_of({"x.txt"}, "/q");
  const std::string bytes = encode_index({{"k", &t}, {"l", &u}});
  // The first mark found is the start of the block, since no key, path or name in these records
  // contains that text.
  const size_t records = bytes.find("TNNAMES1");
  ASSERT_NE(records, std::string::npos);
  const std::string names = bytes.substr(records);
  auto cut_mark = names;
  cut_mark.back() = '2';
  auto other_count = names;
  // Byte 8 is the low byte of the block's place count, right after the mark; it now claims 3
  // places instead of 2.
  other_count[8] = 3;
  // The block is still whole here and its total leads to its first mark, but it begins five bytes
  // after the places end. read_index_file notices only after reading all places, and then indexes
  // every tree again.
  const std::string with_stray = bytes.substr(0, records) + "stray" + names;
  for (const std::string& file : {bytes.substr(0, records) + "junk", bytes.substr(0, records) + cut_mark,
                                  bytes.substr(0, records) + other_count, with_stray,
                                  bytes.substr(0, records) + names.substr(0, names.size() - 1), bytes}) {
    auto back = read_index_file(file);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 2u);
    // This shows that an index is present, whether it was taken from the file or built from the
    // records.
    for (const auto& [key, tree] : *back) EXPECT_TRUE(tree.names.on()) << key;
    EXPECT_EQ((*back)[0].second.rel_path(*(*back)[0].second.find(0, "a/Plan.pdf"), 0), "a/Plan.pdf");
  }
}

// A reader of the place records alone (apart from ours, in another language) reads the file and
// leaves the name indexes after them alone.
TEST_F(IndexFile, AReaderOfThePlaceRecordsReadsIt) {
  RootTree t = tree_of({"Ordner/", "Ordner/Plän.pdf", "b.txt"}, "/home/p");
  t.nodes[*t.find(0, "Ordner")].excluded = 3;
  RootTree u = tree_of({}, "/q");
  testing::TempDir d;
  const std::string bytes = encode_index({{"k", &t}, {"l", &u}});
  d.file("file-index.bin", bytes);
  const std::string command =
      fmt::format("python3 '{}' '{}'", TOLVENAR_INDEX_READER, (d.path / "file-index.bin").string());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The output is read to its end before closing, so the reader can finish writing; any status but
  // 0 fails the test and shows what it printed.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  auto v = skarnel::json::parse(out);
  ASSERT_TRUE(v) << out;
  // Each row lists a record's fields in file order. "Ordner" has flags 7: the folder bit 1 plus
  // scope state 3 shifted left by one. The second place has only its root, so its node list is
  // empty.
  EXPECT_EQ((*v)["places"].dump(),
            R"([{"key":"k","nodes":[[0,0,0,0,0,0,"b.txt"],[0,7,0,0,0,0,"Ordner"],[2,0,0,0,0,0,"Plän.pdf"]],)"
            R"("path":"/home/p"},{"key":"l","nodes":[],"path":"/q"}])");
  const size_t records = bytes.find("TNNAMES1");
  EXPECT_EQ((*v)["after"].get<uint64_t>(), bytes.size() - records);
}

}  // namespace
}  // namespace tolvenar::index
