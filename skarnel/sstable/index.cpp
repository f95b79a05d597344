/*
 * Finds the block that holds a key or an ordinal, and writes the index that makes this possible.
 * The writing half collects each block's last key and address, then emits an FST from key to block
 * number, followed by the addresses packed in groups as deviations from a fitted line. The reading
 * half loads one of three forms, and the lookups switch on it: a lone block, a version 2 list
 * decoded into memory, or version 3, whose packed addresses are decoded on each lookup.
 * flush_group and Group must agree on header layout, bit order and sign shift.
 */
#include "skarnel/sstable/index.h"

#include <endian.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "skarnel/bitpacker/bitpacker.h"
#include "skarnel/common/panic.h"
#include "skarnel/sstable/delta.h"
#include "skarnel/sstable/keys.h"

namespace skarnel::sstable {
namespace {

// Copies the bytes because p need not be aligned; the caller ensures that 8 bytes are readable.
uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return le64toh(v);
}

void append_le(uint64_t v, size_t width, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The w bits (w <= 56) at bit position p; bytes past the end read as 0.
uint64_t read_bits(std::span<const uint8_t> data, uint64_t p, uint32_t w) {
  // A field may start up to 7 bits into its byte, and 7 + 56 still fits the one 64-bit word that
  // is loaded. For p = 13 that is byte 1, shifted by 5.
  const uint64_t byte = p / 8;
  uint64_t word = 0;
  if (byte < data.size()) {
    uint8_t buf[8] = {};
    std::memcpy(buf, data.data() + byte, std::min<uint64_t>(8, data.size() - byte));
    word = load_u64(buf);
  }
  return (word >> (p % 8)) & ((uint64_t{1} << w) - 1);
}

struct Fit {
  uint32_t slope = 0;
  uint32_t width = 1;
};

// i is at least 1, since fit_slope divides by it.
struct Point {
  uint64_t i;
  uint64_t v;
};

// A line through the points of smallest and largest v / i, and the bits the deviations need
// (one more than their magnitude, for the sign shift).
Fit fit_slope(std::span<const Point> points) {
  // Without points, as for the ordinals of a one-block group, these defaults lead to slope 0 and
  // width 1.
  uint32_t smallest = UINT32_MAX, largest = 0;
  Point min{1, 0}, max{1, 0};
  for (const Point& pt : points) {
    const auto s = static_cast<uint32_t>(pt.v / pt.i);
    if (s <= smallest) {
      smallest = s;
      min = pt;
    }
    if (s >= largest) {
      largest = s;
      max = pt;
    }
  }
  const uint64_t di = min.i + max.i;
  Fit fit;
  // The slope lies between the two extremes, rounded to nearest. Points (1,100), (2,220), (3,300)
  // pick (3,300) and (2,220): 520 / 5 = 104. The deviations are -4, 12 and -12, so the width is 4
  // + 1 = 5.
  fit.slope = static_cast<uint32_t>((min.v + max.v + di / 2) / di);
  uint64_t deviation = 0;
  for (const Point& pt : points) {
    const auto d = static_cast<int64_t>(pt.v - uint64_t{fit.slope} * pt.i);
    // Negated as unsigned, because the most negative int64 has no positive counterpart.
    const uint64_t magnitude = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    deviation = std::max(deviation, magnitude);
  }
  const uint32_t bits = deviation >= (uint64_t{1} << 56) ? 64 : 64 - std::countl_zero(deviation);
  fit.width = bits + 1;
  return fit;
}

// Half the range of the width, added so that stored deviations are not negative: width 5 adds 16,
// and -12 to 12 become 4 to 28. The width must not be 0.
uint64_t shift_of(uint32_t width) { return uint64_t{1} << (width - 1); }

}  // namespace

// ---- writer ----

void SSTableBlockAddressStoreWriter::add_block(const SSTableBlockAddress& address) {
  group_.push_back(address);
  if (group_.size() == kBlocksPerGroup) flush_group();
}

// Needs at least one block in the group. Blocks must lie back to back, since only starts are
// stored and a block's end is read as the next one's start.
void SSTableBlockAddressStoreWriter::flush_group() {
  const size_t n = group_.size();
  const SSTableBlockAddress& ref = group_.front();
  std::vector<Point> starts, ordinals;
  for (size_t i = 1; i < n; ++i) {
    starts.push_back({i, group_[i].byte_range.start - ref.byte_range.start});
    ordinals.push_back({i, group_[i].first_ordinal - ref.first_ordinal});
  }
  // One extra point, the end of the last block, which has no following start to supply it.
  starts.push_back({n, group_.back().byte_range.end - ref.byte_range.start});
  const Fit sf = fit_slope(starts);
  const Fit of = fit_slope(ordinals);
  // Deviations of 2^55 bytes or keys do not occur; the readers refuse such widths.
  if (sf.width > kMaxResidualWidth || of.width > kMaxResidualWidth)
    panic("sstable block addresses deviate too far from their line");

  // The offset is taken before this group's bits are appended. The header is 36 bytes and
  // Group::decode reads it by fixed positions; the ordinal width comes before the start width,
  // unlike the slopes.
  append_le(residuals_.size(), 8, headers_);
  append_le(ref.byte_range.start, 8, headers_);
  append_le(ref.first_ordinal, 8, headers_);
  append_le(sf.slope, 4, headers_);
  append_le(of.slope, 4, headers_);
  headers_.push_back(static_cast<uint8_t>(of.width));
  headers_.push_back(static_cast<uint8_t>(sf.width));
  // Stored less one, as a group is never empty; decode adds it back.
  append_le(n - 1, 2, headers_);

  bitpacker::BitPacker bits;
  auto residual = [](uint64_t v, uint64_t i, uint32_t slope, uint32_t width) {
    return v - uint64_t{slope} * i + shift_of(width);
  };
  // Position 0 is the reference and has no bits. The others store start then ordinal, which gives
  // block_address a fixed step per position.
  for (size_t i = 1; i < n; ++i) {
    bits.write(residual(starts[i - 1].v, i, sf.slope, sf.width), sf.width, residuals_);
    bits.write(residual(ordinals[i - 1].v, i, of.slope, of.width), of.width, residuals_);
  }
  bits.write(residual(starts.back().v, n, sf.slope, sf.width), sf.width, residuals_);
  // Flushed so that the next group begins on a byte, as its offset counts bytes.
  bits.flush(residuals_);
  group_.clear();
}

IoResult<void> SSTableBlockAddressStoreWriter::serialize(Write& out) {
  // The last group is usually partial and has not been flushed by add_block.
  if (!group_.empty()) flush_group();
  std::vector<uint8_t> len;
  append_le(headers_.size(), 8, len);
  for (const auto* part : {&len, &headers_, &residuals_}) {
    auto r = out.write_all(*part);
    if (!r) return r;
  }
  return {};
}

void SSTableIndexBuilder::add_block(std::span<const uint8_t> last_key, ByteRange range,
                                    uint64_t first_ordinal) {
  blocks_.push_back({{last_key.begin(), last_key.end()}, {range, first_ordinal}});
}

void SSTableIndexBuilder::shorten_last_block_key(std::span<const uint8_t> next_key) {
  if (blocks_.empty()) return;
  std::vector<uint8_t>& last = blocks_.back().last_key;
  // Equal keys panic too: the order must be strict.
  if (!std::ranges::lexicographical_compare(last, next_key)) panic(keys_out_of_order(last, next_key));
  const size_t c = common_prefix_len(last, next_key);
  if (c == last.size() || c + 1 >= last.size()) return;
  // Begins behind the first differing byte, since raising that byte could reach next_key. "abcde"
  // before "abd" becomes "abce", still above the one and below the other. If only 0xFF bytes
  // follow, the key stays whole.
  for (size_t p = c + 1; p < last.size(); ++p) {
    if (last[p] != 0xFF) {
      last[p] += 1;
      last.resize(p + 1);
      return;
    }
  }
}

IoResult<uint64_t> SSTableIndexBuilder::serialize(Write& out) const {
  // With fewer than two blocks nothing is written, and the split of 0 is what load takes for a
  // lone block.
  if (blocks_.size() < 2) return 0;
  auto builder = fst::FstBuilder::create(out);
  if (!builder) return std::unexpected(builder.error().into_io_error());
  for (size_t i = 0; i < blocks_.size(); ++i) {
    auto r = (*builder)->insert(blocks_[i].last_key, i);
    if (!r) return std::unexpected(r.error().into_io_error());
  }
  auto split = (*builder)->finish();
  if (!split) return std::unexpected(split.error().into_io_error());
  SSTableBlockAddressStoreWriter store;
  for (const Block& b : blocks_) store.add_block(b.address);
  auto r = store.serialize(out);
  if (!r) return std::unexpected(r.error());
  return *split;
}

// ---- reader ----

struct SSTableIndex::Group {
  uint64_t ref_start = 0;
  uint64_t ref_ordinal = 0;
  uint32_t start_slope = 0;
  uint32_t ordinal_slope = 0;
  uint32_t ordinal_width = 0;
  uint32_t start_width = 0;
  uint64_t num_blocks = 0;
  std::span<const uint8_t> data;  // the residual area from the group's bits on

