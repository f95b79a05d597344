/*
 * Finds the best-scoring documents of a set of term scorers without scoring each one. A document
 * is handed to the callback, and the score the callback returns becomes the threshold for the work
 * that follows, so pruning gets sharper as good hits come in. The union keeps its entries sorted
 * by current document and picks a pivot from the terms' score bounds; the intersection lets the
 * scorer with the smallest size hint propose candidates, window by window. The loops themselves do
 * not report read failures: the two public wrappers look for them before and after the run.
 */
#include "skarnel/query/block_wand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace skarnel::query {
namespace {

using postings::TermScorer;

// A non-owning view of one scorer, with its whole-list score bound read once. The vector holding
// the scorers must not be resized or reordered while entries exist.
struct Entry {
  TermScorer* scorer;
  Score max_score;
};

// Moves the entry at i towards the end while the next entry stands on a smaller doc.
void restore_order(std::vector<Entry>& entries, size_t i) {
  // Assumes that entry i is the only one out of place. Equal documents are not swapped, so the
  // walk stops at the first entry that is not smaller.
  while (i + 1 < entries.size() && entries[i + 1].scorer->doc() < entries[i].scorer->doc()) {
    std::swap(entries[i], entries[i + 1]);
    ++i;
  }
}

void sort_entries(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.scorer->doc() < b.scorer->doc(); });
}

// Constant-time removal that puts the last entry into slot i and so breaks the order by document;
// the caller has to restore it.
void remove_at(std::vector<Entry>& entries, size_t i) {
  entries[i] = entries.back();
  entries.pop_back();
}

// Whether the skip data holds no further documents: every full block passed, no tail left.
bool no_docs_left(TermScorer& s) {
  const auto& info = s.postings().block_cursor().skip_reader().block_info();
  return !info.packed && info.num_docs == 0;
}

// Answers the first error in the vector's current order, which for the intersection is the order
// after sorting by size hint.
std::expected<void, EngineError> first_read_error(const std::vector<TermScorer>& scorers) {
  for (const auto& s : scorers) {
    if (auto e = read_error(s); !e) return e;
  }
  return {};
}

}  // namespace

void block_wand_single_scorer(TermScorer& s, Score threshold, const PruningCallback& callback) {
  DocId target = s.doc();
  for (;;) {
    // Blocks that cannot beat the threshold are passed by the skip reader alone.
    while (threshold >= s.block_max_score()) {
      // A block whose last document is TERMINATED is the final one, so there is nothing left to
      // skip to.
      const DocId last = s.last_doc_in_block();
      if (last == TERMINATED) return;
      target = last + 1;
      s.shallow_seek(target);
    }
    // Taken before the documents are walked, because it marks where the block bound just tested
    // stops being valid.
    const DocId last = s.last_doc_in_block();
    // The cursor may still stand in a block passed above; every doc there is below the target.
    DocId d = s.seek(target);
    while (d <= last) {
      // In the final block last is TERMINATED, so the loop condition alone would not stop here.
      if (d == TERMINATED) return;
      const Score score = s.score();
      if (score > threshold) threshold = callback(d, score);
      d = s.advance();
    }
    if (d == TERMINATED || last == TERMINATED) return;
    target = last + 1;
    s.shallow_seek(target);
  }
}

