// Bitsets over small non-negative integers (document ids, dictionary ordinals).
//
// Stored form (`BitSet::serialize`, `ReadOnlyBitSet::open`), little-endian:
//   offset 0  u32 max value
//   offset 4  ceil(max / 64) words, u64 each; value v is bit (v mod 64) of word v / 64
// `RankedBitmapWord` stored form: u64 bits, then u16 rank (10 bytes).
//
// `BitSet` is the mutable in-memory form with a maintained member count; thread-compatible (one
// writer at a time). `ReadOnlyBitSet` is the stored form opened over shared bytes without copying;
// immutable, shared freely. Bound checks on values passed by callers stop the program; damaged
// stored bytes are refused by `open` with an `IoError` of kind invalid data.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel {

inline constexpr size_t kBitSetHeaderLen = 4;

// ceil(max / 64): 0 words for 0, 1 for 64, 2 for 65.
constexpr uint32_t num_words_for_max(uint32_t max_value) {
  return static_cast<uint32_t>((uint64_t{max_value} + 63) / 64);
}

class ReadOnlyBitSet;

class BitSet {
 public:
  static BitSet with_max_value(uint32_t max_value);
  // Every value below max is a member.
  static BitSet with_max_value_and_full(uint32_t max_value);

  // REQUIRES: v / 64 < number of words (else stops). Counting changes only for a changed bit.
  void insert(uint32_t v);
  void remove(uint32_t v);
  // False for values beyond the words.
  bool contains(uint32_t v) const;

  uint64_t len() const { return len_; }
  uint32_t max_value() const { return max_value_; }
  std::span<const uint64_t> words() const { return words_; }

  // Word-wise AND with the words both sets have; len becomes the count of the processed words.
  void intersect_update(const ReadOnlyBitSet& other);
  // Index of the first non-zero word at or after `bucket`, or none.
  // REQUIRES: bucket <= number of words (else stops).
  std::optional<uint32_t> first_non_empty_bucket(uint32_t bucket) const;

  // Writes the stored form, then flushes; write errors pass through.
  IoResult<void> serialize(Write& out) const;

 private:
  BitSet(std::vector<uint64_t> words, uint64_t len, uint32_t max_value)
      : words_(std::move(words)), len_(len), max_value_(max_value) {}

  std::vector<uint64_t> words_;
  uint64_t len_;
  uint32_t max_value_;
};

class ReadOnlyBitSet {
 public:
  // Splits off the max value and keeps the rest, shared, as the words. Refused (invalid data):
  // fewer than 4 bytes, a word part that is not a whole number of words, or fewer words than the
  // max value needs.
  static IoResult<ReadOnlyBitSet> open(SlabRef bytes);
  // The word-wise AND of two sets. REQUIRES: equal max values and word counts (else stops).
  static ReadOnlyBitSet intersect(const ReadOnlyBitSet& a, const ReadOnlyBitSet& b);

  uint32_t max_value() const { return max_value_; }
  size_t num_words() const { return data_.len() / 8; }
  uint64_t word(size_t i) const;
  // False at or above the max value.
  bool contains(uint32_t v) const;
  // Number of members (set bits below the max value).
  uint64_t len() const;

  // Members in increasing order: `for (uint32_t v : set)`.
  class Iterator {
   public:
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    uint32_t operator*() const { return current_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class ReadOnlyBitSet;
    explicit Iterator(const ReadOnlyBitSet* set) : set_(set) { advance(); }
    void advance();

    const ReadOnlyBitSet* set_;
    size_t word_index_ = 0;
    uint64_t pending_ = 0;  // bits of the current word not yet visited
    bool loaded_ = false;
    bool done_ = false;
    uint32_t current_ = 0;
  };
  // REQUIRES: the set outlives the iterator.
  Iterator begin() const { return Iterator(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  ReadOnlyBitSet(SlabRef data, uint32_t max_value) : data_(std::move(data)), max_value_(max_value) {}

  SlabRef data_;  // whole u64 little-endian words
  uint32_t max_value_;
};

// One word of a dense block of the columnar column index with the number of set bits in the
// block's earlier words.
struct RankedBitmapWord {
  uint64_t bits = 0;
  uint16_t rank = 0;

  static constexpr size_t kStoredLen = 10;
  static RankedBitmapWord make(uint64_t bits, uint16_t rank) { return {bits, rank}; }
  std::array<uint8_t, kStoredLen> to_bytes() const;
  // Fewer than 10 bytes are invalid data; the cursor advances past the word.
  static IoResult<RankedBitmapWord> read_from(std::span<const uint8_t>& cursor);
  friend bool operator==(const RankedBitmapWord&, const RankedBitmapWord&) = default;
};

}  // namespace skarnel
