// Damaged stored blocks: truncations and byte flips of small valid blocks either fail to load or
// load a reader whose every read stays inside the bytes (the sanitizer build checks the latter).
#include <gtest/gtest.h>

#include "skarnel/columnar/column_values/test_util.h"

namespace skarnel::columnar {
namespace {

using namespace testing;

// Builds small valid blocks, damages copies of them and feeds each copy to the loaders, reading
// back whatever still loads. damaged() makes the copies, loads_u64 and loads_ip load them, and
// read_everything drives the resulting reader through indexed, ranged, iterated and searched
// reads. Decoded values are not compared, since a flipped byte can still leave a well-formed block
// with other contents. What is asserted is that undamaged blocks load and that truncated packed,
// linear and address blocks are refused.
constexpr uint32_t kReadCap = 2048;  // a damaged row count may announce billions of zero-width rows

// The bytes live in their own allocation of exactly their length, so reads past them are caught.
SlabRef exact(const Bytes& b) { return SlabRef::from_vector(Bytes(b.begin(), b.end())); }

template <class T>
void read_everything(const ColumnValues<T>& col) {
  // Caps the reads, not the column: 5 rows give n = 5, a damaged count of 4000000000 gives n =
  // 2048. Either way the indices and ranges used below stay under num_vals().
  const uint32_t n = std::min(col.num_vals(), kReadCap);
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; i < n; ++i) idx.push_back(n - 1 - i);
  // The spare slot keeps the array non-empty for a column of no rows; the spans still cover only n
  // elements.
  auto out = std::make_unique<T[]>(n + 1);
  col.get_vals(idx, std::span<T>(out.get(), n));
  col.get_range(0, std::span<T>(out.get(), n));
  for (uint32_t i = 0; i < n; ++i) (void)col.get_val(i);
  auto it = col.iter();
  for (uint32_t i = 0; i < n && it->next(); ++i) {
  }
  std::vector<RowId> hits;
  col.get_row_ids_for_value_range({col.min_value(), col.max_value()}, {0, n}, hits);
}

template <class T>
bool loads_u64(const Bytes& b) {
  auto r = load_u64_based_column_values<T>(exact(b));
  if (r) read_everything(**r);
  return r.has_value();
}

// Both address loaders get their own copy of the same bytes and must agree on accepting or
// refusing them, so the one returned flag stands for both.
bool loads_ip(const Bytes& b) {
  auto r = load_u128_based_column_values(exact(b));
  if (r) read_everything(**r);
  auto c = load_u128_compact_codes(exact(b));
  if (c) read_everything(**c);
  EXPECT_EQ(r.has_value(), c.has_value());
  return r.has_value();
}

// For a 200-byte block this gives 200 truncations, then flips at the first and last 48 bytes and
// at 58, 87, 116 and 145 between them: 100 positions with four masks each, 600 copies in all.
std::vector<Bytes> damaged(const Bytes& good) {
  std::vector<Bytes> out;
  for (size_t len = 0; len < good.size(); ++len) out.emplace_back(good.begin(), good.begin() + len);
  for (size_t i = 0; i < good.size(); ++i) {
    // Headers and footers hold the structure; the packed middle is sampled.
    if (i >= 48 && i + 48 < good.size() && i % 29 != 0) continue;
    // No mask is zero, so each flipped copy really differs from the good block.
    for (uint8_t mask : {0x01, 0x80, 0xFF, 0x3C}) {
      Bytes b = good;
      b[i] ^= mask;
      out.push_back(std::move(b));
    }
  }
  return out;
}

TEST(Corruption, U64BlocksNeverReadOutside) {
  std::vector<uint64_t> ramp, noise;
  for (uint64_t i = 0; i < 530; ++i) {
    ramp.push_back(1000 + 3 * i + (i * 7) % 5);
    noise.push_back((i * 2654435761u) % 100000);
  }
  const std::vector<Bytes> blocks = {
      write_with<uint64_t>({1000, 3000, 7000}, CodecType::Bitpacked),
      write_with<uint64_t>({5, 5, 5, 5}, CodecType::Bitpacked),
      write_with<uint64_t>({0, UINT64_MAX, 77}, CodecType::Bitpacked),
      write_with(noise, CodecType::Linear),
      write_with(ramp, CodecType::BlockwiseLinear),
      write_with(noise, CodecType::BlockwiseLinear),
      write_with<uint64_t>({}, CodecType::BlockwiseLinear),
  };
  for (const Bytes& good : blocks) {
    ASSERT_TRUE(loads_u64<uint64_t>(good));
    for (const Bytes& b : damaged(good)) {
      (void)loads_u64<uint64_t>(b);
      (void)loads_u64<double>(b);
      (void)loads_u64<uint32_t>(b);
    }
  }
}

TEST(Corruption, TruncatedPackedBodiesAreRefused) {
  std::vector<uint64_t> noise;
  for (uint64_t i = 0; i < 600; ++i) noise.push_back((i * 40503) % 9973);
  for (const Bytes& good : {write_with<uint64_t>({1, 9, 4, 100, 3}, CodecType::Bitpacked),
                            write_with(noise, CodecType::Bitpacked), write_with(noise, CodecType::Linear)}) {
    // Stops one byte short of the full block, so losing just the last byte must already be an
    // error.
    for (size_t len = 0; len < good.size(); ++len) {
      auto r = load_u64_based_column_values<uint64_t>(exact(Bytes(good.begin(), good.begin() + len)));
      ASSERT_FALSE(r) << len << " of " << good.size();
      EXPECT_NE(r.error().kind, IoErrorKind::Other);
    }
  }
}

TEST(Corruption, IpBlocksNeverReadOutside) {
  std::vector<Ipv6Addr> spread;
  for (uint64_t i = 0; i < 40; ++i) spread.push_back(ip((u128{i % 3} << 100) + i * 1000));
  const std::vector<Bytes> blocks = {write_ips({}), write_ips(ips({10, 10})), write_ips(ips({0, 1, 2, 3})),
                                     write_ips({ip(0), ip(~u128{0})}), write_ips(spread)};
  for (const Bytes& good : blocks) {
    ASSERT_TRUE(loads_ip(good));
    for (const Bytes& b : damaged(good)) (void)loads_ip(b);
    for (size_t len = 0; len < good.size(); ++len)
      EXPECT_FALSE(loads_ip(Bytes(good.begin(), good.begin() + len))) << len;
  }
}

}  // namespace
}  // namespace skarnel::columnar
