// indexer: what a segment writer gathers in memory before a flush, and the flush of the inverted
// index. Owns `IndexingTerm`, the term recorders in the indexing arena, `RecorderPostingsWriter`,
// `JsonPostingsWriter`, the JSON path registry and `serialize_postings`; `SegmentWriter`
// (segment_writer.h), `SegmentReader` (segment_reader.h), the built-in segment plugins
// (plugins.h), `TermMerger` (term_merger.h) and `SegmentMerger` (merger.h). May use
// skarnel/postings, skarnel/stacker, skarnel/tokenizer, skarnel/index, skarnel/fieldnorm,
// skarnel/schema, skarnel/fastfield, skarnel/columnar, skarnel/store and skarnel/space_usage.
//
// Streams in the arena, per recorder kind (D doc deltas, F frequencies, P positions + 1):
//   basic:    D*          freq: D F D F … D (the last F stays in the recorder)
//   position: D P* 0x80 D P* 0x80 … D P*
//
// Everything here belongs to one indexing thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/fieldnorm/fieldnorm.h"
#include "skarnel/index/index.h"
#include "skarnel/postings/serializer.h"
#include "skarnel/schema/schema.h"
#include "skarnel/stacker/stacker.h"
#include "skarnel/tokenizer/token.h"

namespace skarnel::indexer {

inline constexpr size_t MAX_TOKEN_LEN = 65530;
static_assert(MAX_TOKEN_LEN == tokenizer::TokenBatch::kMaxBatchedText);

// Field id (u32 big-endian) then the value bytes; reused for every value of a segment writer.
class IndexingTerm {
 public:
  IndexingTerm() : buf_(4, 0) {}
  void set_field(uint32_t field);
  void set_u64(uint64_t v);
  void set_i64(int64_t v);
  void set_f64(double v);
  void set_bool(bool v);
  void set_ip_addr(const std::array<uint8_t, 16>& a);
  void set_bytes(std::span<const uint8_t> b);
  void truncate_value(size_t n) {
    if (buf_.size() > 4 + n) buf_.resize(4 + n);
  }
  void append_bytes(std::span<const uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
  // Raw length control for token prefixes.
  void truncate_raw(size_t len) { buf_.resize(len); }
  std::span<const uint8_t> bytes() const { return buf_; }
  size_t len() const { return buf_.size(); }

 private:
  void set_be64(uint64_t v);
  std::vector<uint8_t> buf_;
};

// JSON paths with unordered ids in order of first sight.
class PathToUnorderedId {
 public:
  uint32_t get_or_allocate_unordered_id(std::string_view path);
  // Entry u: the rank of path u among all paths in byte order.
  std::vector<uint32_t> unordered_to_ordered() const;
  // The paths in byte order (index = ordered id).
  std::vector<std::string_view> sorted_paths() const;
  size_t len() const { return paths_.size(); }

 private:
  std::vector<std::unique_ptr<std::string>> paths_;
  std::unordered_map<std::string_view, uint32_t> ids_;
};

struct TermIndexingContext {
  // The flush reads the terms in the order they were made (a table put in place keeps it again).
  TermIndexingContext() { term_index.keep_insertion_order(); }
  stacker::MemoryArena arena;
  stacker::SharedArenaHashMap term_index;
  PathToUnorderedId path_to_unordered_id;
};

struct TokenPositionState {
  uint32_t token_count = 0;
  uint32_t next_base = 0;
};

struct BasicRecorder {
  stacker::ExpUnrolledLinkedList stream;
  uint32_t last_doc = 0;
};
struct TermFrequencyRecorder {
  stacker::ExpUnrolledLinkedList stream;
  uint32_t last_doc = 0;
  uint32_t doc_tf = 0;
  uint32_t docs_seen = 0;
};
struct TfAndPositionRecorder {
  stacker::ExpUnrolledLinkedList stream;
  uint32_t last_doc = 0;
  uint32_t docs_seen = 0;
};
static_assert(sizeof(BasicRecorder) == 20 && sizeof(TermFrequencyRecorder) == 28 &&
              sizeof(TfAndPositionRecorder) == 24);
// Indexing reads a recorder's stream without knowing its kind.
static_assert(offsetof(BasicRecorder, stream) == 0 && offsetof(TermFrequencyRecorder, stream) == 0 &&
              offsetof(TfAndPositionRecorder, stream) == 0);

enum class RecorderKind { Basic, TermFrequency, TfAndPosition };

using index::DocIdMapping;

// One entry of a field's sorted term list. No defaults: arrays of them are made without clearing,
// each entry written whole before it is read.
struct TermEntry {
  std::span<const uint8_t> term;  // dictionary bytes (JSON: type code and value)
  uint32_t field;
  uint32_t path;  // ordered path id (JSON fields)
  stacker::Addr recorder;
  // The term's first 8 bytes as a big-endian number, zero-padded: most comparisons of the sort end
  // on it without reading the term bytes from the arena.
  uint64_t head;
};

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;
  virtual void subscribe(uint32_t doc, uint32_t position, const IndexingTerm& term,
                         TermIndexingContext& ctx) = 0;
  virtual IoResult<void> serialize(std::span<const TermEntry> entries,
                                   std::span<const std::string_view> ordered_paths,
                                   const TermIndexingContext& ctx, postings::FieldSerializer& serializer,
                                   const DocIdMapping* mapping) = 0;
  // Indexes every token as prefix + text; leaves the term as it found it.
  virtual void index_text(uint32_t doc, tokenizer::TokenStream& tokens, IndexingTerm& term,
                          TermIndexingContext& ctx, TokenPositionState& state) = 0;
  virtual uint64_t total_num_tokens() const = 0;
  // Whether a term's dictionary key is its `TermEntry::term` as it stands.
  virtual bool keys_are_terms() const { return true; }
};

class RecorderPostingsWriter final : public PostingsWriter {
 public:
  explicit RecorderPostingsWriter(RecorderKind kind) : kind_(kind) {}
  void subscribe(uint32_t doc, uint32_t position, const IndexingTerm& term,
                 TermIndexingContext& ctx) override;
  IoResult<void> serialize(std::span<const TermEntry> entries,
                           std::span<const std::string_view> ordered_paths, const TermIndexingContext& ctx,
                           postings::FieldSerializer& serializer, const DocIdMapping* mapping) override;
  void index_text(uint32_t doc, tokenizer::TokenStream& tokens, IndexingTerm& term, TermIndexingContext& ctx,
                  TokenPositionState& state) override;
  uint64_t total_num_tokens() const override { return total_num_tokens_; }
  RecorderKind kind() const { return kind_; }
  // One term's postings (the dictionary bytes given separately).
  IoResult<void> serialize_one(std::span<const uint8_t> term, stacker::Addr recorder, RecorderKind kind,
                               const TermIndexingContext& ctx, postings::FieldSerializer& serializer,
                               const DocIdMapping* mapping);