namespace {

// Needs entries sorted by document. Each round either moves one scorer forward or scores the pivot
// document.
void run_union(std::vector<Entry>& entries, Score threshold, const PruningCallback& callback) {
  for (;;) {
    // The pivot: the first entry at which the sum of upper bounds beats the threshold.
    Score bound = 0.0f;
    size_t pivot = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
      bound += entries[i].max_score;
      // With bounds 1, 2, 3 and a threshold of 2.5, the sums run 1, then 3, so the pivot is entry
      // 1. Documents before its position can hold only entry 0's term, worth at most 1, and are
      // passed over.
      if (bound > threshold) {
        pivot = i;
        break;
      }
    }
    // Even all remaining terms together cannot beat the threshold.
    if (pivot == entries.size()) return;
    const DocId pivot_doc = entries[pivot].scorer->doc();
    if (pivot_doc == TERMINATED) return;
    // Further entries on the same document add to its score, so they must count in the block bound
    // and in the sum.
    size_t pivot_len = pivot + 1;
    while (pivot_len < entries.size() && entries[pivot_len].scorer->doc() == pivot_doc) ++pivot_len;

    // Second, tighter test: the bounds of just the blocks that cover the pivot document, found
    // through the skip data.
    Score block_bound = 0.0f;
    for (size_t i = 0; i < pivot_len; ++i) {
      entries[i].scorer->shallow_seek(pivot_doc);
      block_bound += entries[i].scorer->block_max_score();
    }

    if (threshold >= block_bound) {
      // Advance the scorer with the largest bound (the later one on ties) past the blocks.
      size_t pick = pivot_len - 1;
      for (size_t i = pivot_len - 1; i-- > 0;) {
        if (entries[i].max_score > entries[pick].max_score) pick = i;
      }
      // The block bound holds up to the nearest block end, and only until another term joins in.
      // With block ends 127 and 300 the target is 128, but if the next entry stands on 90 it is
      // 90. The target lies beyond the pivot document, so the picked scorer makes progress.
      DocId target = TERMINATED;
      for (size_t i = 0; i < pivot_len; ++i)
        target = std::min(target, entries[i].scorer->last_doc_in_block());
      if (target != TERMINATED) target += 1;
      for (size_t i = pivot_len; i < entries.size(); ++i) target = std::min(target, entries[i].scorer->doc());
      entries[pick].scorer->seek(target);
      restore_order(entries, pick);
      continue;
    }

    bool realigned = false;
    // Brings the entries before the pivot up to its document. One that misses lands further on,
    // which changes the order, so the pivot has to be chosen again.
    for (size_t i = pivot; i-- > 0;) {
      const DocId d = entries[i].scorer->seek(pivot_doc);
      if (d != pivot_doc) {
        // The former last entry now sits in slot i, and the call below moves it back to its place.
        if (d == TERMINATED) remove_at(entries, i);
        if (i < entries.size()) restore_order(entries, i);
        realigned = true;
        break;
      }
    }
    if (realigned) continue;

    Score sum = 0.0f;
    // The first pivot_len entries all stand on the pivot document here and the others are beyond
    // it, so the sum is the full score.
    for (size_t i = 0; i < pivot_len; ++i) sum += entries[i].scorer->score();
    if (sum > threshold) threshold = callback(pivot_doc, sum);

    for (size_t i = 0; i < pivot_len; ++i) entries[i].scorer->advance();
    for (size_t i = 0; i < entries.size();) {
      if (entries[i].scorer->doc() == TERMINATED) {
        // The index stays put because the entry moved into this slot has not been checked yet. The
        // order is rebuilt by the sort after the loop.
        remove_at(entries, i);
      } else {
        ++i;
      }
    }
    if (entries.empty()) return;
    sort_entries(entries);
  }
}

