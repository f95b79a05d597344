/*
 * Supplies the fallback cursor operations, built on doc() and advance(), which a doc set inherits
 * unless it has a faster way, together with the AllScorer overrides and the default collection
 * loops. AllScorer replaces the stepping with arithmetic, as its documents are simply the ids
 * below max_doc_. Counting and collecting start at the current document and use the cursor up, so
 * a scorer serves one such pass. TERMINATED is larger than any real id, which lets the loops
 * compare ids without a separate end check.
 */
#include "skarnel/query/docset.h"

#include <algorithm>

namespace skarnel::query {

DocId DocSet::seek(DocId target) {
  DocId d = doc();
  while (d < target) d = advance();
  return d;
}

SeekProbe DocSet::seek_probe(DocId target) {
  // TERMINATED is not a document: without this check an exhausted set, whose doc() equals it,
  // would report a match.
  if (target > TERMINATED - 1) return SeekProbe::not_found(target);
  DocId d = doc();
  if (d < target) d = seek(target);
  return d == target ? SeekProbe::make_found() : SeekProbe::not_found(d);
}

size_t DocSet::fill_buffer(std::span<DocId, kCollectBlockBufferLen> buffer) {
  if (doc() == TERMINATED) return 0;
  for (size_t i = 0; i < kCollectBlockBufferLen; ++i) {
    buffer[i] = doc();
    // Leaves the cursor on the first document not yet written. Exactly 64 remaining documents
    // return 64, and the next call returns 0.
    if (advance() == TERMINATED) return i + 1;
  }
  return kCollectBlockBufferLen;
}

DocId DocSet::fill_bitset_block(DocId start, std::span<uint64_t, 16> words) {
  seek(start);
  for (;;) {
    const DocId d = doc();
    if (d >= start + kBitsetWindow) return d;
    const DocId rel = d - start;
    // Bits are relative to start and are ORed in, so the caller clears the words. With start 1000,
    // document 1130 has rel 130 and sets bit 2 of word 2.
    words[rel / 64] |= uint64_t{1} << (rel % 64);
    if (advance() == TERMINATED) return TERMINATED;
  }
}

uint32_t DocSet::count(const AliveBitSet& alive) {
  uint32_t n = 0;
  for (DocId d = doc(); d != TERMINATED; d = advance()) n += alive.is_alive(d) ? 1 : 0;
  return n;
}

uint32_t DocSet::count_including_deleted() {
  if (doc() == TERMINATED) return 0;
  uint32_t n = 1;
  while (advance() != TERMINATED) ++n;
  return n;
}

DocId AllScorer::advance() {
  if (doc_ == TERMINATED) return TERMINATED;
  doc_ = doc_ + 1 < max_doc_ ? doc_ + 1 : TERMINATED;
  return doc_;
}

DocId AllScorer::seek(DocId target) {
  // Jumps without looking at the current position, so it relies on the caller keeping target at or
  // above doc().
  doc_ = target < max_doc_ ? target : TERMINATED;
  return doc_;
}

size_t AllScorer::fill_buffer(std::span<DocId, kCollectBlockBufferLen> buffer) {
  if (doc_ == TERMINATED) return 0;
  size_t n = 0;
  while (n < kCollectBlockBufferLen && doc_ != TERMINATED) {
    buffer[n++] = doc_;
    advance();
  }
  return n;
}

DocId AllScorer::fill_bitset_block(DocId start, std::span<uint64_t, 16> words) {
  seek(start);
  if (doc_ == TERMINATED) return TERMINATED;
  // With start 1024 and max_doc_ 1500 this sets bits 0 to 475 and ends the scorer; with max_doc_
  // 3000 it stops on document 2048.
  const DocId end = std::min<DocId>(start + kBitsetWindow, max_doc_);
  for (DocId d = doc_; d < end; ++d) words[(d - start) / 64] |= uint64_t{1} << ((d - start) % 64);
  doc_ = end < max_doc_ ? end : TERMINATED;
  return doc_;
}

uint32_t AllScorer::count(const AliveBitSet& alive) {
  uint32_t n = 0;
  if (doc_ != TERMINATED) {
    for (DocId d = doc_; d < max_doc_; ++d) n += alive.is_alive(d) ? 1 : 0;
  }
  doc_ = TERMINATED;
  return n;
}

uint32_t AllScorer::count_including_deleted() {
  const uint32_t n = doc_ == TERMINATED ? 0 : max_doc_ - doc_;
  doc_ = TERMINATED;
  return n;
}

SeekProbe default_scorer_at(Scorer& scorer, DocId target) {
  const DocId d = scorer.doc();
  if (d == target) return SeekProbe::make_found();
  // Answers from the current position, because seeking requires a target that is not behind the
  // scorer.
  if (d > target) return SeekProbe::not_found(d);
  return scorer.seek_probe(target);
}

uint32_t default_count(Scorer& scorer, const AliveBitSet* alive) {
  return alive ? scorer.count(*alive) : scorer.count_including_deleted();
}

void default_for_each(Scorer& scorer, const std::function<void(DocId, Score)>& callback) {
  for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) callback(d, scorer.score());
}

void default_for_each_no_score(Scorer& scorer, const std::function<void(std::span<const DocId>)>& callback) {
  std::array<DocId, kCollectBlockBufferLen> buffer;
  for (;;) {
    const size_t n = scorer.fill_buffer(buffer);
    callback(std::span<const DocId>(buffer.data(), n));
    if (n < kCollectBlockBufferLen) return;
  }
}

void default_for_each_pruning(Score threshold, Scorer& scorer,
                              const std::function<Score(DocId, Score)>& callback) {
  for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) {
    const Score s = scorer.score();
    // Only callbacks are saved here: each document is still visited and scored. A raised threshold
    // applies from the next document on.
    if (s > threshold) threshold = callback(d, s);
  }
}

}  // namespace skarnel::query
