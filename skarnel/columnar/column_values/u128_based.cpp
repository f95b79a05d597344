// The compact-space block: compressor, decompressor and the two readers over it.
#include <algorithm>

#include <fmt/format.h>

#include "skarnel/columnar/column_values/compact_space.h"
#include "skarnel/columnar/column_values/packed_stream.h"
#include "skarnel/columnar/column_values/reader_bodies.h"
#include "skarnel/columnar/column_values/u64_codecs.h"
#include "skarnel/common/panic.h"

namespace skarnel::columnar {

namespace {

// Bytes at the start of the footer that write_all fills with zeros and open skips without reading.
constexpr size_t kFlagsLen = 8;
constexpr std::string_view kNotInSpace = "Could not convert value to compact_space. This is a bug.";

// Zero is handled apart because __builtin_clz is undefined for it. 1 gives 1 and 4 gives 3.
uint8_t bit_length32(uint32_t v) { return static_cast<uint8_t>(v == 0 ? 0 : 32 - __builtin_clz(v)); }

void write_u32_le(uint32_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// First pass over the column: gathers all values in memory, builds the space from the sorted
// distinct ones and derives the code width. num_vals counts duplicates too, as each row gets a
// code.
IoResult<CompactSpaceCompressor> CompactSpaceCompressor::train_from(ValueIter<Ipv6Addr>& values) {
  std::vector<u128> distinct;
  uint32_t num_vals = 0;
  while (auto v = values.next()) {
    distinct.push_back(to_u128(*v));
    ++num_vals;
  }
  // std::unique drops only adjacent duplicates, so the sort must come first; it also puts minimum
  // and maximum at the two ends.
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  auto space = CompactSpace::build(distinct, num_vals, kCostPerGapBits);
  if (!space) return std::unexpected(space.error());
  CompactSpaceCompressor c;
  c.compact_space = std::move(*space);
  // A column without values takes 0 for both bounds, so the check below needs 0 to lie in the
  // space built from no values.
  c.min_value = distinct.empty() ? 0 : distinct.front();
  c.max_value = distinct.empty() ? 0 : distinct.back();
  c.num_vals = num_vals;
  const uint32_t amplitude = c.compact_space.amplitude();
  // The amplitude is the largest code, so every code up to it fits this width: an amplitude of 4
  // needs 3 bits.
  c.num_bits = bit_length32(amplitude);
  auto max_code = c.compact_space.u128_to_compact(c.max_value);
  if (!max_code) panic("could not convert max value to compact space");
  // If the largest value did not map to the amplitude, num_bits would not be known to fit its
  // code.
  if (*max_code != amplitude)
    panic(fmt::format("assertion `left == right` failed: {} != {}", *max_code, amplitude));
  return c;
}

// Second pass: packs one code per value, then appends the footer and its length. The values must
// be those train_from saw. One outside the space ends the write with an error, by which time
// earlier codes may already have reached `out`.
IoResult<void> CompactSpaceCompressor::write_all(ValueIter<Ipv6Addr>& values, Write& out) const {
  PackedStream stream(out);
  while (auto v = values.next()) {
    auto code = compact_space.u128_to_compact(to_u128(*v));
    if (!code) return std::unexpected(IoError::invalid_data(std::string(kNotInSpace)));
    if (auto r = stream.write(*code, num_bits); !r) return r;
  }
  if (auto r = stream.close(); !r) return r;
  // The order of the footer fields is the order in which open parses them; a change to one needs
  // the same change in the other.
  std::vector<uint8_t> footer(kFlagsLen, 0);
  VIntU128::serialize_into_vec(min_value, footer);
  VIntU128::serialize_into_vec(max_value, footer);
  VIntU128::serialize_into_vec(num_vals, footer);
  footer.push_back(num_bits);
  compact_space.serialize(footer);
  // The size is taken before the four bytes are appended, so the stored length leaves them out: a
  // 15-byte footer stores 15 and grows to 19.
  write_u32_le(static_cast<uint32_t>(footer.size()), footer);
  return out.write_all(footer);
}

// Iterates the source twice, once to build the space and once to write the codes, so boxed_iter
// must yield the same values both times. The head is the row count and the codec code; the count
// is stored again in the footer.
IoResult<void> serialize_u128_based_column_values(const Iterable<Ipv6Addr>& values, Write& out) {
  auto first = values.boxed_iter();
  auto compressor = CompactSpaceCompressor::train_from(*first);
  if (!compressor) return std::unexpected(compressor.error());
  std::vector<uint8_t> head;
  VInt::write_u64_to_vec(compressor->num_vals, head);
  head.push_back(kCompactSpaceCode);
  if (auto r = out.write_all(head); !r) return r;
  auto second = values.boxed_iter();
  return compressor->write_all(*second, out);
}

// Works from the back: the last four bytes give the footer length, the footer gives the space and
// the width, and what lies before it is the packed codes. Everything is checked before the
// decompressor is handed out, because its reads return no errors.
IoResult<CompactSpaceDecompressor> CompactSpaceDecompressor::open(SlabRef bytes) {
  const uint64_t len = bytes.len();
  if (len < 4) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("compact-space block: {} bytes, too few for the footer length", len)));
  }
  // Each byte is widened to 64 bits before its shift, so the top one cannot run into the sign bit
  // of an int.
  const uint64_t footer_len = uint64_t{bytes[len - 4]} | uint64_t{bytes[len - 3]} << 8 |
                              uint64_t{bytes[len - 2]} << 16 | uint64_t{bytes[len - 1]} << 24;
  // len - 4 cannot wrap after the check above, and this comparison keeps codes_len from wrapping.
  if (footer_len > len - 4) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "compact-space block: footer length {} exceeds the {} bytes before it", footer_len, len - 4)));
  }
  const uint64_t codes_len = len - 4 - footer_len;
  ByteCursor footer = bytes.as_span().subspan(codes_len, footer_len);
  if (footer.size() < kFlagsLen) return std::unexpected(IoError::unexpected_eof(std::string(kFillBuffer)));
  footer = footer.subspan(kFlagsLen);
  CompactSpaceDecompressor d;
  auto min_value = VIntU128::deserialize(footer);
  if (!min_value) return std::unexpected(min_value.error());
  auto max_value = VIntU128::deserialize(footer);
  if (!max_value) return std::unexpected(max_value.error());
  auto num_vals = VIntU128::deserialize(footer);
  if (!num_vals) return std::unexpected(num_vals.error());
  if (footer.empty()) return std::unexpected(IoError::unexpected_eof(std::string(kFillBuffer)));
  const uint8_t num_bits = footer[0];
  footer = footer.subspan(1);
  auto space = CompactSpace::deserialize(footer);
  if (!space) return std::unexpected(space.error());
  auto unpacker = bitpacker::BitUnpacker::from_stored(num_bits);
  if (!unpacker) return std::unexpected(unpacker.error());
  d.num_vals_ = static_cast<uint32_t>(*num_vals);
  // Measured against codes_len alone, so that footer bytes cannot pass for codes.
  if (auto ok = bitpacker::check_packed_data(num_bits, d.num_vals_, codes_len); !ok) {
    return std::unexpected(ok.error());
  }
  if (space->ranges().empty()) {
    return std::unexpected(IoError::invalid_data("compact-space block: the space has no ranges"));
  }
  // CompactCodeReader dereferences both conversions without a test and relies on this check.
  if (!space->u128_to_compact(*min_value) || !space->u128_to_compact(*max_value)) {
    return std::unexpected(
        IoError::invalid_data("compact-space block: the minimum or maximum lies outside the space"));
  }
  // Keeps the whole block; the codes start at its first byte, so the unpacker needs no offset.
  d.data_ = std::move(bytes);
  d.unpacker_ = *unpacker;
  d.min_value_ = *min_value;
  d.max_value_ = *max_value;
  d.space_ = std::move(*space);
  d.num_bits_ = num_bits;
  return d;
}

