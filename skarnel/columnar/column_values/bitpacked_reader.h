// The bit-packed reader types, private to column_values: one template over value type and width
// (0 = the generic reader), instantiated per value type in bitpacked_*.cpp.
#pragma once

#include <cstring>

#include "skarnel/columnar/column_values/reader_bodies.h"
#include "skarnel/columnar/column_values/u64_codecs.h"

namespace skarnel::columnar {
namespace bitpacked_detail {

// Shifting a 64-bit value by 64 is undefined in C++, hence the separate case. Width 0 gives mask
// 0.
constexpr uint64_t width_mask(uint32_t w) { return w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1; }

// Needs 8 readable bytes at `p`, which may be unaligned; memcpy makes that legal. Callers shift
// and mask the result, which relies on p[0] landing in the low bits, as on a little-endian host.
inline uint64_t load_u64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// get_range of the u64 readers: several codes out of each 8-byte load where every load of the run
// lies inside the data, then scaled by gcd and minimum. W as for the readers (0: the record's).
template <uint32_t W>
void bulk_range(const BitpackedRecord& rec, uint32_t s0, std::span<uint64_t> out) {
  const size_t n = out.size();
  if (n == 0) return;
  // For a nonzero W both values are compile-time constants, so the width tests below can be
  // resolved when the template is built.
  const uint32_t w = W == 0 ? rec.num_bits : W;
  const uint64_t m = W == 0 ? rec.mask : width_mask(W);
  const uint8_t* data = rec.data.data();
  const uint64_t len = rec.data.len();
  const uint64_t min = rec.stats.min_value, gcd = rec.stats.gcd;
  const bitpacker::BitUnpacker unpacker(w);
  // Width 0 has no packed data to load from; the zeros become the minimum in the scaling step at
  // the end.
  if (w == 0) {
    std::fill(out.begin(), out.end(), 0);
  } else if (uint64_t{s0} + n > (uint64_t{1} << 32) || (((uint64_t{s0} + n - 1) * w) >> 3) + 8 > len) {
    // Near the end of the data, or a run whose positions wrap at 2^32: value by value.
    for (size_t i = 0; i < n; ++i) out[i] = unpacker.get(s0 + static_cast<uint32_t>(i), rec.data.as_span());
  } else {
    // The bounds test above covers the load of the run's last code, and earlier loads start no
    // later. After the shift by 0 to 7 bits at least 57 usable bits remain, which sets the group
    // sizes below.
    auto word_at = [&](uint64_t bit) { return load_u64(data + (bit >> 3)) >> (bit & 7); };
    // Eight codes of w bits fill exactly w bytes, so the eight groups share one shift and start w
    // bytes apart. At width 3 and s0 = 5 the run starts at bit 15: byte 1, shift 7, then bytes 4,
    // 7 and so on. A group fits one load: 8 * 7 + 7 = 63 bits at width 7, and at width 8 the shift
    // is 0.
    if (n == 64 && w <= 8) {
      const uint64_t first = uint64_t{s0} * w;
      const uint64_t byte0 = first >> 3;
      const uint32_t shift = first & 7;
      for (uint32_t j = 0; j < 8; ++j) {
        const uint64_t word = load_u64(data + byte0 + j * w) >> shift;
        for (uint32_t k = 0; k < 8; ++k) out[8 * j + k] = (word >> (k * w)) & m;
      }
    } else {
      size_t i = 0;
      for (; i + 4 <= n; i += 4) {
        const uint64_t p = (uint64_t{s0} + i) * w;
        // Four codes fit one load up to width 14, as 4 * 14 + 7 = 63 bits. Width 15 could need 67,
        // while width 16 starts on a byte, so its 64 bits fit exactly.
        if (w <= 14 || w == 16) {
          const uint64_t word = word_at(p);
          out[i] = word & m;
          out[i + 1] = (word >> w) & m;
          out[i + 2] = (word >> (2 * w)) & m;
          out[i + 3] = (word >> (3 * w)) & m;
        } else if (w <= 28 || w == 32) {
          // The same reasoning for two codes per load: 2 * 28 + 7 = 63 bits, and width 32 has no
          // shift.
          const uint64_t a = word_at(p), b = word_at(p + 2 * w);
          out[i] = a & m;
          out[i + 1] = (a >> w) & m;
          out[i + 2] = b & m;
          out[i + 3] = (b >> w) & m;
        } else {
          // One load per code: width 56 with a shift of 7 still fits, and width 64 is
          // byte-aligned.
          for (uint32_t k = 0; k < 4; ++k) out[i + k] = word_at(p + k * w) & m;
        }
      }
      // The up to three codes left over after the groups of four.
      for (; i < n; ++i) out[i] = word_at((uint64_t{s0} + i) * w) & m;
    }
  }
  // Skipped when it would change nothing. The arithmetic wraps modulo 2^64, matching `read_code`.
  if (gcd != 1 || min != 0) {
    for (auto& v : out) v = min + gcd * v;
  }
}

// W is the width fixed by the type; 0 is the generic reader, which takes it from the record.
template <class T, uint32_t W>
class BitpackedReader final : public GatherBodies<BitpackedReader<T, W>, T>, public BitpackedReaderBase {
 public:
  // The base takes over `rec` first, so the cached fields must be read from `rec_`, not from the
  // moved-from argument. `data_` points into `rec_.data`; replacing the record later would leave
  // these copies stale.
  explicit BitpackedReader(BitpackedRecord rec)
      : BitpackedReaderBase(std::move(rec)),
        data_(rec_.data.data()),
        len_(rec_.data.len()),
        gcd_(rec_.stats.gcd),
        min_(rec_.stats.min_value) {}

