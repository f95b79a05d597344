/*
 * Pins the byte layout of composite files and checks how the reader treats good, unusual and
 * damaged tables. Bodies come either from `write_composite`, which runs a fill callback against a
 * real writer and reads the file back, or from byte lists written by hand; `slice_of` turns both
 * into input for `CompositeFile::open`. No footer is added on either path, so a well-formed body
 * ends directly in the four bytes of the table length.
 */
#include "skarnel/directory/composite_file.h"

#include <gtest/gtest.h>

#include "skarnel/directory/ram_directory.h"

namespace skarnel::directory {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes a composite file through a RAM directory and returns its body (the raw sink, no footer).
template <class F>
Bytes write_composite(F&& fill) {
  RamDirectory dir;
  auto sink = dir.open_write("c");
  // Checked with EXPECT because ASSERT returns without a value, which does not compile in a
  // function returning `Bytes`. The `fill` lambdas return void and may use ASSERT.
  EXPECT_TRUE(sink.has_value());
  auto w = CompositeWrite::wrap(std::move(*sink));
  fill(w);
  EXPECT_TRUE(std::move(w).close().has_value());
  auto read = dir.open_read("c");
  EXPECT_TRUE(read.has_value());
  auto bytes = read->read_bytes();
  return Bytes(bytes->data(), bytes->data() + bytes->len());
}

FileSlice slice_of(const Bytes& b) { return FileSlice(SlabRef::from_vector(b)); }

TEST(CompositeFile, GoldenBodies) {
  // The last byte of a VInt has its high bit set, so 0x80 is 0 and 0x81 is 1. Without sections the
  // table is the count alone, and its length is 1.
  EXPECT_EQ(write_composite([](CompositeWrite&) {}), (Bytes{0x80, 0x01, 0x00, 0x00, 0x00}));
  Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes body = write_composite([&](CompositeWrite& w) { ASSERT_TRUE(w.write_field(3, ten)); });
  Bytes expected = ten;
  // Count 1, start 0, field 3 in four bytes, index 0: 1 + 1 + 4 + 1 = 7 bytes, the length stored
  // after them.
  for (uint8_t b : {0x81, 0x80, 0x03, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00, 0x00}) expected.push_back(b);
  EXPECT_EQ(body, expected);

  auto file = CompositeFile::open(slice_of(body));
  ASSERT_TRUE(file.has_value());
  auto s = file->open_read(3);
  ASSERT_TRUE(s.has_value());
  auto got = s->read_bytes();
  EXPECT_EQ(Bytes(got->data(), got->data() + got->len()), ten);
  EXPECT_FALSE(file->open_read(4).has_value());
  auto empty = CompositeFile::open(slice_of(Bytes{0x80, 0x01, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->num_sections(), 0u);
}

TEST(CompositeFile, SectionsFoundByAddressWhateverTheOrder) {
  Bytes body = write_composite([](CompositeWrite& w) {
    Bytes a = {0xAA, 0xAA};
    ASSERT_TRUE(w.for_field(7).write_all(a));
    // Sections (2, 5) and (2, 0) both start at byte 2, which gives the first one length 0. It must
    // still be found: empty is not absent.
    w.for_field_with_idx(2, 5);  // empty section
    Bytes b = {0xBB};
    ASSERT_TRUE(w.for_field(2).write_all(b));
  });
  auto file = CompositeFile::open(slice_of(body));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->open_read(7)->len(), 2u);
  EXPECT_EQ(file->open_read_with_idx(2, 5)->len(), 0u);
  auto b = CompositeFile::read_field_bytes(*file, 2);
  ASSERT_TRUE(b.has_value() && b->has_value());
  EXPECT_EQ((**b)[0], 0xBB);
  // An absent field is a success that holds nothing, not an error.
  EXPECT_FALSE(CompositeFile::read_field_bytes(*file, 9)->has_value());
}

TEST(CompositeFile, LaterDuplicateAddressWins) {
  // Two entries for field 1: [0,1) then [1,3).
  Bytes body = {9, 8, 8, 0x82, 0x80, 0x01, 0x00, 0x00, 0x00, 0x80, 0x81, 0x01, 0x00, 0x00, 0x00, 0x80};
  // The count byte and two entries of 1 + 4 + 1 bytes make 13, or 0x0D. Built by hand because the
  // writer stops at a repeated address.
  body.insert(body.end(), {0x0D, 0, 0, 0});
  auto file = CompositeFile::open(slice_of(body));
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(file->open_read(1)->len(), 2u);
}

TEST(CompositeFile, DamagedTablesAreErrors) {
  struct Case {
    Bytes body;
    IoErrorKind kind;
    std::string message;  // empty: any text
  };
  // The third row's VInt never ends, the fourth has two of the four field bytes, and the fifth
  // starts its section at 5 although the table begins at 0.
  const std::vector<Case> cases = {
      {{0x01, 0x00, 0x00}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {{0x80, 0x09, 0x00, 0x00, 0x00}, IoErrorKind::InvalidData, ""},  // length past body
      {{0x01, 0x01, 0x00, 0x00, 0x00}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {{0x81, 0x80, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00},
       IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {{0x81, 0x85, 0x03, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00, 0x00},
       IoErrorKind::InvalidData,
       ""},                                                                        // past table
      {{0x7F, 0x7F, 0x8F, 0x03, 0x00, 0x00, 0x00}, IoErrorKind::InvalidData, ""},  // absurd count
  };
  for (const auto& c : cases) {
    auto f = CompositeFile::open(slice_of(c.body));
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().kind, c.kind) << f.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(f.error().message, c.message);
    }
  }
}

TEST(CompositeWriteDeath, SameAddressTwiceStops) {
  RamDirectory dir;
  auto w = CompositeWrite::wrap(std::move(*dir.open_write("c")));
  w.for_field(1);
  EXPECT_DEATH(w.for_field(1), "assertion failed: !self.offsets.iter\\(\\).any");
}

}  // namespace
}  // namespace skarnel::directory
