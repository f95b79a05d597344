/*
 * Walks the term streams of several inputs as one sorted sequence: an FST union finds the next
 * key, and advance copies it with its ordinals into buffers that key() and current() expose until
 * the next call.
 */
#include "skarnel/indexer/term_merger.h"

#include <algorithm>

namespace skarnel::indexer {
namespace {

fst::FstUnion make_union(std::vector<std::unique_ptr<fst::KeyStream>> streams) {
  fst::FstOpBuilder b;
  for (auto& s : streams) b.push(std::move(s));
  return b.union_();
}

}  // namespace

TermMerger::TermMerger(std::vector<std::unique_ptr<fst::KeyStream>> streams,
                       std::vector<uint32_t> segment_ords)
    : union_(make_union(std::move(streams))), segment_ords_(std::move(segment_ords)) {}

IoResult<bool> TermMerger::advance() {
  auto item = union_.next();
  if (!item) return std::unexpected(IoError::invalid_data(item.error().message()));
  if (!*item) return false;
  key_.assign((*item)->key.begin(), (*item)->key.end());
  current_.clear();
  for (const auto& o : (*item)->outputs) current_.emplace_back(o.index, o.output);
  // current() promises input order, so the pairs are sorted by input index here.
  std::stable_sort(current_.begin(), current_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

}  // namespace skarnel::indexer
