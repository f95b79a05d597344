/*
 * Checks the buffer through its public interface: the debug text, the empty buffer, sharing of the
 * owner, splitting, and the stops on bad ranges. Owner use counts show whether views share bytes
 * rather than copy them, and death tests match part of the message printed before the abort.
 */
#include "skarnel/slabref/slabref.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace skarnel {
namespace {

std::vector<uint8_t> iota_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

TEST(SlabRef, DebugTextShowsAtMostTenBytes) {
  EXPECT_EQ(SlabRef::from_vector({1, 2, 3}).debug_string(), "SlabRef([1, 2, 3], len=3)");
  EXPECT_EQ(SlabRef::from_vector(iota_bytes(20)).debug_string(),
            "SlabRef([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=20)");
  EXPECT_EQ(empty_shared_bytes().debug_string(), "SlabRef([], len=0)");
}

TEST(SlabRef, EmptyHasNonNullDataAndOwnOwner) {
  SlabRef e = empty_shared_bytes();
  EXPECT_TRUE(e.is_empty());
  EXPECT_NE(e.data(), nullptr);
  // A count of 1 shows that each call makes its own owner instead of handing out a common one.
  EXPECT_EQ(e.owner_use_count(), 1);
}

TEST(SlabRef, SlicesShareTheOwnerAndKeepBytesAlive) {
  SlabRef part;
  {
    SlabRef whole = SlabRef::from_vector(iota_bytes(100));
    part = whole.slice(10, 20);
    EXPECT_EQ(whole.owner_use_count(), 2);
  }
  // The inner scope has destroyed the whole buffer, so the slice alone now keeps the vector alive.
  EXPECT_EQ(part.owner_use_count(), 1);
  ASSERT_EQ(part.len(), 10u);
  EXPECT_EQ(part[0], 10);
  EXPECT_EQ(part[9], 19);
}

TEST(SlabRef, AnyOwnerExposingItsBytes) {
  struct Mapped {
    std::string bytes = "mapped";
    // Returning char rather than uint8_t also exercises the pointer cast in from_owner.
    const char* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
  };
  auto owner = std::make_shared<Mapped>();
  SlabRef s = SlabRef::from_owner(owner);
  EXPECT_EQ(owner.use_count(), 2);
  EXPECT_EQ(s.len(), 6u);
  EXPECT_EQ(s[0], 'm');
}

TEST(SlabRef, SplitRsplitAdvance) {
  SlabRef s = SlabRef::from_vector(iota_bytes(10));
  auto [a, b] = s.split(3);
  EXPECT_EQ(a.len(), 3u);
  EXPECT_EQ(b[0], 3);
  auto [c, d] = s.rsplit(4);
  EXPECT_EQ(c.len(), 6u);
  EXPECT_EQ(d[0], 6);
  // Advancing by the full length is allowed and leaves an empty view.
  s.advance(10);
  EXPECT_TRUE(s.is_empty());
}

TEST(SlabRefDeath, OutOfRangeIsACallerBug) {
  SlabRef s = SlabRef::from_vector(iota_bytes(4));
  EXPECT_DEATH(s.split(5), "mid > len");
  EXPECT_DEATH(s.slice(3, 2), "start <= end");
  EXPECT_DEATH(s.slice(0, 5), "end <= len");
}

}  // namespace
}  // namespace skarnel