 private:
  RecorderKind kind_;
  uint64_t total_num_tokens_ = 0;
  // A text's tokens before they go into the term table, in batches of at most `kPendingBatch`
  // (reused from text to text): each distinct term of a batch is looked up in the segment's table
  // once instead of once per occurrence.
  static constexpr size_t kPendingBatch = 4096;
  struct PendingTerm {
    uint32_t text_start;  // in batch_: the text of its first token, cut as the table keeps keys
    uint32_t text_len;
    uint32_t key_start;  // in keys_: the prefix, then the text; set by `flush_pending`
    uint32_t key_len;
    uint32_t hash;        // murmurhash2 of the key, set by `flush_pending`
    uint32_t slot;        // in batch_slots_
    stacker::Addr value;  // its recorder in the segment's table, once looked up
    // Positions: the bytes that open this document's entry ahead of the term's first position in
    // the batch (none when the term is new or had the document already).
    uint32_t lead_len;
    uint64_t lead;
  };
  struct PendingPosition {
    uint32_t position;
    uint32_t term;  // in batch_terms_, and whether the term's first in the batch (see the writer)
  };
  // The batch's own table, at most half full: small for the few distinct terms of a short text (it
  // stays in the nearest cache), doubled as a text brings more. A slot holds the text's length and
  // first 8 bytes, so most words compare there without reading their text.
  struct BatchSlot {
    uint64_t head;  // the first 8 bytes of the text, zero-padded
    uint32_t hash;  // `batch_hash` of the text
    uint16_t len;
    uint16_t term;  // 1 + its index in batch_terms_; 0 when free
  };
  static constexpr size_t kFirstBatchSlots = 1024;
  static_assert(kPendingBatch < 0xFFFF && stacker::kMaxKeyLen <= 0xFFFF);
  void add_pending(const uint8_t* text, uint32_t start, size_t len, uint32_t position);
  void grow_batch_slots();
  void flush_pending(std::span<const uint8_t> prefix, uint32_t doc, TermIndexingContext& ctx);
  tokenizer::TokenBatch batch_;
  std::vector<uint8_t> keys_;
  std::vector<PendingTerm> batch_terms_;
  std::vector<PendingPosition> batch_positions_;
  std::vector<BatchSlot> batch_slots_;
  std::vector<uint32_t> deltas_;
  std::vector<std::pair<uint32_t, uint32_t>> doc_tfs_;
  std::vector<std::array<uint32_t, 3>> doc_ranges_;
};

class JsonPostingsWriter final : public PostingsWriter {
 public:
  explicit JsonPostingsWriter(RecorderKind text_kind) : text_(text_kind), non_text_(RecorderKind::Basic) {}
  void subscribe(uint32_t doc, uint32_t position, const IndexingTerm& term,
                 TermIndexingContext& ctx) override {
    non_text_.subscribe(doc, position, term, ctx);
  }
  IoResult<void> serialize(std::span<const TermEntry> entries,
                           std::span<const std::string_view> ordered_paths, const TermIndexingContext& ctx,
                           postings::FieldSerializer& serializer, const DocIdMapping* mapping) override;
  void index_text(uint32_t doc, tokenizer::TokenStream& tokens, IndexingTerm& term, TermIndexingContext& ctx,
                  TokenPositionState& state) override {
    text_.index_text(doc, tokens, term, ctx, state);
  }
  uint64_t total_num_tokens() const override {
    return text_.total_num_tokens() + non_text_.total_num_tokens();
  }
  bool keys_are_terms() const override { return false; }  // the path comes first

 private:
  RecorderPostingsWriter text_;
  RecorderPostingsWriter non_text_;
  std::vector<uint8_t> term_buf_;
};

std::unique_ptr<PostingsWriter> posting_writer_for_field(const schema::FieldEntry& entry);

// The inverted index part of a segment writer, consumed by the flush.
struct InvertedIndexWriterState {
  std::vector<std::unique_ptr<PostingsWriter>> per_field;
  TermIndexingContext ctx;
  fieldnorm::FieldNormsWriter fieldnorms;
  uint32_t max_doc = 0;

  explicit InvertedIndexWriterState(const schema::Schema& schema);
};

// Writes field norms, then every field's terms in order, into the segment's ".fieldnorm",
// ".term", ".idx" and ".pos" files.
std::expected<void, EngineError> serialize_postings(InvertedIndexWriterState state,
                                                    const index::Segment& segment,
                                                    const DocIdMapping* mapping);

}  // namespace skarnel::indexer
