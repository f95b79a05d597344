// Reading postings back: `InvertedIndexReader` (one field of one segment) turns a `TermInfo` into
// cursors. `BlockSegmentPostings` walks a term block by block guided by the `SkipReader`;
// `SegmentPostings` walks doc by doc on top of it, with term frequencies and lazy positions.
//
// Damage: opening a term checks its ranges and its whole skip data once (doc widths <= 31, tf
// widths <= 32, the packed blocks inside the term's bytes), so skipping never leaves the data. A
// decoded block must rise strictly from the previous block's last doc to its own (so a seek never
// moves back or past the target); a block that does not, a tail VInt or a position that runs out
// ends the cursor at TERMINATED and keeps the error, which `error()` reports.
//
// Readers are immutable and shareable; cursors belong to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/file_slice.h"
#include "skarnel/fieldnorm/fieldnorm.h"
#include "skarnel/positions/positions.h"
#include "skarnel/postings/compression.h"
#include "skarnel/query/bm25.h"
#include "skarnel/query/docset.h"
#include "skarnel/schema/options.h"
#include "skarnel/slabref/slabref.h"
#include "skarnel/termdict/termdict.h"

namespace skarnel::postings {

using schema::IndexRecordOption;
using termdict::TermInfo;

struct BlockInfo {
  bool packed = false;
  // packed
  uint8_t doc_num_bits = 0;
  bool strictly_increasing = true;
  uint8_t tf_num_bits = 0;
  uint32_t tf_sum = 0;
  uint8_t block_wand_fieldnorm_id = 0;
  uint32_t block_wand_term_freq = 0;
  // tail
  uint32_t num_docs = 0;
};

class SkipReader {
 public:
  SkipReader(SlabRef data, uint32_t doc_freq, IndexRecordOption skip_kind);
  void advance();
  // Moves (without decoding) until the current block's last doc is >= target; whether it moved.
  bool seek(uint32_t target);
  uint32_t last_doc_in_block() const { return last_doc_in_block_; }
  uint32_t last_doc_in_previous_block() const { return last_doc_in_previous_block_; }
  uint64_t byte_offset() const { return byte_offset_; }
  uint64_t position_offset() const { return position_offset_; }
  const BlockInfo& block_info() const { return info_; }

  static size_t entry_len(IndexRecordOption kind);

 private:
  void read_block_info();
  SlabRef data_;
  IndexRecordOption kind_;
  uint32_t last_doc_in_block_;
  uint32_t last_doc_in_previous_block_ = 0;
  uint32_t remaining_;
  uint64_t byte_offset_ = 0;
  uint64_t position_offset_ = 0;
  BlockInfo info_;
};

class BlockSegmentPostings {
 public:
  static IoResult<BlockSegmentPostings> open(uint32_t doc_freq, SlabRef bytes, IndexRecordOption field_option,
                                             IndexRecordOption requested);
  // A cursor without documents.
  static BlockSegmentPostings empty();

  void load_block();
  void advance();
  // Index in the decoded block of the first doc >= target.
  size_t seek(uint32_t target);
  std::span<const uint32_t> docs() const { return {docs_.output_array().data(), docs_.output_len()}; }
  const BlockDecoder& doc_decoder() const { return docs_; }
  uint32_t freq(size_t i) const { return freqs_.output(i); }
  bool reads_freqs() const { return mode_ == FreqMode::Read; }
  // Whether the current block carries term frequencies (a term written without them has none).
  bool block_has_freqs() const {
    return mode_ == FreqMode::Read && (skip_.block_info().packed || freqs_.output_len() > 0);
  }
  uint32_t doc_freq() const { return doc_freq_; }
  SkipReader& skip_reader() { return skip_; }
  const SkipReader& skip_reader() const { return skip_; }
  bool is_loaded() const { return loaded_; }
  // Marks the current block not decoded (block-max WAND skips with the skip reader alone).
  void mark_not_loaded() {
    loaded_ = false;
    block_max_score_.reset();
  }
  float block_max_score(const fieldnorm::FieldNormReader& fieldnorms, const query::Bm25Weight& bm25);
  // Ends the cursor at TERMINATED and keeps the (first) error.
  void fail(IoError e);
  // The first decoding failure of a damaged term, if any.
  const std::optional<IoError>& error() const { return error_; }