  // Returns 0 for the generic reader whatever the record's width is; the actual width is in the
  // record.
  uint32_t fixed_width() const override { return W; }

  uint32_t bits() const { return W == 0 ? rec_.num_bits : W; }
  uint64_t mask() const { return W == 0 ? rec_.mask : width_mask(W); }

  uint64_t unpack(uint32_t idx) const {
    const uint64_t bit = uint64_t{idx} * bits();
    const uint64_t byte = bit >> 3;
    const uint32_t shift = static_cast<uint32_t>(bit & 7);
    // A single load serves the code if 8 bytes are left. With 9 bytes of 3-bit codes, index 5 (bit
    // 15, byte 1) just qualifies, while index 21 (bit 63, byte 7) goes to the tail read.
    if (byte + 8 <= len_) return (load_u64(data_ + byte) >> shift) & mask();
    // A column of equal codes has no packed bytes, so the tail read must not be reached.
    if (W == 0 && rec_.num_bits == 0) return 0;
    return bitpacker::BitUnpacker::get_slow(mask(), byte, shift, rec_.data.as_span());
  }
  // Hides the base version and gives the same code, but from the cached fields and the
  // width-specific `unpack`.
  uint64_t read_code(uint32_t idx) const { return min_ + gcd_ * unpack(idx); }

  void get_range(uint64_t start, std::span<T> output) const override {
    // `bulk_range` writes raw codes straight into the output, which fits u64 alone; the other
    // types go through the gathering body.
    if constexpr (std::is_same_v<T, uint64_t>) {
      bulk_range<W>(rec_, static_cast<uint32_t>(start), output);
    } else {
      GatherBodies<BitpackedReader<T, W>, T>::get_range(start, output);
    }
  }

  void get_row_ids_for_value_range(ValueRange<T> range, RowRange rows,
                                   std::vector<RowId>& hits) const override {
    // The bounds become codes, so one search serves every value type. For the i64 values -10, 0,
    // 10 the range -5 to 5 lies 5 to 15 above the minimum code, which with gcd 10 is packed value
    // 1: the row of 0.
    search_codes(to_u64(range.low), to_u64(range.high), rows, hits);
  }
  std::unique_ptr<ValueIter<T>> iter() const override {
    if constexpr (std::is_same_v<T, uint64_t>) {
      return code_iter();
    } else {
      // Codes are read and scaled first and converted last, one value at a time.
      return std::make_unique<ConvertingIter<uint64_t, T, &from_u64<T>>>(code_iter());
    }
  }

  T min_value() const override { return from_u64<T>(rec_.stats.min_value); }
  T max_value() const override { return from_u64<T>(rec_.stats.max_value); }
  uint32_t num_vals() const override { return rec_.stats.num_rows; }

 private:
  // Copies of record fields, kept here so that `unpack` and `read_code` reach them directly.
  const uint8_t* data_;
  uint64_t len_;
  uint64_t gcd_;
  uint64_t min_;
};

template <class T, uint32_t W>
ColumnValuesPtr<T> make_width(BitpackedRecord rec) {
  return std::make_shared<BitpackedReader<T, W>>(std::move(rec));
}

}  // namespace bitpacked_detail

template <class T>
ColumnValuesPtr<T> make_bitpacked_reader(BitpackedRecord rec, bool force_generic) {
  using bitpacked_detail::make_width;
  if (!force_generic) {
    // The cases must match the widths worth a type of their own; a width without a case, such as
    // 0, 9 or 56, is still read correctly by the generic reader.
    switch (rec.num_bits) {
      case 1:
        return make_width<T, 1>(std::move(rec));
      case 2:
        return make_width<T, 2>(std::move(rec));
      case 3:
        return make_width<T, 3>(std::move(rec));
      case 4:
        return make_width<T, 4>(std::move(rec));
      case 5:
        return make_width<T, 5>(std::move(rec));
      case 6:
        return make_width<T, 6>(std::move(rec));
      case 7:
        return make_width<T, 7>(std::move(rec));
      case 8:
        return make_width<T, 8>(std::move(rec));
      case 16:
        return make_width<T, 16>(std::move(rec));
      case 20:
        return make_width<T, 20>(std::move(rec));
      case 24:
        return make_width<T, 24>(std::move(rec));
      case 32:
        return make_width<T, 32>(std::move(rec));
      case 64:
        return make_width<T, 64>(std::move(rec));
      default:
        break;
    }
  }
  return make_width<T, 0>(std::move(rec));
}

// Each value type's readers are built in one file only: bitpacked.cpp and bitpacked_mapped.cpp.
extern template ColumnValuesPtr<uint64_t> make_bitpacked_reader<uint64_t>(BitpackedRecord, bool);
extern template ColumnValuesPtr<int64_t> make_bitpacked_reader<int64_t>(BitpackedRecord, bool);
extern template ColumnValuesPtr<DateTime> make_bitpacked_reader<DateTime>(BitpackedRecord, bool);
extern template ColumnValuesPtr<double> make_bitpacked_reader<double>(BitpackedRecord, bool);
extern template ColumnValuesPtr<bool> make_bitpacked_reader<bool>(BitpackedRecord, bool);
extern template ColumnValuesPtr<uint32_t> make_bitpacked_reader<uint32_t>(BitpackedRecord, bool);

}  // namespace skarnel::columnar
