// query/bitset: constant-score building blocks. `BitSetDocSet` walks the set bits of a `BitSet` as
// a doc set; `ConstScorer` turns any doc set into a scorer with one fixed score; term_docs.h
// gathers the documents of a stream of terms into a bit set.
//
// May use skarnel/query (the cursor interfaces), skarnel/common (BitSet), skarnel/postings and
// skarnel/termdict. Both types belong to one thread at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <utility>

#include "skarnel/common/bitset.h"
#include "skarnel/query/docset.h"

namespace skarnel::query {

class BitSetDocSet final : public DocSet {
 public:
  // Stands on the lowest set bit, or on TERMINATED when none is set (also for a set without words).
  static BitSetDocSet from_bitset(BitSet bits);

  DocId advance() override;
  DocId seek(DocId target) override;
  SeekProbe seek_probe(DocId target) override;
  DocId doc() const override { return doc_; }
  // The member count when made; it does not shrink while walking.
  uint32_t size_hint() const override { return static_cast<uint32_t>(bits_.len()); }
  uint64_t cost() const override { return bits_.len(); }

 private:
  explicit BitSetDocSet(BitSet bits) : bits_(std::move(bits)) {}
  // The first set bit at or after word `bucket` (with `first_word` as that word's bits).
  DocId land_in(uint32_t bucket, uint64_t first_word);

  BitSet bits_;
  uint32_t cursor_bucket_ = 0;
  uint64_t cursor_tinyset_ = 0;
  DocId doc_ = TERMINATED;
};

// Every operation is the wrapped set's; every score is the fixed one.
template <class D>
class ConstScorer final : public Scorer {
 public:
  ConstScorer(D docset, Score score) : docset_(std::move(docset)), score_(score) {}

  DocId advance() override { return docset_.advance(); }
  DocId seek(DocId target) override { return docset_.seek(target); }
  SeekProbe seek_probe(DocId target) override { return docset_.seek_probe(target); }
  size_t fill_buffer(std::span<DocId, kCollectBlockBufferLen> buffer) override {
    return docset_.fill_buffer(buffer);
  }
  DocId doc() const override { return docset_.doc(); }
  uint32_t size_hint() const override { return docset_.size_hint(); }
  uint64_t cost() const override { return docset_.cost(); }
  DocId fill_bitset_block(DocId start, std::span<uint64_t, 16> words) override {
    return docset_.fill_bitset_block(start, words);
  }
  uint32_t count(const AliveBitSet& alive) override { return docset_.count(alive); }
  uint32_t count_including_deleted() override { return docset_.count_including_deleted(); }
  Score score() override { return score_; }
  std::optional<IoError> error() const override { return docset_.error(); }

  D& docset() { return docset_; }

 private:
  D docset_;
  Score score_;
};

}  // namespace skarnel::query
