// The term-info store: `TermInfo`s by term ordinal, in blocks of 256 bit-packed records.
//
// Grammar (little-endian):
//   store      := u64(M) u64(num_terms) block_meta{M / 39} data
//   block_meta := u64(data offset) term_info(28 bytes, the block's first term) u8(d) u8(p) u8(q)
//   data       := per block: a bit stream (LSB first, last partial word cut to whole bytes) of
//                 records k = 1..n-1: (postings start - ref)[p] (positions start - ref)[q] doc_freq[d]
//                 then the closing record (last postings end - ref)[p] (last positions end - ref)[q]
// Widths p, q are 0..56 or 64 (offsets of 2^56 or more); d is 0..32.
#pragma once

#include <cstdint>
#include <vector>

#include "skarnel/common/file_slice.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/slabref/slabref.h"
#include "skarnel/termdict/term_info.h"

namespace skarnel::termdict {

inline constexpr size_t kTermInfoBlockLen = 256;
inline constexpr size_t kBlockMetaLen = 39;

class TermInfoStoreWriter {
 public:
  void write_term_info(const TermInfo& info);
  IoResult<void> serialize(Write& out);
  uint64_t num_terms() const { return num_terms_; }

 private:
  void flush_block();
  std::vector<TermInfo> pending_;
  uint64_t num_terms_ = 0;
  std::vector<uint8_t> block_meta_;
  std::vector<uint8_t> data_;
};

// Immutable; shareable.
class TermInfoStore {
 public:
  // Checks the header and every block meta (count, widths, data offsets) so that `get` never
  // reads outside the store.
  static IoResult<TermInfoStore> open(const FileSlice& slice);
  // REQUIRES: ord < num_terms() (else stops).
  TermInfo get(uint64_t ord) const;
  uint64_t num_terms() const { return num_terms_; }

 private:
  uint64_t num_terms_ = 0;
  SlabRef block_meta_;
  SlabRef data_;
};

}  // namespace skarnel::termdict
