// The three codecs of 64-bit column values, private to column_values: their estimators and the
// loaders of their bodies (the bytes after the codec byte). The reader types are templates over
// value type (and bit width) instantiated in the codec's .cpp file.
//
// Bit-packed body:           stats  packed (code - min) / gcd, ceil(num_rows * num_bits / 8) bytes
// Linear body:               stats  slope intercept  num_bits:u8  residuals (code - eval(i))
// Blockwise-linear body:     stats  residuals of every block  headers  headers_len:u32 LE
//   header := slope intercept num_bits:u8; a block is 512 codes, normalised to (code - min) / gcd.
// num_bits is the bit length of the largest number stored, 64 from 2^56 on; widths 57..63 never
// occur and are refused when stored.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "skarnel/bitpacker/bitpacker.h"
#include "skarnel/columnar/column_values/column_values.h"
#include "skarnel/columnar/column_values/line.h"

namespace skarnel::columnar {

inline constexpr uint32_t kBlockLen = 512;
inline constexpr std::string_view kFillBuffer = "failed to fill whole buffer";

inline uint32_t compute_num_bits(uint64_t amplitude) { return bitpacker::bit_width_for(amplitude); }

class BitpackedSizeEstimator final : public CodecSizeEstimator {
 public:
  void collect(uint64_t) override {}
  void finalize() override {}
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, ValueIter<uint64_t>& codes, Write& out) const override;
};

class LinearSizeEstimator final : public CodecSizeEstimator {
 public:
  LinearSizeEstimator() { buffer_.reserve(kBlockLen); }
  void collect(uint64_t code) override;
  void finalize() override;
  // None until 512 codes were seen: short columns are not worth a line.
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, ValueIter<uint64_t>& codes, Write& out) const override;
  const std::optional<Line>& line() const { return line_; }

 private:
  void measure(uint64_t code);

  std::optional<Line> line_;
  std::vector<uint64_t> buffer_;
  uint64_t min_distance_ = UINT64_MAX;
  uint64_t max_distance_ = 0;
  uint32_t num_rows_ = 0;
};

class BlockwiseLinearSizeEstimator final : public CodecSizeEstimator {
 public:
  BlockwiseLinearSizeEstimator() { block_.reserve(kBlockLen); }
  void collect(uint64_t code) override;
  void finalize() override;
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, ValueIter<uint64_t>& codes, Write& out) const override;

 private:
  void estimate_block();

  std::vector<uint64_t> block_;
  uint64_t residual_bytes_ = 0;
  uint64_t header_bytes_ = 0;
};

// What every bit-packed reader reads: the packed bytes and the statistics.
struct BitpackedRecord {
  SlabRef data;
  ColumnStats stats;
  uint32_t num_bits = 0;
  uint64_t mask = 0;
};

// What the bit-packed readers share apart from value type and width: the record, the generic read,
// the packed-domain search and the position iterator.
class BitpackedReaderBase {
 public:
  virtual ~BitpackedReaderBase() = default;
  // The width fixed by the reader type; 0 for the generic reader.
  virtual uint32_t fixed_width() const = 0;
  const BitpackedRecord& record() const { return rec_; }

  // The code at idx, read with the record's width.
  uint64_t read_code(uint32_t idx) const;
  // The rows whose code lies in [lo, hi]: the bounds carried into the packed domain (shifted by
  // the minimum, divided by the gcd, low rounded up and high down), then the bulk scan. Replaces
  // the contents of `hits`.
  void search_codes(uint64_t lo, uint64_t hi, RowRange rows, std::vector<RowId>& hits) const;
  // The codes of every position. REQUIRES: the reader outlives it.
  std::unique_ptr<ValueIter<uint64_t>> code_iter() const;

 protected:
  explicit BitpackedReaderBase(BitpackedRecord rec) : rec_(std::move(rec)) {}
  BitpackedRecord rec_;
};

// Loaders of the bodies; T is one of the six 64-bit value types. Every check that keeps later reads
// inside the bytes is made here: data shorter than the values need, a stored width of 57..63 or
// above 64, blockwise block headers or residuals beyond the bytes are invalid data.
template <class T>
IoResult<ColumnValuesPtr<T>> load_bitpacked(SlabRef body);
template <class T>
IoResult<ColumnValuesPtr<T>> load_linear(SlabRef body);
template <class T>
IoResult<ColumnValuesPtr<T>> load_blockwise_linear(SlabRef body);

// The reader of the record's width, or the generic reader whatever the width.
template <class T>
ColumnValuesPtr<T> make_bitpacked_reader(BitpackedRecord rec, bool force_generic);

}  // namespace skarnel::columnar