// Turns the value bounds into code bounds and searches the packed codes without decoding rows. A
// bound in a gap moves inward: low to the start of the next range, high to the end of the previous
// one. With ranges 10 to 12 (first code 1) and 50 alone (code 4), a search from 11 to 40 becomes
// codes 2 to 3.
void CompactSpaceDecompressor::get_row_ids_for_value_range(u128 low, u128 high, RowRange rows,
                                                           std::vector<RowId>& hits) const {
  if (high < low) return;
  const uint32_t end = std::min(rows.end, num_vals_);
  const auto& ranges = space_.ranges();
  if (ranges.empty()) return;
  auto from = space_.u128_to_compact(low);
  auto to = space_.u128_to_compact(high);
  // The error serves as the index of the first range above the value. This return also covers
  // bounds that both lie below the first range or both above the last, which keeps the two lookups
  // below within the list.
  if (!from && !to && from.error() == to.error()) return;  // wholly inside one gap
  const uint32_t lo = from ? *from : ranges[from.error()].first_code;
  uint32_t hi;
  if (to) {
    hi = *to;
  } else {
    const CompactRange& r = ranges[to.error() - 1];
    hi = r.first_code + static_cast<uint32_t>(r.end - r.start);
  }
  unpacker_.get_ids_for_value_range(lo, hi, rows.start, end, data_.as_span(), hits);
}

