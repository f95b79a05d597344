/*
 * Packs term infos into blocks so that any one can be read from its ordinal alone, without
 * unpacking its neighbours. The writer gathers a block in memory, then turns it into one
 * fixed-size meta and one run of bit-packed differences from the block's first term. Serializing
 * flushes the unfinished block before it writes header, metas and data. Opening checks the metas
 * once, and lookups rely on those checks.
 */
#include "skarnel/termdict/term_info_store.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "skarnel/bitpacker/bitpacker.h"
#include "skarnel/common/panic.h"

namespace skarnel::termdict {
namespace {

constexpr std::string_view kFillWhole = "failed to fill whole buffer";

uint64_t le_at(std::span<const uint8_t> b, size_t at, int n) {
  uint64_t v = 0;
  // The byte is widened before the shift, since shifting a promoted int by 32 or more is
  // undefined.
  for (int i = 0; i < n; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}

// n bits at bit a of data; bytes past the end read as 0.
uint64_t bits_at(std::span<const uint8_t> data, uint64_t a, uint32_t n) {
  if (n == 0) return 0;
  const uint64_t byte = a / 8;
  uint64_t w = 0;
  // Eight bytes are enough for widths up to 56: the value starts at most 7 bits into the first
  // byte, and 7 + 56 is below 64.
  for (uint64_t i = 0; i < 8 && byte + i < data.size(); ++i) w |= uint64_t{data[byte + i]} << (8 * i);
  w >>= a % 8;
  return n >= 64 ? w : w & ((uint64_t{1} << n) - 1);
}

struct BlockMeta {
  uint64_t offset;
  TermInfo ref;
  uint8_t d, p, q;
};

BlockMeta read_meta(std::span<const uint8_t> metas, uint64_t block) {
  const auto m = metas.subspan(block * kBlockMetaLen, kBlockMetaLen);
  return BlockMeta{le_at(m, 0, 8), TermInfo::deserialize(m.subspan(8, kTermInfoLen)), m[36], m[37], m[38]};
}

}  // namespace

void TermInfoStoreWriter::write_term_info(const TermInfo& info) {
  ++num_terms_;
  pending_.push_back(info);
  if (pending_.size() == kTermInfoBlockLen) flush_block();
}

void TermInfoStoreWriter::flush_block() {
  if (pending_.empty()) return;
  const TermInfo& ref = pending_.front();
  const TermInfo& last = pending_.back();
  uint32_t max_df = 0;
  // Starts at 1 because the first term keeps its whole doc_freq in the meta and must not widen d.
  for (size_t k = 1; k < pending_.size(); ++k) max_df = std::max(max_df, pending_[k].doc_freq);
  const auto d = static_cast<uint8_t>(std::bit_width(max_df));
  // The last end is the largest difference in the block as long as ranges ascend, so its width
  // fits every start too.
  const auto p =
      static_cast<uint8_t>(bitpacker::bit_width_for(last.postings_range.end - ref.postings_range.start));
  const auto q =
      static_cast<uint8_t>(bitpacker::bit_width_for(last.positions_range.end - ref.positions_range.start));
  // Must come before any packing, while data_.size() is still where this block's bits begin.
  for (int i = 0; i < 8; ++i) block_meta_.push_back(static_cast<uint8_t>(uint64_t{data_.size()} >> (8 * i)));
  ref.serialize_into(block_meta_);
  block_meta_.push_back(d);
  block_meta_.push_back(p);
  block_meta_.push_back(q);
  bitpacker::BitPacker bits;
  for (size_t k = 1; k < pending_.size(); ++k) {
    // Only starts are stored. A term's end is read back as the next record's start, so ranges must
    // be contiguous from term to term.
    bits.write(pending_[k].postings_range.start - ref.postings_range.start, p, data_);
    bits.write(pending_[k].positions_range.start - ref.positions_range.start, q, data_);
    bits.write(pending_[k].doc_freq, d, data_);
  }
  bits.write(last.postings_range.end - ref.postings_range.start, p, data_);
  bits.write(last.positions_range.end - ref.positions_range.start, q, data_);
  bits.close(data_);
  pending_.clear();
}

IoResult<void> TermInfoStoreWriter::serialize(Write& out) {
  // Has to precede the header, which records the final size of block_meta_.
  flush_block();
  std::vector<uint8_t> header;
  for (uint64_t v : {uint64_t{block_meta_.size()}, num_terms_}) {
    for (int i = 0; i < 8; ++i) header.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  if (auto r = out.write_all(header); !r) return r;
  if (auto r = out.write_all(block_meta_); !r) return r;
  return out.write_all(data_);
}

IoResult<TermInfoStore> TermInfoStore::open(const FileSlice& slice) {
  if (slice.len() < 16) return std::unexpected(IoError::unexpected_eof(std::string(kFillWhole)));
  auto header = slice.read_bytes_slice(0, 16);
  if (!header) return std::unexpected(header.error());
  const uint64_t m = le_at(header->as_span(), 0, 8);
  const uint64_t num_terms = le_at(header->as_span(), 8, 8);
  const uint64_t rest = slice.len() - 16;
  // Rounds up without adding to num_terms, which could wrap: 300 terms give 1 + 1 = 2 blocks.
  const uint64_t blocks = num_terms / kTermInfoBlockLen + (num_terms % kTermInfoBlockLen != 0 ? 1 : 0);
  // Bounding blocks by division first keeps the product in the last test from overflowing.
  if (m > rest || blocks > rest / kBlockMetaLen || m != blocks * kBlockMetaLen) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "term info store: block metas of {} bytes for {} terms in {} bytes", m, num_terms, rest)));
  }
  auto body = slice.read_bytes_slice(16, slice.len());
  if (!body) return std::unexpected(body.error());
  TermInfoStore store;
  store.num_terms_ = num_terms;
  store.block_meta_ = body->slice(0, m);
  store.data_ = body->slice_from(m);
  for (uint64_t b = 0; b < blocks; ++b) {
    const BlockMeta meta = read_meta(store.block_meta_.as_span(), b);
    // An offset equal to the data length is allowed, since a block whose widths are all 0 stores
    // no bytes.
    if (meta.d > 56 || meta.p > 56 || meta.q > 56 || meta.offset > store.data_.len()) {
      return std::unexpected(IoError::invalid_data(
          fmt::format("term info block {}: widths {}/{}/{} or data offset {} out of range", b, meta.d, meta.p,
                      meta.q, meta.offset)));
    }
  }
  return store;
}