  static Group decode(const uint8_t* h, std::span<const uint8_t> residuals) {
    Group g;
    const uint64_t offset = load_u64(h);
    g.ref_start = load_u64(h + 8);
    g.ref_ordinal = load_u64(h + 16);
    uint32_t s, o;
    std::memcpy(&s, h + 24, 4);
    std::memcpy(&o, h + 28, 4);
    g.start_slope = le32toh(s);
    g.ordinal_slope = le32toh(o);
    g.ordinal_width = h[32];
    g.start_width = h[33];
    g.num_blocks = uint64_t{h[34]} + (uint64_t{h[35]} << 8) + 1;
    // An offset past the area leaves data empty, so later positions come out as none.
    if (offset < residuals.size()) g.data = residuals.subspan(offset);
    return g;
  }

  // Position j of the group; none past its blocks or its bits.
  IoResult<std::optional<SSTableBlockAddress>> block_address(uint64_t j) const {
    const uint32_t sw = start_width, ow = ordinal_width;
    // Checked before shift_of, which cannot take width 0, and read_bits, which has an upper limit.
    if (sw == 0 || ow == 0 || sw > kMaxResidualWidth || ow > kMaxResidualWidth)
      return std::unexpected(corruption());
    if (j >= num_blocks) return std::nullopt;
    const uint64_t ss = shift_of(sw), os = shift_of(ow);
    const uint64_t step = sw + ow;
    if (j == 0) {
      return SSTableBlockAddress{{ref_start, ref_start + start_slope + read_bits(data, 0, sw) - ss},
                                 ref_ordinal};
    }
    // The bits must reach through the next position's start, which is this block's end. With
    // widths 5 and 3, position 2 needs 21 bits, so 3 bytes.
    if (data.size() < (j * step + sw + 7) / 8) return std::nullopt;
    // One step less than j, as position 0 has no bits. In that example start, ordinal and end sit
    // at bits 8, 13 and 16.
    const uint64_t p = (j - 1) * step;
    SSTableBlockAddress a;
    a.byte_range.start = ref_start + read_bits(data, p, sw) + uint64_t{start_slope} * j - ss;
    a.first_ordinal = ref_ordinal + read_bits(data, p + sw, ow) + uint64_t{ordinal_slope} * j - os;
    a.byte_range.end = ref_start + read_bits(data, j * step, sw) + uint64_t{start_slope} * (j + 1) - ss;
    return a;
  }
};

// Does not check g; callers compare it with num_groups() first.
SSTableIndex::Group SSTableIndex::group(uint64_t g) const {
  return Group::decode(headers_.data() + g * kGroupHeaderSize, residuals_.as_span());
}

IoResult<SSTableIndex> SSTableIndex::load(uint32_t version, uint64_t index_offset, SlabRef index_bytes) {
  if (version == 2) return load_v2(std::move(index_bytes));
  if (version != 3)
    return std::unexpected(IoError::other(
        fmt::format("Unsupported sstable version, expected one of [2, 3], found {}", version)));
  if (index_bytes.len() < 8) return std::unexpected(corruption());
  if (load_u64(index_bytes.data() + index_bytes.len() - 8) != 0) return load_v3(std::move(index_bytes));
  SSTableIndex index;
  index.form_ = Form::SingleBlock;
  index.single_ = {{0, index_offset}, 0};
  return index;
}

IoResult<SSTableIndex> SSTableIndex::load_v2(SlabRef region) {
  SSTableIndex index;
  index.form_ = Form::V2;
  SSTableDeltaReader<SSTableBlockAddrReader> reader(std::move(region));
  std::vector<uint8_t> key;
  for (;;) {
    auto more = reader.advance();
    if (!more) return std::unexpected(corruption());
    if (!*more) break;
    // A key cannot keep more bytes than its predecessor had; resize would otherwise fill the gap
    // with zeros.
    if (reader.keep() > key.size()) return std::unexpected(corruption());
    key.resize(reader.keep());
    key.insert(key.end(), reader.suffix().begin(), reader.suffix().end());
    index.v2_.push_back({key, reader.value()});
  }
  return index;
}

IoResult<SSTableIndex> SSTableIndex::load_v3(SlabRef index_bytes) {
  // Cannot wrap, as load has checked for at least 8 bytes.
  const uint64_t region_len = index_bytes.len() - 8;
  const uint64_t split = load_u64(index_bytes.data() + region_len);
  if (split > region_len) return std::unexpected(corruption());
  SSTableIndex index;
  index.form_ = Form::V3;
  auto fst = fst::FstReader::open(index_bytes.slice(0, split));
  if (!fst) return std::unexpected(corruption());
  index.fst_ = std::move(*fst);
  SlabRef store = index_bytes.slice(split, region_len);
  if (store.len() < 8) return std::unexpected(corruption());
  const uint64_t h = load_u64(store.data());
  // Compared by subtraction, because 8 + h could overflow for a damaged length.
  if (h > store.len() - 8) return std::unexpected(corruption());
  index.headers_ = store.slice(8, 8 + h);
  index.residuals_ = store.slice_from(8 + h);
  return index;
}

// Gives the first block whose key is not below the key, or none behind the last block. The block
// need not contain the key.
IoResult<std::optional<uint64_t>> SSTableIndex::locate_with_key(std::span<const uint8_t> key) const {
  switch (form_) {
    case Form::SingleBlock:
      return uint64_t{0};
    case Form::V2: {
      auto it = std::partition_point(v2_.begin(), v2_.end(), [&](const V2Entry& e) {
        return std::ranges::lexicographical_compare(e.key, key);
      });
      if (it == v2_.end()) return std::nullopt;
      return static_cast<uint64_t>(it - v2_.begin());
    }
    case Form::V3: {
      auto stream = fst_.range().ge(key).into_stream();
      auto item = stream->next();
      if (!item) return std::unexpected(corruption());
      if (!*item) return std::nullopt;
      return (*item)->output;
    }
  }
  return std::nullopt;
}

IoResult<std::optional<SSTableBlockAddress>> SSTableIndex::get_block(uint64_t b) const {
  switch (form_) {
    case Form::SingleBlock:
      if (b == 0) return single_;
      return std::nullopt;
    case Form::V2:
      if (b < v2_.size()) return v2_[b].address;
      return std::nullopt;
    case Form::V3:
      // The group is checked here, the position inside it by block_address. With 128 blocks per
      // group, block 130 is position 2 of group 1.
      if (b / kBlocksPerGroup >= num_groups()) return std::nullopt;
      return group(b / kBlocksPerGroup).block_address(b % kBlocksPerGroup);
  }
  return std::nullopt;
}

IoResult<std::optional<SSTableBlockAddress>> SSTableIndex::get_block_with_key(
    std::span<const uint8_t> key) const {
  auto b = locate_with_key(key);
  if (!b) return std::unexpected(b.error());
  if (!*b) return std::nullopt;
  auto addr = get_block(**b);
  // A block the index names itself must decode.
  if (addr && !*addr) return std::unexpected(corruption());
  return addr;
}

IoResult<uint64_t> SSTableIndex::locate_with_ord(uint64_t ordinal) const {
  switch (form_) {
    case Form::SingleBlock:
      return 0;
    case Form::V2: {
      auto it = std::partition_point(v2_.begin(), v2_.end(),
                                     [&](const V2Entry& e) { return e.address.first_ordinal <= ordinal; });
      // The last block starting at or before the ordinal; the largest u64 if even the first starts
      // later.
      return it == v2_.begin() ? UINT64_MAX : static_cast<uint64_t>(it - v2_.begin()) - 1;
    }
    case Form::V3:
      break;
  }
  // Groups by reference ordinal, then the positions of the last group that starts below.
  uint64_t lo = 0, hi = num_groups();
  // Ends with lo at the first group whose reference ordinal is not below the ordinal.
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (group(mid).ref_ordinal < ordinal)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < num_groups() && group(lo).ref_ordinal == ordinal) return lo * kBlocksPerGroup;
  if (lo == 0) return 0;
  const uint64_t g = lo - 1;
  const Group grp = group(g);
  uint64_t first = 1, last = grp.num_blocks;  // search [1, n) for the last position <= ordinal
  while (first < last) {
    const uint64_t mid = first + (last - first) / 2;
    auto a = grp.block_address(mid);
    if (!a) return std::unexpected(a.error());
    if (!*a) return std::unexpected(corruption());
    if ((*a)->first_ordinal <= ordinal)
      first = mid + 1;
    else
      last = mid;
  }
  // first is now the first position that starts above the ordinal. For starts 0, 40, 75 and
  // ordinal 60 it is 2, so the answer is position 1.
  return g * kBlocksPerGroup + (first - 1);
}

}  // namespace skarnel::sstable
