/*
 * Walks the members of a bit set in rising order, one 64-bit word at a time. cursor_tinyset_ holds
 * the bits of the current word above doc_, so a step takes its lowest bit and clears it, and
 * land_in looks for the next word that has any.
 */
#include "skarnel/query/bitset/bitset.h"

namespace skarnel::query {

BitSetDocSet BitSetDocSet::from_bitset(BitSet bits) {
  BitSetDocSet set(std::move(bits));
  const auto words = set.bits_.words();
  set.doc_ = words.empty() ? TERMINATED : set.land_in(0, words[0]);
  return set;
}

DocId BitSetDocSet::land_in(uint32_t bucket, uint64_t first_word) {
  const auto words = bits_.words();
  uint64_t w = first_word;
  while (w == 0) {
    if (++bucket >= words.size()) {
      cursor_bucket_ = static_cast<uint32_t>(words.size());
      cursor_tinyset_ = 0;
      return TERMINATED;
    }
    w = words[bucket];
  }
  cursor_bucket_ = bucket;
  // Clears the lowest set bit, the doc returned here: 1010 becomes 1000.
  cursor_tinyset_ = w & (w - 1);
  return bucket * 64 + static_cast<DocId>(std::countr_zero(w));
}

DocId BitSetDocSet::advance() {
  if (doc_ == TERMINATED) return TERMINATED;
  if (cursor_tinyset_ != 0) {
    const uint64_t w = cursor_tinyset_;
    cursor_tinyset_ = w & (w - 1);
    doc_ = cursor_bucket_ * 64 + static_cast<DocId>(std::countr_zero(w));
    return doc_;
  }
  const auto words = bits_.words();
  if (cursor_bucket_ + 1 >= words.size()) {
    doc_ = TERMINATED;
    return doc_;
  }
  doc_ = land_in(cursor_bucket_ + 1, words[cursor_bucket_ + 1]);
  return doc_;
}

DocId BitSetDocSet::seek(DocId target) {
  if (target >= bits_.max_value()) {
    doc_ = TERMINATED;
    return doc_;
  }
  const uint32_t bucket = target / 64;
  if (bucket > cursor_bucket_) {
    // Masks off the docs below the target. With members 3, 64 and 130, seek(65) clears bit 0 of
    // word 1 and lands on 130.
    const uint64_t w = bits_.words()[bucket] & (~uint64_t{0} << (target % 64));
    doc_ = land_in(bucket, w);
    return doc_;
  }
  while (doc_ < target) advance();
  return doc_;
}

SeekProbe BitSetDocSet::seek_probe(DocId target) {
  // Otherwise an exhausted set, standing on TERMINATED, would report it as found.
  if (target >= TERMINATED) return SeekProbe::not_found(target);
  if (doc_ < target) seek(target);
  return doc_ == target ? SeekProbe::make_found() : SeekProbe::not_found(doc_);
}

}  // namespace skarnel::query
