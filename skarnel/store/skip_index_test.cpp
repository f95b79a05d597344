/*
 * Checks the skip index from both ends: the builder's bytes against hand-written layouts and a
 * separate layer-by-layer construction, and the reader against those bytes and deliberately
 * damaged ones. Most tests start from a generated list of contiguous checkpoints, which is
 * serialised and opened again for lookups or a walk. The damage tests assemble index bytes by
 * hand, because the builder cannot produce them.
 */
#include "skarnel/store/skip_index.h"

#include <gtest/gtest.h>

#include "skarnel/store/store_test_util.h"

namespace skarnel::store {
namespace {

using testing::serialize_index;
using Bytes = std::vector<uint8_t>;

// Block i holds 1 to 3 documents and 100 + 7i bytes.
std::vector<Checkpoint> blocks(size_t n) {
  std::vector<Checkpoint> out;
  // The empty range at zero makes the first block start at document 0 and byte 0. The list begins
  // with documents [0, 1) in bytes [0, 100), then documents [1, 3) in bytes [100, 207).
  Checkpoint c{{0, 0}, {0, 0}};
  for (size_t i = 0; i < n; ++i) {
    c = {{c.doc_range.end, c.doc_range.end + static_cast<uint32_t>(i % 3 + 1)},
         {c.byte_range.end, c.byte_range.end + 100 + 7 * i}};
    out.push_back(c);
  }
  return out;
}

Bytes build(const std::vector<Checkpoint>& cps) {
  SkipIndexBuilder b;
  for (const auto& c : cps) b.insert(c);
  return serialize_index(std::move(b));
}

// Reference layout, layer by layer: a layer gets a layer above it when 8 or more of its entries
// came from full blocks below (the entries that closing adds create no new layer).
Bytes reference(std::vector<Checkpoint> cps) {
  std::vector<Bytes> layers;
  if (cps.empty()) return {0x80};
  // The count follows only entries promoted by full blocks. For 63 blocks it goes 63, 7 and stops
  // at two layers, although the upper one ends up with 8 entries; for 64 it goes 64, 8, 1 and
  // gives three.
  for (size_t inserted = cps.size();; inserted /= 8) {
    Bytes layer;
    std::vector<Checkpoint> above;
    for (size_t i = 0; i < cps.size(); i += 8) {
      std::span<const Checkpoint> chunk(cps.data() + i, std::min<size_t>(8, cps.size() - i));
      const uint64_t s = layer.size();
      serialize_checkpoints(chunk, layer);
      above.push_back({{chunk.front().doc_range.start, chunk.back().doc_range.end}, {s, layer.size()}});
    }
    layers.push_back(layer);
    if (inserted < 8) break;
    cps = above;
  }
  Bytes out;
  VInt::write_u64_to_vec(layers.size(), out);
  uint64_t end = 0;
  // The running end is advanced inside the call, so each written value already includes its own
  // layer.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) VInt::write_u64_to_vec(end += it->size(), out);
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
  return out;
}

// One successful step of the walk.
std::optional<Checkpoint> step(CheckpointIter& it) {
  auto r = it.next();
  EXPECT_TRUE(r) << r.error().message;
  // An error and a regular end both come back as no value; the expectation above is what makes an
  // error fail the test.
  return r ? *r : std::nullopt;
}

SkipIndex open(Bytes bytes) {
  auto r = SkipIndex::open(SlabRef::from_vector(std::move(bytes)));
  EXPECT_TRUE(r) << r.error().message;
  return std::move(*r);
}

TEST(SkipIndex, LayoutsOfFewBlocks) {
  // One layer: docs [0,1), bytes [0,100).
  EXPECT_EQ(build(blocks(1)), (Bytes{0x81, 0x85, 0x81, 0x80, 0x80, 0x81, 0xE4}));
  // 8 blocks: layer 0 is one full block of 23 bytes; layer 1 (first) is one block of one checkpoint
  // covering the 15 documents and layer 0's 23 bytes.
  Bytes eight = build(blocks(8));
  // The header takes 3 bytes: two layers, ending at 5 and 28. Layer 0 needs 23 bytes: a count, two
  // starts, 8 one-byte document lengths, 4 one-byte block lengths (100 to 121) and 4 two-byte ones
  // (128 to 149).
  ASSERT_EQ(eight.size(), 3u + 5 + 23);
  EXPECT_EQ(Bytes(eight.begin(), eight.begin() + 8), (Bytes{0x82, 0x85, 0x9C, 0x81, 0x80, 0x80, 0x8F, 0x97}));
  EXPECT_EQ(Bytes(eight.begin() + 8, eight.begin() + 11), (Bytes{0x88, 0x80, 0x80}));
}

TEST(SkipIndex, LayoutsMatchTheReference) {
  // The sizes sit on and beside powers of 8, where a block fills or a layer appears.
  for (size_t n : {0, 1, 7, 8, 9, 63, 64, 65, 512}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(build(blocks(n)), reference(blocks(n)));
  }
  EXPECT_EQ(open(build(blocks(7))).num_layers(), 1u);
  EXPECT_EQ(open(build(blocks(9))).num_layers(), 2u);
  EXPECT_EQ(open(build(blocks(64))).num_layers(), 3u);
}

TEST(SkipIndex, SeekFindsTheBlockOfEveryDocument) {
  for (size_t n : {1, 7, 8, 9, 64, 100}) {
    SCOPED_TRACE(n);
    auto cps = blocks(n);
    SkipIndex index = open(build(cps));
    for (const Checkpoint& c : cps) {
      for (DocId d = c.doc_range.start; d < c.doc_range.end; ++d) EXPECT_EQ(index.seek(d), c) << d;
    }
    // Range ends are exclusive, so the last end is the first document the store does not hold.
    EXPECT_FALSE(index.seek(cps.back().doc_range.end));
    EXPECT_FALSE(index.seek(UINT32_MAX));
  }
}

TEST(SkipIndex, EmptyIndex) {
  SkipIndex index = open({0x80});
  EXPECT_EQ(index.seek(0), (Checkpoint{{0, 1}, {0, 0}}));
  // Without layers the target is not looked at, so document 9 gets the same answer as document 0.
  EXPECT_EQ(index.seek(9), (Checkpoint{{0, 1}, {0, 0}}));
  auto it = index.checkpoints();
  EXPECT_EQ(step(it), std::nullopt);
}

TEST(SkipIndex, WalkCrossesBlocksOfALayer) {
  auto cps = blocks(5);
  Bytes layer;
  // The first block holds 3 entries and is not the layer's last, which the builder would not
  // write. The walk must therefore go by the count stored in each block and not assume 8.
  serialize_checkpoints(std::span(cps).first(3), layer);
  serialize_checkpoints(std::span(cps).subspan(3), layer);
  Bytes index{0x81};
  VInt::write_u64_to_vec(layer.size(), index);
  index.insert(index.end(), layer.begin(), layer.end());
  auto it = open(index).checkpoints();
  for (const Checkpoint& c : cps) EXPECT_EQ(step(it), c);
  EXPECT_EQ(step(it), std::nullopt);
  // Asking again after the end must keep answering the end.
  EXPECT_EQ(step(it), std::nullopt);
}

TEST(SkipIndex, DamagedLayerListIsRefused) {
  struct Case {
    Bytes bytes;
    const char* what;
  } cases[] = {
      {{}, "layer list cannot be read"},
      {{0x82, 0x85}, "layer list cannot be read"},                        // second end missing
      {{0x82, 0x85, 0x83, 1, 2, 3, 4, 5}, "layer end 3 outside [5, 5]"},  // ends decrease
      {{0x81, 0x86, 1, 2, 3, 4, 5}, "layer end 6 outside [0, 5]"},        // end past the bytes
      {{0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "cannot be read"},
  };
  for (const auto& c : cases) {
    auto r = SkipIndex::open(SlabRef::from_vector(c.bytes));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_NE(r.error().message.find(c.what), std::string::npos) << r.error().message;
  }
}

TEST(SkipIndex, DamagedBlocksEndTheWalkWithAnError) {
  struct Case {
    Bytes layer;
    const char* what;
  } cases[] = {
      {{0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "Corrupted data. Invalid VInt 32"},
      {{0x81, 0x80}, "cannot be decoded"},  // cut inside the block
      {{0x80}, "without checkpoints"},
      {{0x81, 0x80, 0x80, 0x81, 0x81, 0x80}, "without checkpoints at byte 5"},
  };
  for (const auto& c : cases) {
    Bytes index{0x81};
    VInt::write_u64_to_vec(c.layer.size(), index);
    index.insert(index.end(), c.layer.begin(), c.layer.end());
    SkipIndex si = open(index);
    auto it = si.checkpoints();
    // Entries in front of the damage are still handed out, so the loop runs until an error or the
    // end. The last case yields one good checkpoint from its first 5 bytes before it fails.
    auto r = it.next();
    while (r && *r) r = it.next();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_NE(r.error().message.find(c.what), std::string::npos) << r.error().message;
    // The error is reported once; after it the walk looks ended.
    EXPECT_EQ(step(it), std::nullopt);
    // Document 5 lies past the one good checkpoint, which covers only document 0, so the lookup
    // has to run into the damage too.
    EXPECT_FALSE(si.seek(5));
  }
}

TEST(SkipIndex, SeekThroughDamagedUpperLayerFindsNothing) {
  // The top layer sends the search to byte 200 of a 19-byte bottom layer.
  Bytes bottom;
  auto cps = blocks(8);
  serialize_checkpoints(cps, bottom);
  Bytes top;
  serialize_checkpoints(std::vector<Checkpoint>{{{0, 15}, {200, 219}}}, top);
  Bytes index{0x82};
  VInt::write_u64_to_vec(top.size(), index);
  VInt::write_u64_to_vec(top.size() + bottom.size(), index);
  index.insert(index.end(), top.begin(), top.end());
  index.insert(index.end(), bottom.begin(), bottom.end());
  // Document 3 is inside the top entry's range, so the search does descend and must be stopped by
  // the offset check on the next layer.
  EXPECT_FALSE(open(index).seek(3));
}

}  // namespace
}  // namespace skarnel::store
