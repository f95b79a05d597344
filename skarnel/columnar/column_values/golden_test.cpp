// The stored forms of the documented small cases, byte for byte.
#include <gtest/gtest.h>

#include "skarnel/columnar/column_values/compact_space.h"
#include "skarnel/columnar/column_values/test_util.h"

namespace skarnel::columnar {
namespace {

using namespace testing;

Bytes stats_bytes(const ColumnStats& s) {
  Bytes out;
  s.serialize(out);
  return out;
}

Bytes ranges_bytes(std::vector<CompactRange> ranges) {
  Bytes out;
  CompactSpace::from_ranges(std::move(ranges)).serialize(out);
  return out;
}

// Takes one bound from each end: `from` bytes are dropped at the front and `to_from_end` at the
// back, so slice(b, 2, 4) of ten bytes gives bytes 2 to 5. Together they must not exceed b.size(),
// or the iterators cross.
Bytes slice(const Bytes& b, size_t from, size_t to_from_end) {
  return Bytes(b.begin() + from, b.end() - to_from_end);
}

TEST(Golden, StoredForms) {
  std::vector<uint64_t> steps;
  // 512 evenly stepped values, for which the case below expects a single block header.
  for (uint64_t i = 0; i < 512; ++i) steps.push_back(1000 + 2000 * i);
  const Bytes steps_block = write_with(steps, CodecType::BlockwiseLinear);
  // Two equal values leave one distinct value after train_from's deduplication, so the space is
  // built for 10 alone while the count stays 2.
  const Bytes ten_twice = write_ips(ips({10, 10}));
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  // The compact-space slices start at 2, past the one-byte count and the codec code. At the back,
  // the last 4 bytes are the footer length and the 3 before them the serialized space; 4 + 15
  // drops the length and the whole footer.
  const Case cases[] = {
      {"statistics of no values", stats_bytes(ColumnStats{}), {0x80, 0x81, 0x80, 0x80}},
      {"bit-packed 1000, 3000, 7000",
       write_with<uint64_t>({1000, 3000, 7000}, CodecType::Bitpacked),
       {0x00, 0x68, 0x87, 0x50, 0x8F, 0x83, 0x83, 0x34}},
      {"bit-packed 5, 5, 5",
       write_with<uint64_t>({5, 5, 5}, CodecType::Bitpacked),
       {0x00, 0x85, 0x81, 0x80, 0x83}},
      {"blockwise of no values",
       write_with<uint64_t>({}, CodecType::BlockwiseLinear),
       {0x02, 0x80, 0x81, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00}},
      {"blockwise 1000 + 2000 i: the one header and its length",
       slice(steps_block, steps_block.size() - 11, 0),
       {0x00, 0x00, 0x00, 0x00, 0x90, 0x80, 0x00, 0x07, 0x00, 0x00, 0x00}},
      {"compact space of no values", write_ips({}), {0x80, 0x01, 0,    0,    0,    0,    0,
                                                     0,    0,    0,    0x80, 0x80, 0x80, 0x01,
                                                     0x81, 0x80, 0x80, 0x0F, 0x00, 0x00, 0x00}},
      {"compact space 10 twice: codes", slice(ten_twice, 2, ten_twice.size() - 3), {0x03}},
      {"compact space 10 twice: ranges", slice(ten_twice, ten_twice.size() - 7, 4), {0x81, 0x8A, 0x80}},
      {"compact space 0, 1, 2, 3: codes", slice(write_ips(ips({0, 1, 2, 3})), 2, 4 + 15), {0xD1, 0x08}},
      {"range list: a first range at 0, a range of one value",
       ranges_bytes({{0, 0, 0}, {5, 300, 0}}),
       {0x82, 0x80, 0x80, 0x85, 0x27, 0x82}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace skarnel::columnar
