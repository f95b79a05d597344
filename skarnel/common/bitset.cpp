/*
 * Holds sets of small integers as bits in 64-bit words, in a mutable form that updates its count
 * with each change and a read-only form that decodes words from shared bytes on demand. Opening
 * checks the lengths once, so that later membership tests and counts can index words without
 * checking again. Stored words pass through one pair of little-endian helpers, which keeps the
 * bytes the same on every host.
 */
#include "skarnel/common/bitset.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "skarnel/common/panic.h"
#include "skarnel/common/popcount.h"

namespace skarnel {
namespace {

// Copies instead of casting the pointer, since stored words follow a 4-byte header and need not be
// 8-byte aligned.
uint64_t load_u64_le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

void store_u64_le(uint64_t v, uint8_t* p) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace

BitSet BitSet::with_max_value(uint32_t max_value) {
  return BitSet(std::vector<uint64_t>(num_words_for_max(max_value), 0), 0, max_value);
}

BitSet BitSet::with_max_value_and_full(uint32_t max_value) {
  std::vector<uint64_t> words(num_words_for_max(max_value), ~uint64_t{0});
  // Clears the bits from max upwards so that the count equals max. For max 70 there are 2 words,
  // 70 % 64 is 6 and the last word becomes 2^6 - 1 = 63. A multiple of 64 has nothing to clear,
  // and for 0 there is no last word to touch.
  if (max_value % 64 != 0) words.back() = (uint64_t{1} << (max_value % 64)) - 1;
  return BitSet(std::move(words), max_value, max_value);
}

void BitSet::insert(uint32_t v) {
  if (v / 64 >= words_.size()) panic(fmt::format("bitset insert of {} beyond max value {}", v, max_value_));
  uint64_t& w = words_[v / 64];
  uint64_t bit = uint64_t{1} << (v % 64);
  // Counts only a bit that was clear, so a repeated insert adds nothing. Must run before the bit
  // is set.
  len_ += (w & bit) == 0;
  w |= bit;
}

void BitSet::remove(uint32_t v) {
  if (v / 64 >= words_.size()) panic(fmt::format("bitset remove of {} beyond max value {}", v, max_value_));
  uint64_t& w = words_[v / 64];
  uint64_t bit = uint64_t{1} << (v % 64);
  len_ -= (w & bit) != 0;
  w &= ~bit;
}

// The size test comes first and keeps the index inside the words.
bool BitSet::contains(uint32_t v) const { return v / 64 < words_.size() && (words_[v / 64] >> (v % 64)) & 1; }

void BitSet::intersect_update(const ReadOnlyBitSet& other) {
  size_t n = std::min(words_.size(), other.num_words());
  for (size_t i = 0; i < n; ++i) words_[i] &= other.word(i);
  len_ = popcount_words(words_.data(), n);
}

std::optional<uint32_t> BitSet::first_non_empty_bucket(uint32_t bucket) const {
  // A bucket equal to the word count is allowed and finds nothing, so a scan can go on from the
  // last hit plus one.
  if (bucket > words_.size()) {
    panic(fmt::format("bitset bucket {} beyond the {} words", bucket, words_.size()));
  }
  for (size_t i = bucket; i < words_.size(); ++i) {
    if (words_[i] != 0) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

IoResult<void> BitSet::serialize(Write& out) const {
  std::vector<uint8_t> buf(kBitSetHeaderLen + 8 * words_.size());
  uint32_t max = max_value_;
  for (int i = 0; i < 4; ++i) buf[i] = static_cast<uint8_t>(max >> (8 * i));
  for (size_t i = 0; i < words_.size(); ++i) store_u64_le(words_[i], buf.data() + kBitSetHeaderLen + 8 * i);
  if (auto r = out.write_all(buf); !r) return r;
  return out.flush();
}

IoResult<ReadOnlyBitSet> ReadOnlyBitSet::open(SlabRef bytes) {
  if (bytes.len() < kBitSetHeaderLen) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("bitset: {} bytes, fewer than its 4-byte max value", bytes.len())));
  }
  auto [head, words] = bytes.split(kBitSetHeaderLen);
  uint32_t max =
      uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 | uint32_t{head[3]} << 24;
  if (words.len() % 8 != 0) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("bitset: word part of {} bytes is not a whole number of 8-byte words", words.len())));
  }
  // Surplus words are accepted. Max 65 needs 2 words, so 16 bytes or more pass and 8 are refused.
  if (words.len() / 8 < num_words_for_max(max)) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("bitset: max value {} needs {} words, the data holds {}", max,
                                          num_words_for_max(max), words.len() / 8)));
  }
  return ReadOnlyBitSet(std::move(words), max);
}