 private:
  enum class FreqMode { None, Skip, Read };
  // The decoded docs rise strictly from the previous block's last doc, stay below TERMINATED and,
  // in a packed block, end on the skip entry's last doc.
  bool docs_within_bounds() const;
  BlockSegmentPostings(uint32_t doc_freq, SlabRef data, SkipReader skip, FreqMode mode)
      : doc_freq_(doc_freq), data_(std::move(data)), skip_(std::move(skip)), mode_(mode) {}

  std::optional<float> block_max_score_;
  BlockDecoder docs_{TERMINATED};
  BlockDecoder freqs_{1};
  uint32_t doc_freq_;
  SlabRef data_;
  SkipReader skip_;
  FreqMode mode_;
  bool loaded_ = false;
  std::optional<IoError> error_;
};

class SegmentPostings final : public query::DocSet {
 public:
  SegmentPostings(BlockSegmentPostings block, std::optional<positions::PositionReader> positions)
      : block_(std::move(block)), positions_(std::move(positions)) {}
  static SegmentPostings empty() { return SegmentPostings(BlockSegmentPostings::empty(), std::nullopt); }

  uint32_t doc() const override { return block_.doc_decoder().output(cur_); }
  uint32_t advance() override;
  uint32_t seek(uint32_t target) override;
  query::SeekProbe seek_probe(uint32_t target) override;
  uint32_t size_hint() const override { return block_.doc_freq(); }
  uint64_t cost() const override { return block_.doc_freq(); }

  uint32_t doc_freq() const { return block_.doc_freq(); }
  uint32_t term_freq() const { return block_.reads_freqs() ? block_.freq(cur_) : 1; }
  // Appends the current doc's positions plus offset. Nothing without positions. A term frequency
  // beyond the term's position data (damaged) is invalid data.
  IoResult<void> append_positions(uint32_t offset, std::vector<uint32_t>& out);
  BlockSegmentPostings& block_cursor() { return block_; }
  const BlockSegmentPostings& block_cursor() const { return block_; }
  std::optional<IoError> error() const override { return block_.error(); }

 private:
  BlockSegmentPostings block_;
  size_t cur_ = 0;
  std::optional<positions::PositionReader> positions_;
};

class InvertedIndexReader {
 public:
  // The postings section begins with the u64 token total ("failed to fill whole buffer" when
  // shorter than 8 bytes).
  static IoResult<InvertedIndexReader> create(termdict::TermDictionary dict,
                                              const FileSlice& postings_section, FileSlice positions_section,
                                              IndexRecordOption option);
  static InvertedIndexReader empty(IndexRecordOption option = IndexRecordOption::Basic);

  IoResult<SegmentPostings> read_postings_from_terminfo(const TermInfo& info,
                                                        IndexRecordOption requested) const;
  IoResult<BlockSegmentPostings> read_block_postings_from_terminfo(const TermInfo& info,
                                                                   IndexRecordOption requested) const;
  uint64_t total_num_tokens() const { return total_num_tokens_; }
  IndexRecordOption record_option() const { return option_; }
  const termdict::TermDictionary& terms() const { return dict_; }

 private:
  InvertedIndexReader(termdict::TermDictionary dict, FileSlice postings, FileSlice positions,
                      IndexRecordOption option, uint64_t total)
      : dict_(std::move(dict)),
        postings_(std::move(postings)),
        positions_(std::move(positions)),
        option_(option),
        total_num_tokens_(total) {}
  IoResult<SlabRef> term_bytes(const FileSlice& section, const termdict::ByteRange64& range,
                               const char* what) const;

  termdict::TermDictionary dict_;
  FileSlice postings_;
  FileSlice positions_;
  IndexRecordOption option_;
  uint64_t total_num_tokens_;
};

}  // namespace skarnel::postings
