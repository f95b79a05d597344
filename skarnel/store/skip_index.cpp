/*
 * Builds, writes and searches a tree of checkpoint blocks. On the building side, full blocks push
 * a summary into the layer above as they fill, and serialising closes the partly filled ones from
 * the bottom up before writing the layers top first. On the reading side, one buffer is sliced
 * into layers; a lookup descends them by byte offset, while the iterator decodes the bottom layer
 * alone.
 */
#include "skarnel/store/skip_index.h"

#include <algorithm>

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::store {

void CheckpointBlock::push(const Checkpoint& c) {
  if (!checkpoints_.empty() && !follows(c, checkpoints_.back())) {
    panic("assertion failed: checkpoint.follows(prev_checkpoint)");
  }
  checkpoints_.push_back(c);
}

Checkpoint CheckpointBlock::covering() const {
  return Checkpoint{{checkpoints_.front().doc_range.start, checkpoints_.back().doc_range.end},
                    {checkpoints_.front().byte_range.start, checkpoints_.back().byte_range.end}};
}

// The covering range counts bytes of whatever the pending entries point to, so its byte part is
// replaced by the place where this block landed in the layer's own bytes. The document range
// stays.
Checkpoint SkipIndexBuilder::Layer::flush_block() {
  const uint64_t start = bytes.size();
  pending.serialize(bytes);
  Checkpoint c = pending.covering();
  c.byte_range = {start, bytes.size()};
  pending.clear();
  return c;
}

// A full block turns into one entry of the next layer, which may fill in turn. The 8th insert
// flushes layer 0 and opens layer 1; the 64th flushes layers 0 and 1 and leaves one entry in layer
// 2.
void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  Checkpoint c = checkpoint;
  for (size_t k = 0;; ++k) {
    if (k == layers_.size()) layers_.emplace_back();
    Layer& layer = layers_[k];
    layer.pending.push(c);
    if (layer.pending.len() < kCheckpointBlockLen) return;
    c = layer.flush_block();
  }
}

IoResult<void> SkipIndexBuilder::serialize_into(Write& out) && {
  // Each closed block's summary must reach the layer above before that layer is closed. With 9
  // blocks, layer 1 already holds the entry for the first 8 and receives a second for the ninth.
  // The top layer's own summary is dropped, so closing adds no layer.
  std::optional<Checkpoint> carried;
  for (Layer& layer : layers_) {
    if (carried) layer.pending.push(*carried);
    carried.reset();
    if (!layer.pending.empty()) carried = layer.flush_block();
  }
  std::vector<uint64_t> ends;
  uint64_t end = 0;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    end += it->bytes.size();
    ends.push_back(end);
  }
  if (auto r = serialize_vint_list(ends, out); !r) return r;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (auto r = out.write_all(it->bytes); !r) return r;
  }
  return {};
}

IoResult<std::optional<Checkpoint>> CheckpointIter::next() {
  if (done_) return std::nullopt;
  if (pos_ < block_.len()) return block_.checkpoints()[pos_++];
  if (consumed_ >= layer_.len()) {
    done_ = true;
    return std::nullopt;
  }
  ByteCursor cursor = layer_.as_span().subspan(consumed_);
  const uint64_t at = consumed_;
  auto r = block_.deserialize(cursor);
  consumed_ = layer_.len() - cursor.size();
  // After a failed decode the cursor cannot be relied on to mark a block start, so the walk stops
  // for good.
  if (!r || block_.empty()) {
    done_ = true;
    return std::unexpected(IoError::invalid_data(
        r ? fmt::format("skip index: checkpoint block without checkpoints at byte {}", at)
          : fmt::format("skip index: checkpoint block at byte {} cannot be decoded: {}", at,
                        r.error().message)));
  }
  pos_ = 1;
  return block_.checkpoints()[0];
}

IoResult<SkipIndex> SkipIndex::open(SlabRef bytes) {
  ByteCursor cursor = bytes.as_span();
  auto ends = deserialize_vint_list(cursor);
  if (!ends) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("skip index: layer list cannot be read: {}", ends.error().message)));
  }
  // Layer ends count from the first byte after the list, so the list's length is added to every
  // slice.
  const uint64_t header = bytes.len() - cursor.size();
  const uint64_t body = cursor.size();
  std::vector<SlabRef> layers;
  layers.reserve(ends->size());
  uint64_t start = 0;
  for (uint64_t end : *ends) {
    if (end < start || end > body) {
      return std::unexpected(
          IoError::invalid_data(fmt::format("skip index: layer end {} outside [{}, {}]", end, start, body)));
    }
    layers.push_back(bytes.slice(header + start, header + end));
    start = end;
  }
  return SkipIndex(std::move(layers));
}

// The entry found in one layer gives the byte at which its block starts in the next; the bottom
// layer's entry is the answer.
std::optional<Checkpoint> SkipIndex::seek(DocId target) const {
  if (layers_.empty()) return Checkpoint{{0, 1}, {0, 0}};
  uint64_t pos = 0;
  std::optional<Checkpoint> found;
  CheckpointBlock block;
  for (const SlabRef& layer : layers_) {
    if (pos > layer.len()) return std::nullopt;
    ByteCursor cursor = layer.as_span().subspan(pos);
    found.reset();
    while (!found) {
      if (cursor.empty() || !block.deserialize(cursor)) return std::nullopt;
      auto cps = block.checkpoints();
      // Entries are in document order, so the first one ending after the target is the candidate.
      // Its start is not compared here.
      auto it =
          std::find_if(cps.begin(), cps.end(), [&](const Checkpoint& c) { return c.doc_range.end > target; });
      if (it != cps.end()) found = *it;
    }
    pos = found->byte_range.start;
  }
  return found;
}

CheckpointIter SkipIndex::checkpoints() const {
  return CheckpointIter(layers_.empty() ? SlabRef() : layers_.back());
}

}  // namespace skarnel::store