ReadOnlyBitSet ReadOnlyBitSet::intersect(const ReadOnlyBitSet& a, const ReadOnlyBitSet& b) {
  if (a.max_value_ != b.max_value_) {
    panic(fmt::format("assertion `left == right` failed: max values {} and {}", a.max_value_, b.max_value_));
  }
  // Equal max values do not imply equal lengths, because open accepts surplus words; the loop
  // below reads word i of both sets.
  if (a.data_.len() != b.data_.len()) {
    panic(fmt::format("assertion `left == right` failed: data lengths {} and {}", a.data_.len(),
                      b.data_.len()));
  }
  std::vector<uint8_t> out(a.data_.len());
  for (size_t i = 0; i < a.num_words(); ++i) store_u64_le(a.word(i) & b.word(i), out.data() + 8 * i);
  return ReadOnlyBitSet(SlabRef::from_vector(std::move(out)), a.max_value_);
}

uint64_t ReadOnlyBitSet::word(size_t i) const { return load_u64_le(data_.data() + 8 * i); }

bool ReadOnlyBitSet::contains(uint32_t v) const {
  // open() guarantees the words cover every value below the max.
  return v < max_value_ && (word(v / 64) >> (v % 64)) & 1;
}

uint64_t ReadOnlyBitSet::len() const {
  uint32_t full = max_value_ / 64;
  uint64_t count = 0;
  for (uint32_t i = 0; i < full; ++i) count += popcount_word(word(i));
  // Masks off bits at or above max: for max 70, word 1 is ANDed with 63. With a multiple of 64 the
  // step is skipped, as word(full) may lie past the data.
  if (max_value_ % 64 != 0) count += popcount_word(word(full) & ((uint64_t{1} << (max_value_ % 64)) - 1));
  return count;
}

void ReadOnlyBitSet::Iterator::advance() {
  if (done_) return;
  // Each pass either yields the lowest pending bit or loads the next word, so one call can cross a
  // run of zero words.
  while (true) {
    if (loaded_ && pending_ != 0) {
      uint64_t v = uint64_t{word_index_} * 64 + static_cast<uint64_t>(std::countr_zero(pending_));
      // Clears the lowest set bit, the one just turned into v: binary 1100 becomes 1000.
      pending_ &= pending_ - 1;
      // Values only rise, so the first one at or above max ends the iteration.
      if (v >= set_->max_value_) break;
      current_ = static_cast<uint32_t>(v);
      return;
    }
    // Before the first load the index must stay at 0, or word 0 would be skipped.
    if (loaded_) ++word_index_;
    if (word_index_ >= set_->num_words()) break;
    pending_ = set_->word(word_index_);
    loaded_ = true;
  }
  done_ = true;
}

std::array<uint8_t, RankedBitmapWord::kStoredLen> RankedBitmapWord::to_bytes() const {
  std::array<uint8_t, kStoredLen> out;
  store_u64_le(bits, out.data());
  out[8] = static_cast<uint8_t>(rank);
  out[9] = static_cast<uint8_t>(rank >> 8);
  return out;
}

IoResult<RankedBitmapWord> RankedBitmapWord::read_from(std::span<const uint8_t>& cursor) {
  if (cursor.size() < kStoredLen) {
    auto err = IoError::invalid_data(fmt::format("ranked bitmap word: {} bytes, 10 needed", cursor.size()));
    // Uses up the short rest as well, so the cursor is empty after a failure.
    cursor = cursor.subspan(cursor.size());
    return std::unexpected(std::move(err));
  }
  RankedBitmapWord w{load_u64_le(cursor.data()), static_cast<uint16_t>(cursor[8] | cursor[9] << 8)};
  cursor = cursor.subspan(kStoredLen);
  return w;
}

}  // namespace skarnel
