// The blockwise-linear codec: a line per block of 512 normalised codes, residuals bit-packed with
// each block's own width, block headers at the end.
#include <cmath>

#include <fmt/format.h>

#include "skarnel/columnar/column_values/packed_stream.h"
#include "skarnel/columnar/column_values/reader_bodies.h"
#include "skarnel/columnar/column_values/u64_codecs.h"
#include "skarnel/common/panic.h"

namespace skarnel::columnar {

namespace {
// Rounds up: 513 rows give 2 blocks, 0 rows none. The 64-bit sum cannot wrap for row counts near
// 2^32.
uint64_t num_blocks_for(uint32_t num_rows) { return (uint64_t{num_rows} + kBlockLen - 1) / kBlockLen; }
}  // namespace

// Holds back one block at a time and keeps just the byte totals of finished ones. A partial last
// block stays in the buffer until `finalize`.
void BlockwiseLinearSizeEstimator::collect(uint64_t code) {
  block_.push_back(code);
  if (block_.size() == kBlockLen) {
    estimate_block();
    block_.clear();
  }
}

// Call it once, after the last code and before `estimate`: the buffer is not cleared here, so a
// second call would count the partial block again. If the rows filled whole blocks the buffer is
// empty and nothing is added.
void BlockwiseLinearSizeEstimator::finalize() { estimate_block(); }

// Fits the raw codes; the gcd is accounted for in `estimate`.
void BlockwiseLinearSizeEstimator::estimate_block() {
  if (block_.empty()) return;
  const Line line = Line::train(block_);
  uint64_t largest = 0;
  for (size_t i = 0; i < block_.size(); ++i) {
    largest = std::max(largest, block_[i] - line.eval(static_cast<uint32_t>(i)));
  }
  // Each block's bits are rounded up to bytes by themselves; a full block of 512 codes comes out
  // as exactly 64 bytes per bit of width.
  residual_bytes_ += (block_.size() * compute_num_bits(largest) + 7) / 8;
  // The extra byte holds the block's width.
  header_bytes_ += line.num_bytes() + 1;
}

std::optional<uint64_t> BlockwiseLinearSizeEstimator::estimate(const ColumnStats& stats) const {
  // The 4 bytes are the header length at the end of the body.
  uint64_t size = stats.num_bytes() + header_bytes_ + residual_bytes_ + 4;
  if (stats.gcd >= 2) {
    // Dividing by the gcd is taken to save floor(log2(gcd)) bits per row. For gcd 5 and 3000 rows
    // that is 2 bits each, 750 bytes in all. It is an approximation, since the lines were fitted
    // to the undivided codes.
    const float bits_saved = std::floor(std::log2(static_cast<float>(stats.gcd)));
    const float gain = static_cast<float>(stats.num_rows) * bits_saved * 0.125f;
    const uint64_t g = static_cast<uint64_t>(gain);
    // Clamped, because the gain can exceed the size and the unsigned difference would wrap.
    size = size > g ? size - g : 0;
  }
  return size;
}

// Writes the statistics, then the residuals of all blocks, then all headers and their length. The
// headers have to wait in memory because the output is written front to back. Unlike the estimate,
// the lines here are fitted to the normalised codes.
IoResult<void> BlockwiseLinearSizeEstimator::serialize(const ColumnStats& stats, ValueIter<uint64_t>& codes,
                                                       Write& out) const {
  if (auto r = stats.serialize(out); !r) return r;
  const uint64_t num_blocks = num_blocks_for(stats.num_rows);
  const ExactDivider divider(stats.gcd);
  std::vector<uint64_t> buffer;
  buffer.reserve(kBlockLen);
  std::vector<uint8_t> headers;
  PackedStream stream(out);
  for (uint64_t b = 0; b < num_blocks; ++b) {
    buffer.clear();
    while (buffer.size() < kBlockLen) {
      auto c = codes.next();
      if (!c) break;
      buffer.push_back(divider.divide(*c - stats.min_value));
    }
    // The block count comes from num_rows, so an empty buffer means that the iterator gave fewer
    // codes than the statistics promise.
    if (buffer.empty()) panic("blockwise-linear writer: the codes ended before num_rows");
    const Line line = Line::train(buffer);
    uint32_t num_bits = 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      // Unsigned subtraction, undone modulo 2^64 when the reader adds the line back. That needs
      // `eval` to give the same result on both sides.
      buffer[i] -= line.eval(static_cast<uint32_t>(i));
      num_bits = std::max(num_bits, compute_num_bits(buffer[i]));
    }
    // The width is known only after the whole block has been seen, hence the second pass. One
    // stream serves all blocks: 512 codes of any width end on a byte boundary, so the next block
    // starts on a fresh byte.
    for (uint64_t residual : buffer) {
      if (auto r = stream.write(residual, num_bits); !r) return r;
    }
    line.serialize(headers);
    headers.push_back(static_cast<uint8_t>(num_bits));
  }
  // The residuals must be complete before the headers follow them into the same output.
  if (auto r = stream.close(); !r) return r;
  // Taken before the four length bytes are appended, so the length does not count itself. They are
  // written lowest byte first.
  const uint32_t len = static_cast<uint32_t>(headers.size());
  for (int i = 0; i < 4; ++i) headers.push_back(static_cast<uint8_t>(len >> (8 * i)));
  return out.write_all(headers);
}

