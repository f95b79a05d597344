// Writing a segment's inverted index: per field, the term dictionary, the postings and the
// positions, through three composite files (".term", ".idx", ".pos").
//
// Postings of a term with n docs (B = n / 128 full blocks), in the field's ".idx" section after
// its u64 total-token header:
//   term      := [vint(S) skip{S}]       when n >= 128
//                (docs_block [tf_block])^B   docs: strictly increasing gaps; tf: freq - 1
//                [vint_doc_gaps vint_tfs]    the n mod 128 remaining docs (tfs unchanged)
//   skip      := entry^B
//   entry     := u32(last doc) u8(doc width | 0x40) [u8(tf width) [u32(tf sum)] u8(fieldnorm id) u8(min(tf,
//   255))]
// The bracketed part is present when the term records frequencies; the tf sum when the field
// also records positions. An entry is 5, 8 or 12 bytes.
//
// One thread writes one segment; nothing here is shared.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/common/run_writer.h"
#include "skarnel/common/write.h"
#include "skarnel/directory/composite_file.h"
#include "skarnel/fieldnorm/fieldnorm.h"
#include "skarnel/index/index.h"
#include "skarnel/positions/positions.h"
#include "skarnel/postings/compression.h"
#include "skarnel/query/bm25.h"
#include "skarnel/schema/schema.h"
#include "skarnel/termdict/termdict.h"

namespace skarnel::postings {

using schema::IndexRecordOption;
using termdict::TermInfo;

// The record option of a field's postings: text and JSON fields by their indexing options, facets
// Basic, other indexed types Basic; not indexed: none.
std::optional<IndexRecordOption> field_record_option(const schema::FieldEntry& entry);

class FieldSerializer {
 public:
  // REQUIRES: the writers outlive the serializer (the dictionary builder writes the term
  // section); `postings` is positioned after the header.
  FieldSerializer(Write& postings, Write* positions, IndexRecordOption option, uint64_t total_num_tokens,
                  std::optional<fieldnorm::FieldNormReader> fieldnorms, termdict::TermDictionaryBuilder dict);
  // A part of a field's terms written apart (on another thread): no dictionary, each closed
  // term's info goes to `infos`, its offsets counted from the part's start; `close_part` ends
  // it and `append_part` places it in the field. REQUIRES: `infos` outlives the serializer.
  FieldSerializer(Write& postings, Write* positions, IndexRecordOption option, uint64_t total_num_tokens,
                  std::optional<fieldnorm::FieldNormReader> fieldnorms, std::vector<TermInfo>& infos);

  IoResult<void> new_term(std::span<const uint8_t> term, uint32_t term_doc_freq, bool record_term_freq);
  // Docs in strictly increasing order. REQUIRES: with positions, deltas.size() == term_freq.
  [[gnu::always_inline]] void write_doc(uint32_t doc, uint32_t term_freq,
                                        std::span<const uint32_t> position_deltas) {
    // Here, not in the source file: the writers call it for every doc of every term.
    write_doc_after_positions(doc, term_freq);
    if (positions_) {
      if (position_deltas.size() != term_freq) positions_do_not_match(term_freq, position_deltas.size());
      positions_->write_positions_delta(position_deltas);
    }
  }
  // The same as `write_doc` with the doc's position deltas given one by one before it: each
  // through `add_position_delta`, then the doc with their count.
  void add_position_delta(uint32_t delta) {
    if (positions_) positions_->write_position_delta(delta);
  }
  [[gnu::always_inline]] void write_doc_after_positions(uint32_t doc, uint32_t term_freq) {
    ++current_.doc_freq;
    docs_[block_len_] = doc;
    freqs_[block_len_] = term_freq;
    ++block_len_;
    if (block_len_ == COMPRESSION_BLOCK_SIZE) write_block();
  }
  IoResult<void> close_term();
  IoResult<void> close() &&;
  // For a field opened with its keys apart: the dictionary gets them from `keys`.
  IoResult<void> close_with(const termdict::KeyFst& keys) &&;
  IoResult<void> close_part() &&;
  // Appends a part's bytes and terms after the terms written so far: the same bytes as writing
  // its terms here. REQUIRES: no term open; the part was written with this field's option,
  // token count and norms.
  IoResult<void> append_part(std::span<const uint8_t> postings, std::span<const uint8_t> positions,
                             std::span<const TermInfo> infos);

  float average_fieldnorm() const { return avg_fieldnorm_; }

 private:
  FieldSerializer(Write& postings, Write* positions, IndexRecordOption option, uint64_t total_num_tokens,
                  std::optional<fieldnorm::FieldNormReader> fieldnorms,
                  std::optional<termdict::TermDictionaryBuilder> dict, std::vector<TermInfo>* part_infos);
  void write_block();
  [[noreturn]] static void positions_do_not_match(uint32_t term_freq, size_t deltas);
  IoResult<void> close_postings();

  uint64_t postings_written() const { return postings_.written_bytes(); }

  RunWriter postings_;
  std::optional<positions::PositionSerializer> positions_;
  std::optional<termdict::TermDictionaryBuilder> dict_;  // none for a part
  std::vector<TermInfo>* part_infos_ = nullptr;          // a part's
  IndexRecordOption option_;
  std::optional<fieldnorm::FieldNormReader> fieldnorms_;
  float avg_fieldnorm_ = 0.0f;

  BlockEncoder encoder_;
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> docs_{};
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> freqs_{};
  size_t block_len_ = 0;
  uint32_t last_doc_in_previous_block_ = 0;
  std::vector<uint8_t> skip_;
  std::vector<uint8_t> buffer_;
  bool term_open_ = false;
  bool term_has_freqs_ = false;
  TermInfo current_;
  bool block_max_ = false;  // the open term's blocks record their best (fieldnorm id, tf)
  // Only its length-normalisation cache is used, which depends on the field's average alone:
  // built once per field, at the first full block.
  std::optional<query::Bm25Weight> bm25_;
};

class InvertedIndexSerializer {
 public:
  static std::expected<InvertedIndexSerializer, EngineError> open(const index::Segment& segment);
  // Over three composite writes; for tests and merges.
  InvertedIndexSerializer(directory::CompositeWrite terms, directory::CompositeWrite postings,
                          directory::CompositeWrite positions, schema::Schema schema);

  // Starts section (field, 0) in the three files and writes the postings header. With
  // `keys_apart` the dictionary takes no keys from the terms, the caller building them with a
  // `termdict::KeyFstBuilder` and closing with `close_with`.
  IoResult<FieldSerializer> new_field(uint32_t field, uint64_t total_num_tokens,
                                      std::optional<fieldnorm::FieldNormReader> fieldnorms,
                                      bool keys_apart = false);
  // Closes terms, postings, positions in this order; the first error ends it.
  IoResult<void> close() &&;

 private:
  directory::CompositeWrite terms_;
  directory::CompositeWrite postings_;
  directory::CompositeWrite positions_;
  schema::Schema schema_;
};

}  // namespace skarnel::postings