TermInfo TermInfoStore::get(uint64_t ord) const {
  if (ord >= num_terms_) panic(fmt::format("term ordinal {} of {} terms", ord, num_terms_));
  const BlockMeta meta = read_meta(block_meta_.as_span(), ord / kTermInfoBlockLen);
  const uint64_t k = ord % kTermInfoBlockLen;
  if (k == 0) return meta.ref;
  const auto data = data_.as_span().subspan(meta.offset);
  const uint64_t w = uint64_t{meta.d} + meta.p + meta.q;
  // Record k sits at (k - 1) * w because the first term has none. With p = 5, q = 0, d = 3, term 2
  // reads its start at bit 8 and its end at bit 16.
  const uint64_t s = (k - 1) * w;
  const uint64_t e = k * w;
  TermInfo t;
  t.postings_range.start = meta.ref.postings_range.start + bits_at(data, s, meta.p);
  t.postings_range.end = meta.ref.postings_range.start + bits_at(data, e, meta.p);
  t.positions_range.start = meta.ref.positions_range.start + bits_at(data, s + meta.p, meta.q);
  t.positions_range.end = meta.ref.positions_range.start + bits_at(data, e + meta.p, meta.q);
  t.doc_freq = static_cast<uint32_t>(bits_at(data, s + meta.p + meta.q, meta.d));
  return t;
}

}  // namespace skarnel::termdict