namespace {

// One decoded header. `residual_offset` is in bytes from the start of the residual data.
struct BlockwiseBlock {
  Line line;
  bitpacker::BitUnpacker unpacker{0};
  uint64_t residual_offset = 0;
};

// The block table is shared and immutable, so copying the record does not copy the table.
struct BlockwiseRecord {
  std::shared_ptr<const std::vector<BlockwiseBlock>> blocks;
  SlabRef data;
  ColumnStats stats;
};

template <class T>
class BlockwiseLinearReader final : public CodecReader<BlockwiseLinearReader<T>, T> {
 public:
  explicit BlockwiseLinearReader(BlockwiseRecord rec) : rec_(std::move(rec)) {}
  uint64_t read_code(uint32_t idx) const {
    const std::vector<BlockwiseBlock>& blocks = *rec_.blocks;
    // The shift by 9 and the mask below both encode the block length of 512 and have to change
    // with it. Row 513 is position 1 of block 1.
    const uint32_t b = idx >> 9;
    if (b >= blocks.size()) {
      panic(fmt::format("index out of bounds: the len is {} but the index is {}", blocks.size(), b));
    }
    const BlockwiseBlock& block = blocks[b];
    const uint32_t i = idx & (kBlockLen - 1);
    // The load checked that every block's residuals lie inside the data.
    const uint64_t residual = block.unpacker.get(i, rec_.data.as_span().subspan(block.residual_offset));
    // `i` is the position inside the block, as the line was fitted to positions from 0. Line and
    // residual give the normalised code; gcd and minimum then undo the writer's steps in reverse
    // order.
    return rec_.stats.min_value + rec_.stats.gcd * (block.line.eval(i) + residual);
  }
  T min_value() const override { return from_u64<T>(rec_.stats.min_value); }
  T max_value() const override { return from_u64<T>(rec_.stats.max_value); }
  uint32_t num_vals() const override { return rec_.stats.num_rows; }

 private:
  BlockwiseRecord rec_;
};

}  // namespace

