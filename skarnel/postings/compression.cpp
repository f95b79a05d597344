/*
 * Codes blocks of up to 128 doc ids or other values: full blocks are bit-packed through packer_,
 * shorter ones written as vints. Sorted forms store the docs relative to an offset, unsorted forms
 * the values themselves, and decoding needs the same offset and the same count or width as
 * encoding. Encoders return a view of their own buffer; decoders fill output_ and set output_len_,
 * or return an error when the data is cut short. search_in_block then works on the decoded values.
 */
#include "skarnel/postings/compression.h"

#include <fmt/format.h>

#include "skarnel/common/panic.h"
#include "skarnel/common/vint.h"

namespace skarnel::postings {
namespace {

// Offset 0 means no previous doc: a strictly increasing block may start with doc 0, which is not
// greater than 0.
std::optional<uint32_t> initial_of(uint32_t offset) {
  return offset == 0 ? std::nullopt : std::optional<uint32_t>(offset);
}

size_t write_vint(uint32_t v, uint8_t* out) {
  size_t n = 0;
  while (v >= 0x80) {
    // Low seven bits first, the high bit marking the last byte: 300 becomes 0x2C 0x82.
    out[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v | 0x80);
  return n;
}

IoError short_block(size_t need, size_t have) {
  return IoError::invalid_data(fmt::format("postings block of {} bytes cut to {}", need, have));
}

void check_count(size_t n) {
  if (n > COMPRESSION_BLOCK_SIZE) panic(fmt::format("block of {} values above 128", n));
}

}  // namespace

std::pair<uint8_t, std::span<const uint8_t>> BlockEncoder::compress_block_sorted(
    std::span<const uint32_t> docs, uint32_t offset) {
  const uint8_t b = packer_.num_bits_strictly_sorted(initial_of(offset), docs);
  const size_t n = packer_.compress_strictly_sorted(initial_of(offset), docs, out_, b);
  // The view points into out_ and holds until the next compress call on this encoder.
  return {b, std::span<const uint8_t>(out_.data(), n)};
}

std::pair<uint8_t, std::span<const uint8_t>> BlockEncoder::compress_block_unsorted(
    std::span<const uint32_t> values) {
  const uint8_t b = packer_.num_bits(values);
  const size_t n = packer_.compress(values, out_, b);
  return {b, std::span<const uint8_t>(out_.data(), n)};
}

std::span<const uint8_t> BlockEncoder::compress_vint_sorted(std::span<const uint32_t> docs, uint32_t offset) {
  check_count(docs.size());
  size_t n = 0;
  uint32_t prev = offset;
  for (uint32_t d : docs) {
    // Offset 10 and docs 12, 15 give the gaps 2 and 3; docs must not descend, or the unsigned
    // difference wraps.
    n += write_vint(d - prev, out_.data() + n);
    prev = d;
  }
  return {out_.data(), n};
}

std::span<const uint8_t> BlockEncoder::compress_vint_unsorted(std::span<const uint32_t> values) {
  check_count(values.size());
  size_t n = 0;
  for (uint32_t v : values) n += write_vint(v, out_.data() + n);
  return {out_.data(), n};
}

IoResult<size_t> BlockDecoder::uncompress_block_sorted(std::span<const uint8_t> data, uint32_t offset,
                                                       uint8_t num_bits, bool strictly_increasing) {
  if (num_bits > 32 || data.size() < 16u * num_bits)
    return std::unexpected(short_block(16u * num_bits, data.size()));
  output_len_ = COMPRESSION_BLOCK_SIZE;
  if (strictly_increasing)
    return packer_.decompress_strictly_sorted(initial_of(offset), data, output_, num_bits);
  return packer_.decompress_sorted(offset, data, output_, num_bits);
}

IoResult<size_t> BlockDecoder::uncompress_block_unsorted(std::span<const uint8_t> data, uint8_t num_bits) {
  if (num_bits > 32 || data.size() < 16u * num_bits)
    return std::unexpected(short_block(16u * num_bits, data.size()));
  output_len_ = COMPRESSION_BLOCK_SIZE;
  return packer_.decompress(data, output_, num_bits);
}

IoResult<size_t> BlockDecoder::uncompress_vint_sorted(std::span<const uint8_t> data, uint32_t offset,
                                                      size_t count, uint32_t fill) {
  check_count(count);
  // Slots past count keep fill, which must not be below the last doc if search_in_block is to be
  // used.
  output_.fill(fill);
  output_len_ = count;
  ByteCursor cur = data;
  uint32_t acc = offset;
  for (size_t i = 0; i < count; ++i) {
    auto v = read_vint_from_byte_slice(cur);
    if (!v) {
      output_.fill(fill);
      output_len_ = 0;
      return std::unexpected(v.error());
    }
    acc += static_cast<uint32_t>(*v);
    output_[i] = acc;
  }
  return data.size() - cur.size();
}

IoResult<size_t> BlockDecoder::uncompress_vint_unsorted(std::span<const uint8_t> data, size_t count,
                                                        uint32_t fill) {
  check_count(count);
  output_.fill(fill);
  output_len_ = count;
  ByteCursor cur = data;
  for (size_t i = 0; i < count; ++i) {
    auto v = read_vint_from_byte_slice(cur);
    if (!v) {
      output_.fill(fill);
      output_len_ = 0;
      return std::unexpected(v.error());
    }
    output_[i] = static_cast<uint32_t>(*v);
  }
  return data.size() - cur.size();
}

size_t BlockDecoder::search_in_block(uint32_t target) const {
  const auto& e = output_;
  size_t r = 0;
  // r counts the 16-value rows that end below target, m the pairs in row r that do. With e[i] = 2i
  // and target 77, r is 2, m is 3, j is 38, and e[38] = 76 adds one: the result is 39. All 128
  // entries must be in order; if every one is below target the result is 128.
  for (size_t k = 1; k <= 7; ++k) r += e[16 * k - 1] < target;
  size_t m = 0;
  for (size_t k = 0; k <= 6; ++k) m += e[16 * r + 2 * k + 1] < target;
  const size_t j = 16 * r + 2 * m;
  return j + (e[j] < target) + (e[j + 1] < target);
}

}  // namespace skarnel::postings
