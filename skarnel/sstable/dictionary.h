// An opened sorted-string table: streams of key ranges, key to ordinal lookups, ordinal to key.
//
// Opening reads the footer and the block index, never the blocks; a stream reads one contiguous
// range of whole blocks, a lookup one block. Immutable after opening: lookups and streamers may run
// on any number of threads at once, each streamer with state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skarnel/common/file_slice.h"
#include "skarnel/common/io_error.h"
#include "skarnel/slabref/slabref.h"
#include "skarnel/sstable/index.h"
#include "skarnel/sstable/streamer.h"
#include "skarnel/sstable/value.h"

namespace skarnel::sstable {

// Where a key falls: Found(its ordinal) or Next(the ordinal of the first key after it; the largest
// u64 when it lies after the last block's key).
struct TermOrdHit {
  enum class Kind : uint8_t { Found, Next };
  Kind kind = Kind::Next;
  uint64_t ord = 0;
  static TermOrdHit found(uint64_t o) { return {Kind::Found, o}; }
  static TermOrdHit next(uint64_t o) { return {Kind::Next, o}; }
  friend bool operator==(const TermOrdHit&, const TermOrdHit&) = default;
};

struct OrdBound {
  BoundKind kind = BoundKind::Unbounded;
  uint64_t ord = 0;
  friend bool operator==(const OrdBound&, const OrdBound&) = default;
};

// The smallest key above every key that starts with `key`: its last byte below 0xFF incremented,
// what follows dropped; none when every byte is 0xFF (or the key is empty).
std::optional<std::vector<uint8_t>> key_successor(std::span<const uint8_t> key);

template <class ValueReader>
class SSTableDictionary;

// The bounds of a stream; consumed by into_stream. REQUIRES: the dictionary outlives the builder
// (not the stream).
template <class ValueReader>
class SSTableStreamerBuilder {
 public:
  explicit SSTableStreamerBuilder(const SSTableDictionary<ValueReader>& dictionary)
      : dictionary_(&dictionary) {}
  SSTableStreamerBuilder& ge(std::span<const uint8_t> key) { return set(lower_, BoundKind::Included, key); }
  SSTableStreamerBuilder& gt(std::span<const uint8_t> key) { return set(lower_, BoundKind::Excluded, key); }
  SSTableStreamerBuilder& le(std::span<const uint8_t> key) { return set(upper_, BoundKind::Included, key); }
  SSTableStreamerBuilder& lt(std::span<const uint8_t> key) { return set(upper_, BoundKind::Excluded, key); }
  // Reads the blocks that can hold the range; their read error, or a damaged index, is the error.
  IoResult<SSTableStreamer<ValueReader>> into_stream();

 private:
  SSTableStreamerBuilder& set(KeyBound& b, BoundKind kind, std::span<const uint8_t> key) {
    b = KeyBound{kind, {key.begin(), key.end()}};
    return *this;
  }
  const SSTableDictionary<ValueReader>* dictionary_;
  KeyBound lower_;
  KeyBound upper_;
};

template <class ValueReader>
class SSTableDictionary {
 public:
  // Reads the footer (fewer than 20 bytes: "failed to fill whole buffer") and the block index.
  static IoResult<SSTableDictionary> open(const FileSlice& table);
  static IoResult<SSTableDictionary> from_bytes(SlabRef table);

  uint64_t num_terms() const { return num_terms_; }
  // Length of the bytes the table was opened from.
  uint64_t num_bytes() const { return num_bytes_; }

  SSTableStreamerBuilder<ValueReader> range() const { return SSTableStreamerBuilder<ValueReader>(*this); }
  // Every key that starts with `prefix`.
  SSTableStreamerBuilder<ValueReader> prefix_range(std::span<const uint8_t> prefix) const;

  IoResult<TermOrdHit> term_ordinal_or_next(std::span<const uint8_t> key) const;
  // Key bounds to ordinal bounds; the lower bound is resolved first.
  IoResult<std::pair<OrdBound, OrdBound>> term_bounds_to_ord(const KeyBound& lower,
                                                             const KeyBound& upper) const;
  // The key of ordinal `ord` into `key`; false when the table has no such ordinal.
  IoResult<bool> ord_to_term(uint64_t ord, std::vector<uint8_t>& key) const;

 private:
  friend class SSTableStreamerBuilder<ValueReader>;
  SSTableDictionary(SSTableIndex index, FileSlice blocks, uint64_t num_bytes, uint64_t num_terms)
      : index_(std::move(index)), blocks_(std::move(blocks)), num_bytes_(num_bytes), num_terms_(num_terms) {}
  IoResult<SSTableStreamer<ValueReader>> stream(KeyBound lower, KeyBound upper) const;
  // The bytes of a block the index named, checked against the blocks slice.
  IoResult<SlabRef> read_block(const SSTableBlockAddress& address) const;

  // Set once at open.
  SSTableIndex index_;
  FileSlice blocks_;  // [0, index offset): the blocks and the end marker
  uint64_t num_bytes_;
  uint64_t num_terms_;
};

extern template class SSTableStreamerBuilder<SSTableRangeValueReader>;
extern template class SSTableStreamerBuilder<SSTableNoValueReader>;
extern template class SSTableDictionary<SSTableRangeValueReader>;
extern template class SSTableDictionary<SSTableNoValueReader>;

}  // namespace skarnel::sstable