// Works through windows [start, end) in which each term stays inside a single block, so one sum of
// block maxima bounds the whole window.
void run_intersection(std::vector<TermScorer>& scorers, Score threshold, const PruningCallback& callback) {
  if (scorers.size() < 2) {
    std::fputs("assertion failed: scorers.len() >= 2\n", stderr);
    std::abort();
  }
  std::stable_sort(scorers.begin(), scorers.end(),
                   [](const TermScorer& a, const TermScorer& b) { return a.size_hint() < b.size_hint(); });
  TermScorer& lead = scorers[0];
  const size_t others = scorers.size() - 1;
  Score total = 0.0f;
  for (size_t k = 1; k <= others; ++k) total += scorers[k].max_score();
  total = lead.max_score() + total;
  // No document can score above the sum of the list bounds.
  if (threshold >= total) return;

  std::vector<Score> block_max(scorers.size(), 0.0f);
  std::vector<Score> after(scorers.size(), 0.0f);
  struct Candidate {
    DocId doc;
    Score score;
  };
  std::vector<Candidate> candidates;
  DocId start = lead.doc();
  while (start < TERMINATED) {
    lead.shallow_seek(start);
    const Score lead_max = lead.block_max_score();
    DocId end = lead.last_doc_in_block();
    Score others_max = 0.0f;
    for (size_t k = 1; k <= others; ++k) {
      TermScorer& s = scorers[k];
      s.shallow_seek(start);
      if (no_docs_left(s)) return;
      block_max[k] = s.block_max_score();
      others_max += block_max[k];
      // The window stops at the nearest block end: with last documents 127 and 90, end becomes 91
      // after the increment below.
      end = std::min(end, s.last_doc_in_block());
    }
    end += 1;
    if (threshold >= lead_max + others_max) {
      start = end;
      continue;
    }

    candidates.clear();
    // The lead may already stand past start, since the previous window's loop stops on the first
    // document outside it.
    for (DocId d = lead.seek(std::max(start, lead.doc())); d < end && d != TERMINATED; d = lead.advance()) {
      const Score score = lead.score();
      // With a threshold of 5 and others_max 3, the lead's own score must exceed 2 for the
      // document to stand a chance.
      if (score > threshold - others_max) candidates.push_back({d, score});
    }
    if (!candidates.empty()) {
      after[others] = 0.0f;
      // What the scorers after k can still add. For block maxima 1, 2, 3 of scorers 1 to 3,
      // after[3] is 0, after[2] is 3 and after[1] is 5.
      for (size_t k = others; k-- > 1;) after[k] = after[k + 1] + block_max[k + 1];
      for (const Candidate& c : candidates) {
        Score running = c.score;
        bool kept = true;
        for (size_t k = 1; k <= others && kept; ++k) {
          TermScorer& s = scorers[k];
          DocId d = s.doc();
          // The scorer has already passed the candidate, so its term is not in that document.
          if (d > c.doc) {
            kept = false;
            break;
          }
          if (d < c.doc) d = s.seek(c.doc);
          if (d != c.doc) {
            kept = false;
            break;
          }
          running += s.score();
          // Gives up as soon as the remaining block maxima cannot lift the sum above the
          // threshold, which may have changed since the candidates were gathered.
          if (!(running + after[k] > threshold)) kept = false;
        }
        if (kept && running > threshold) {
          threshold = callback(c.doc, running);
          if (threshold >= total) return;
        }
      }
    }
    start = end;
  }
}

}  // namespace

std::expected<void, EngineError> block_wand_union(std::vector<TermScorer> scorers, Score threshold,
                                                  const PruningCallback& callback) {
  // The scorers stay in `scorers` (entries point at them), so their errors are still there at the end.
  if (auto e = first_read_error(scorers); !e) return e;
  // Comes after the error check, because an error held by a scorer dropped here could no longer be
  // found.
  postings::retain_live_term_scorers(scorers);
  if (scorers.size() == 1) block_wand_single_scorer(scorers[0], threshold, callback);
  if (scorers.size() <= 1) return first_read_error(scorers);
  std::vector<Entry> entries;
  entries.reserve(scorers.size());
  for (auto& s : scorers) entries.push_back({&s, s.max_score()});
  sort_entries(entries);
  run_union(entries, threshold, callback);
  return first_read_error(scorers);
}

std::expected<void, EngineError> block_wand_intersection(std::vector<TermScorer> scorers, Score threshold,
                                                         const PruningCallback& callback) {
  if (auto e = first_read_error(scorers); !e) return e;
  run_intersection(scorers, threshold, callback);
  return first_read_error(scorers);
}

}  // namespace skarnel::query