namespace {

// Skips the row count in the head, since open takes it from the footer, and checks the codec code.
IoResult<CompactSpaceDecompressor> open_block(SlabRef bytes) {
  ByteCursor cursor = bytes.as_span();
  if (auto skipped = read_vint_from_byte_slice(cursor); !skipped) return std::unexpected(skipped.error());
  if (cursor.empty()) return std::unexpected(IoError::unexpected_eof(std::string(kFillBuffer)));
  if (cursor[0] != kCompactSpaceCode) return std::unexpected(IoError::invalid_data("Unknown code `{code}.`"));
  // The cursor still stands on the codec code; the 1 steps past it, so the slice starts at the
  // packed codes.
  return CompactSpaceDecompressor::open(bytes.slice_from(bytes.len() - cursor.size() + 1));
}

// Presents the block as addresses. Its search override replaces the shared one, so that bounds are
// compared as packed codes.
class Ipv6Reader final : public CodecReader<Ipv6Reader, Ipv6Addr> {
 public:
  explicit Ipv6Reader(CompactSpaceDecompressor d) : d_(std::move(d)) {}
  // The code here is the full 128-bit value, not the packed one; CodeOf<Ipv6Addr> turns it into an
  // address.
  u128 read_code(uint32_t idx) const { return d_.value_at(idx); }
  void get_row_ids_for_value_range(ValueRange<Ipv6Addr> range, RowRange rows,
                                   std::vector<RowId>& hits) const override {
    d_.get_row_ids_for_value_range(to_u128(range.low), to_u128(range.high), rows, hits);
  }
  Ipv6Addr min_value() const override { return from_u128(d_.min_value()); }
  Ipv6Addr max_value() const override { return from_u128(d_.max_value()); }
  uint32_t num_vals() const override { return d_.num_vals(); }

 private:
  CompactSpaceDecompressor d_;
};

// Presents the same block as a column of its compact codes. A search maps the code bounds to
// 128-bit values, which the decompressor maps back to codes, so both readers share one search.
class CompactCodeReader final : public CodecReader<CompactCodeReader, uint64_t> {
 public:
  explicit CompactCodeReader(CompactSpaceDecompressor d) : d_(std::move(d)) {}
  uint64_t read_code(uint32_t idx) const { return d_.code_at(idx); }
  // Bounds are compact codes; callers clip them to min_value and max_value.
  void get_row_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                                   std::vector<RowId>& hits) const override {
    const auto& space = d_.compact_space();
    d_.get_row_ids_for_value_range(space.compact_to_u128(static_cast<uint32_t>(range.low)),
                                   space.compact_to_u128(static_cast<uint32_t>(range.high)), rows, hits);
  }
  // The open checked that both lie in the space.
  uint64_t min_value() const override { return *d_.compact_space().u128_to_compact(d_.min_value()); }
  uint64_t max_value() const override { return *d_.compact_space().u128_to_compact(d_.max_value()); }
  uint32_t num_vals() const override { return d_.num_vals(); }

 private:
  CompactSpaceDecompressor d_;
};

}  // namespace

IoResult<ColumnValuesPtr<Ipv6Addr>> load_u128_based_column_values(SlabRef bytes) {
  auto d = open_block(std::move(bytes));
  if (!d) return std::unexpected(d.error());
  return std::make_shared<Ipv6Reader>(std::move(*d));
}

// Reads the same bytes as load_u128_based_column_values; only the reader put over them differs.
IoResult<ColumnValuesPtr<uint64_t>> load_u128_compact_codes(SlabRef bytes) {
  auto d = open_block(std::move(bytes));
  if (!d) return std::unexpected(d.error());
  return std::make_shared<CompactCodeReader>(std::move(*d));
}

}  // namespace skarnel::columnar