// Finds the parts from the back: the last 4 bytes give the header length, the headers lie before
// them, and what remains after the statistics is residual data. All headers are decoded and
// checked here, so that a read needs just a table lookup.
template <class T>
IoResult<ColumnValuesPtr<T>> load_blockwise_linear(SlabRef body) {
  ByteCursor cursor = body.as_span();
  auto stats = ColumnStats::deserialize(cursor);
  if (!stats) return std::unexpected(stats.error());
  const SlabRef rest = body.slice_from(body.len() - cursor.size());
  if (rest.len() < 4) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "blockwise-linear body: {} bytes after the statistics, too few for the header length", rest.len())));
  }
  const uint64_t header_len = uint64_t{rest[rest.len() - 4]} | uint64_t{rest[rest.len() - 3]} << 8 |
                              uint64_t{rest[rest.len() - 2]} << 16 | uint64_t{rest[rest.len() - 1]} << 24;
  // Done in 64 bits, so a stored length near 2^32 cannot wrap and pass; it also keeps
  // `headers_start` from going below zero.
  if (header_len + 4 > rest.len()) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("blockwise-linear body: header length {} exceeds the {} bytes after the statistics",
                    header_len, rest.len())));
  }
  const uint64_t headers_start = rest.len() - 4 - header_len;
  BlockwiseRecord rec;
  rec.data = rest.slice_to(headers_start);
  rec.stats = *stats;
  ByteCursor headers = rest.as_span().subspan(headers_start, header_len);

  const uint64_t num_blocks = num_blocks_for(stats->num_rows);
  auto blocks = std::make_shared<std::vector<BlockwiseBlock>>();
  // A header takes at least 3 bytes: a damaged row count cannot reserve more than the bytes allow.
  blocks->reserve(std::min<uint64_t>(num_blocks, headers.size() / 3));
  uint64_t offset = 0;
  uint64_t needed = 0;
  for (uint64_t b = 0; b < num_blocks; ++b) {
    // Advances `headers` past the line, which leaves the width byte in front.
    auto line = Line::deserialize(headers);
    if (!line) return std::unexpected(line.error());
    if (headers.empty()) return std::unexpected(IoError::unexpected_eof(std::string(kFillBuffer)));
    const uint32_t num_bits = headers[0];
    headers = headers.subspan(1);
    // Stored widths are not taken on faith: 60 and 65, for example, are refused here.
    auto unpacker = bitpacker::BitUnpacker::from_stored(num_bits);
    if (!unpacker) return std::unexpected(unpacker.error());
    // The last block holds the remainder: of 1100 rows, block 2 has 1100 - 1024 = 76.
    const uint64_t rows = b + 1 < num_blocks ? kBlockLen : stats->num_rows - b * kBlockLen;
    // Overwritten in each round, and the last value is enough: blocks lie back to back, so the end
    // of the last one is the end of all. For 600 rows at width 10 that is 640 + 110 = 750 bytes.
    // Without rows it stays 0.
    needed = offset + bitpacker::packed_len(num_bits, static_cast<uint32_t>(rows));
    blocks->push_back(BlockwiseBlock{*line, *unpacker, offset});
    offset += 64 * uint64_t{num_bits};
  }
  if (needed > rec.data.len()) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "blockwise-linear body: the blocks need {} residual bytes, {} are stored", needed, rec.data.len())));
  }
  rec.blocks = std::move(blocks);
  return std::make_shared<BlockwiseLinearReader<T>>(std::move(rec));
}

// The template body is visible in this file alone, so each value type that callers load must be
// instantiated here.
template IoResult<ColumnValuesPtr<uint64_t>> load_blockwise_linear<uint64_t>(SlabRef);
template IoResult<ColumnValuesPtr<int64_t>> load_blockwise_linear<int64_t>(SlabRef);
template IoResult<ColumnValuesPtr<double>> load_blockwise_linear<double>(SlabRef);
template IoResult<ColumnValuesPtr<bool>> load_blockwise_linear<bool>(SlabRef);
template IoResult<ColumnValuesPtr<DateTime>> load_blockwise_linear<DateTime>(SlabRef);
template IoResult<ColumnValuesPtr<uint32_t>> load_blockwise_linear<uint32_t>(SlabRef);

}  // namespace skarnel::columnar
