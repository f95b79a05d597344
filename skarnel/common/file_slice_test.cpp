/*
 * Tests slicing, reading and range checks on an in-memory file whose bytes equal their own
 * offsets, so a value read back shows where it came from. Valid ranges are checked by content and
 * length, and broken ones by the message with which the program stops.
 */
#include "skarnel/common/file_slice.h"

#include <gtest/gtest.h>

#include <numeric>

namespace skarnel {
namespace {

// Byte i holds i; 100 values fit in uint8_t without wrapping.
FileSlice hundred() {
  std::vector<uint8_t> v(100);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return FileSlice(SlabRef::from_vector(std::move(v)));
}

// Copies the bytes out, so the result does not depend on the local buffer reference.
std::vector<uint8_t> read(const FileSlice& s) {
  auto r = s.read_bytes();
  EXPECT_TRUE(r);
  auto sp = r->as_span();
  return {sp.begin(), sp.end()};
}

TEST(FileSlice, SlicingComposesOffsets) {
  FileSlice f = hundred();
  EXPECT_EQ(f.len(), 100u);
  EXPECT_EQ(read(f.slice_from_end(4)), (std::vector<uint8_t>{96, 97, 98, 99}));
  // Offsets add up: 10 + 5 = 15 and 10 + 15 = 25, so the last byte is 24.
  FileSlice inner = f.slice(10, 50).slice(5, 15);
  EXPECT_EQ(inner.start(), 15u);
  EXPECT_EQ(read(inner).front(), 15);
  EXPECT_EQ(read(inner).back(), 24);
  EXPECT_EQ(f.slice_to(0).len(), 0u);
  EXPECT_EQ(f.slice_from(100).len(), 0u);
}

TEST(FileSlice, SplitsAndSharing) {
  FileSlice f = hundred();
  auto [a, b] = f.split(30);
  EXPECT_EQ(a.len(), 30u);
  EXPECT_EQ(b.len(), 70u);
  auto [c, d] = f.split_from_end(30);
  EXPECT_EQ(c.len(), 70u);
  EXPECT_EQ(d.len(), 30u);
  // f, a, b, c and d each hold the one handle.
  EXPECT_EQ(f.handle_use_count(), 5);
}

TEST(FileSlice, ReadBytesSliceAndAsync) {
  FileSlice f = hundred().slice(10, 20);
  auto whole = f.read_bytes_slice(0, 10);
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)[0], 10);
  auto fut = f.slice(2, 4).read_bytes_async(0, 2);  // the future outlives the temporary slice
  auto r = fut.get();
  ASSERT_TRUE(r);
  // Offset 0 of slice(2, 4) in a window that starts at 10 is byte 12.
  EXPECT_EQ((*r)[0], 12);
  EXPECT_EQ(FileSlice::empty().len(), 0u);
  EXPECT_EQ(read(FileSlice::empty()).size(), 0u);
}

TEST(FileSlice, DebugText) {
  FileSlice f(SlabRef::from_vector({1, 2, 3}));
  // The range is absolute and the handle prints its whole buffer, not just the slice.
  EXPECT_EQ(f.slice(1, 3).debug_string(), "FileSlice(SlabRef([1, 2, 3], len=3), 1..3)");
}

// Each statement runs in a child process, and the pattern is a regular expression, hence the
// escaped parentheses.
TEST(FileSliceDeath, OutOfRangeIsACallerBug) {
  FileSlice f = hundred();
  // 100 is still a valid start and gives an empty slice; 101 is the first that fails.
  EXPECT_DEATH(f.slice_from(101), "assertion failed: start <= orig_range.end");
  EXPECT_DEATH(f.slice(5, 4), "assertion failed: end >= start");
  EXPECT_DEATH(f.slice(0, 101), "assertion failed: end <= orig_range.end");
  EXPECT_DEATH((void)f.read_bytes_slice(0, 101),
               "end of requested range exceeds the fileslice length \\(101 > 100\\)");
  // Reversed ranges would wrap to bytes before the slice.
  FileSlice inner = f.slice(10, 20);
  // Adding the slice's start of 10 to UINT64_MAX would wrap to 9, one byte before the slice.
  EXPECT_DEATH((void)inner.read_bytes_slice(UINT64_MAX, 5), "start of requested range exceeds its end");
  EXPECT_DEATH((void)inner.read_bytes_slice(6, 5), "start of requested range exceeds its end \\(6 > 5\\)");
  // Dies without get(), which shows that the check is not deferred.
  EXPECT_DEATH((void)inner.read_bytes_async(7, 5), "start of requested range exceeds its end");
}

}  // namespace
}  // namespace skarnel
