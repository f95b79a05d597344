/*
 * Exercises reading a store back, from single lookups and the block cache to iteration, stacking
 * and damaged input. Stores come from two sources: some are written through the real writer into a
 * RAM directory, others are assembled by hand from a block area, index bytes and a footer, which
 * lets a test put damage in one chosen place. The opened reader is then driven through lookups,
 * raw iteration or stacking, and results are compared with regenerated documents or with an exact
 * error kind and text. Decompression and the block layout are also tested directly, without a
 * store around them.
 */
#include "skarnel/store/store_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "skarnel/store/store_test_util.h"

namespace skarnel::store {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;

// Three documents per block: a store of `n` documents in blocks of 3 (None keeps sizes exact).
StoreReader small_store(const directory::ManagedDirectory& dir, uint32_t n, size_t cache,
                        Compressor c = Compressor::None) {
  std::vector<Bytes> documents(n, Bytes(10, 'd'));
  // The writer counts 10 bytes plus 8 of overhead per document, so two documents make 36 and three
  // make 54, the first total above the limit of 53. The lookups below rely on this: document d
  // lies in block d / 3.
  write_store(dir, "s.store", documents, {c, 3 * 18 - 1, false});
  return open_store(dir, "s.store", cache);
}

TEST(StoreReader, CacheCountsHitsAndMisses) {
  auto dir = ram_dir();
  StoreReader none = small_store(dir, 9, 0);
  ASSERT_EQ(all_checkpoints(none).size(), 3u);
  // All three lookups fall in block 0, yet each is a miss, because without a cache the block is
  // read again every time.
  for (DocId d : {0, 1, 1}) ASSERT_TRUE(none.get_document_bytes(d));
  EXPECT_EQ(none.cache_misses(), 3u);
  EXPECT_EQ(none.cache_hits(), 0u);

  StoreReader one = open_store(dir, "s.store", 1);
  for (DocId d : {0, 1}) ASSERT_TRUE(one.get_document_bytes(d));
  EXPECT_EQ(one.cache_misses(), 1u);
  EXPECT_EQ(one.cache_hits(), 1u);

  // Least recently used goes first: blocks 0, 1, 0, 2 leave 0 and 2.
  StoreReader two = open_store(dir, "s.store", 2);
  for (DocId d : {0, 3, 0, 6}) ASSERT_TRUE(two.get_document_bytes(d));
  EXPECT_EQ(two.cache_len(), 2u);
  const uint64_t misses = two.cache_misses();
  // Document 1 shares block 0 with document 0, which the second access kept recent, so the miss
  // count stays put. Document 4 lies in block 1, the one evicted when block 2 came in.
  ASSERT_TRUE(two.get_document_bytes(1));
  EXPECT_EQ(two.cache_misses(), misses);
  ASSERT_TRUE(two.get_document_bytes(4));
  EXPECT_EQ(two.cache_misses(), misses + 1);
}

TEST(StoreReader, LookupPastTheEnd) {
  auto dir = ram_dir();
  // Seventeen documents make five full blocks and a last one of two, written only when the writer
  // closes. Document 16 is the final one, so 17 is the first id without a block.
  StoreReader r = small_store(dir, 17, 2);
  EXPECT_TRUE(r.get_document_bytes(16));
  auto e = r.get_document_bytes(17);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, EngineError::Kind::InvalidArgument);
  EXPECT_EQ(e.error().message, "Failed to lookup Doc #17.");
}

TEST(StoreReader, SpaceUsageAndCompressor) {
  auto dir = ram_dir();
  StoreReader r = small_store(dir, 9, 0, Compressor::Lz4);
  EXPECT_EQ(r.decompressor(), Compressor::Lz4);
  const auto body = body_bytes(dir, "s.store");
  EXPECT_EQ(r.space_usage().block_area_bytes + r.space_usage().skip_index_bytes + kDocStoreFooterSize,
            body.size());
  // Blocks lie back to back from byte 0, so the end of the last checkpoint is also the size of the
  // block area.
  EXPECT_EQ(r.space_usage().block_area_bytes, all_checkpoints(r).back().byte_range.end);
}

TEST(StoreReader, DamagedDocumentIsADeserializeError) {
  auto dir = ram_dir();
  write_store(dir, "x.store", {{0x81}, {0x80}});  // one entry announced, none there; no entries
  StoreReader r = open_store(dir, "x.store");
  auto bad = r.get_document(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, EngineError::Kind::DeserializeError);
  auto empty = r.get_document(1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len(), 0u);
}

// Four threads compete for two cache slots over more than 20 blocks, so eviction and insertion
// keep interleaving. Mismatches go to an atomic counter that is checked once the threads are done.
TEST(StoreReader, ConcurrentReadersShareOneSmallCache) {
  auto dir = ram_dir();
  const auto documents = docs(400);
  write_store(dir, "c.store", documents, {Compressor::Lz4, 1000, false});
  StoreReader r = open_store(dir, "c.store", 2);
  ASSERT_GT(all_checkpoints(r).size(), 20u);
  std::vector<std::jthread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 2000; ++i) {
        // 7919 leaves 319 modulo 400, which shares no factor with 400, so each thread visits all
        // 400 documents five times in a scattered order (thread 0 starts 0, 319, 238). The t term
        // gives each thread another starting point.
        const DocId d = (i * 7919 + t * 104729) % documents.size();
        auto got = r.get_document_bytes(d);
        if (!got || to_vec(*got) != documents[d]) ++wrong;
      }
    });
  }
  // Destroying a jthread joins it, so this must come before the counters are read.
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
  // Each of the 4 * 2000 lookups counts as exactly one hit or one miss, also when two threads miss
  // on the same block together.
  EXPECT_EQ(r.cache_hits() + r.cache_misses(), 8000u);
  EXPECT_LE(r.cache_len(), 2u);
}

// A three-block Lz4 store whose middle block's stored form is `cut` bytes short.
Bytes store_with_cut_block(size_t cut) {
  Bytes area;
  SkipIndexBuilder b;
  for (uint32_t k = 0; k < 3; ++k) {
    Bytes block;
    for (uint32_t i = 0; i < 2; ++i) {
      auto d = doc_bytes(100 + 2 * k + i);
      block.insert(block.end(), d.begin(), d.end());
    }
    // The block ends with the offsets of its two documents and their count. The second offset is
    // the length of the first document: for k = 0, document 100 has 100 bytes, so the words are 0,
    // 100 and 2.
    const uint32_t second = static_cast<uint32_t>(doc_bytes(100 + 2 * k).size());
    for (uint32_t v : {0u, second, 2u}) {
      uint8_t x[4];
      std::memcpy(x, &v, 4);
      block.insert(block.end(), x, x + 4);
    }
    Bytes stored;
    EXPECT_TRUE(compress_block(Compressor::Lz4, block, stored));
    // The cut comes before the block is added to the area, so the checkpoint below describes the
    // shortened range and the third block follows without a gap. Only decompression can notice the
    // damage.
    if (k == 1) stored.resize(stored.size() - cut);
    const uint64_t start = area.size();
    area.insert(area.end(), stored.begin(), stored.end());
    b.insert({{2 * k, 2 * k + 2}, {start, area.size()}});
  }
  return assemble(area, serialize_index(std::move(b)), Compressor::Lz4);
}

TEST(StoreReader, CutLz4BlockFailsOnlyItsDocuments) {
  auto r = open_bytes(store_with_cut_block(3));
  ASSERT_TRUE(r);
  for (DocId d : {0, 1, 4, 5}) EXPECT_EQ(to_vec(*r->get_document_bytes(d)), doc_bytes(100 + d)) << d;
  for (DocId d : {2, 3}) {
    auto e = r->get_document_bytes(d);
    ASSERT_FALSE(e);
    ASSERT_EQ(e.error().kind, EngineError::Kind::IoError);
    EXPECT_EQ(e.error().io->kind, IoErrorKind::InvalidData);
  }
  // A failed block still uses up its two document ids, so iteration stays aligned with d and
  // resumes with document 4.
  auto it = r->iter_raw();
  for (DocId d = 0; d < 6; ++d) {
    auto x = it.next();
    ASSERT_TRUE(x);
    if (d == 2 || d == 3) {
      ASSERT_FALSE(*x);
      EXPECT_EQ(x->error().io->kind, IoErrorKind::InvalidData);
      EXPECT_EQ(x->error().io->message, "error when reading block in doc store");
    } else {
      ASSERT_TRUE(*x);
      EXPECT_EQ(to_vec(**x), doc_bytes(100 + d));
    }
  }
  EXPECT_FALSE(it.next());
}

TEST(Decompress, DamagedLz4Forms) {
  Bytes block(1000, 'z');
  Bytes good;
  ASSERT_TRUE(compress_block(Compressor::Lz4, block, good));
  // Replaces only the leading four-byte length in a copy of the good form; the compressed stream
  // behind it stays intact.
  auto with_len = [&](uint32_t len) {
    Bytes b = good;
    std::memcpy(b.data(), &len, 4);
    return b;
  };
  // The stream really holds 1000 bytes: announcing 1001 leaves one byte unfilled, announcing 999
  // leaves no room for the last one. The length scaled from the payload size is refused as an
  // announcement, since LZ4 cannot expand its input much beyond 255 times. In the last case the
  // token promises further length bytes that never come.
  struct Case {
    Bytes stored;
    const char* what;
  } cases[] = {
      {{1, 0, 0}, "has no uncompressed length"},
      {with_len(0xFFFFFFFF), "announces 4294967295 uncompressed bytes"},  // refused before allocating
      {with_len(static_cast<uint32_t>(255 * (good.size() - 4) + 256)), "announces"},
      {with_len(1001), "doc store block not completely decompressed, data corruption"},
      {with_len(999), "lz4 decompression failed"},
      {Bytes{5, 0, 0, 0, 0xF0}, "lz4 decompression failed"},
  };
  for (const auto& c : cases) {
    auto r = decompress_block(Compressor::Lz4, c.stored);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_NE(r.error().message.find(c.what), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(to_vec(*decompress_block(Compressor::Lz4, good)), block);
}

// Appends the values in host byte order after `head`, so the document bytes come first in the
// result although they are the second argument: u32s({0, 1}, {'a', 'b'}) is a block with one
// document "ab" at offset 0.
Bytes u32s(std::initializer_list<uint32_t> values, Bytes head = {}) {
  for (uint32_t v : values) {
    uint8_t x[4];
    std::memcpy(x, &v, 4);
    head.insert(head.end(), x, x + 4);
  }
  return head;
}

TEST(BlockReadIndex, DamagedBlocks) {
  // A position equal to the document count and one beyond it fail differently: with one document,
  // position 1 is an I/O error and position 2 an internal error. In the span cases a document ends
  // at the next offset or, for the last one, where the offset table starts, which gives [3, 2) for
  // offset 3 over two data bytes.
  struct Case {
    Bytes block;
    uint32_t pos;
    EngineError::Kind kind;
    const char* what;
  } cases[] = {
      {{1, 0, 0}, 0, EngineError::Kind::IoError, "has no document count"},
      {u32s({2}), 0, EngineError::Kind::IoError, "cannot hold the offsets of 2 documents"},
      {u32s({0, 1}, {'a', 'b'}), 1, EngineError::Kind::IoError, "failed to fill whole buffer"},
      {u32s({0, 1}, {'a', 'b'}), 2, EngineError::Kind::InternalError,
       "Attempted to read doc from wrong block"},
      {u32s({1, 0, 2}, {'a', 'b'}), 0, EngineError::Kind::IoError, "spans [1, 0)"},  // decreasing
      {u32s({0, 3, 2}, {'a', 'b'}), 0, EngineError::Kind::IoError, "spans [0, 3)"},  // past the table
      {u32s({3, 1}, {'a', 'b'}), 0, EngineError::Kind::IoError, "spans [3, 2)"},
  };
  for (const auto& c : cases) {
    auto r = block_read_index(SlabRef::from_vector(c.block), c.pos);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind);
    // Errors that wrap an I/O error carry their text in the nested one.
    const std::string text = r.error().io ? r.error().io->message : r.error().message;
    EXPECT_NE(text.find(c.what), std::string::npos) << text;
  }
  EXPECT_EQ(to_vec(*block_read_index(SlabRef::from_vector(u32s({0, 1, 2}, {'a', 'b'})), 1)), Bytes{'b'});
}

TEST(StoreReader, CheckpointOutsideTheBlockArea) {
  SkipIndexBuilder b;
  // The checkpoint claims bytes [0, 50) of a 20-byte area. Opening still succeeds; the range is
  // checked when the block is read.
  b.insert({{0, 2}, {0, 50}});
  auto r = open_bytes(assemble(Bytes(20, 0), serialize_index(std::move(b)), Compressor::None));
  ASSERT_TRUE(r);
  auto e = r->get_document_bytes(1);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().io->message.find("outside the block area of 20 bytes"), std::string::npos);
}

TEST(StoreReader, FooterOffsetBeyondTheFile) {
  Bytes body{0x80};
  DocStoreFooter{2, 2, Compressor::Lz4}.serialize_into(body);
  auto r = open_bytes(body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message, "doc store: skip index offset 2 beyond the 1 bytes of the store");
}

// A store of two good blocks whose bottom layer then holds damage.
Bytes store_with_bad_walk(const Bytes& tail) {
  Bytes area;
  Bytes layer;
  std::vector<Checkpoint> cps;
  for (uint32_t k = 0; k < 2; ++k) {
    // One data byte, one offset and the count make 9 bytes, so the two blocks occupy [0, 9) and
    // [9, 18).
    Bytes block = u32s({0, 1}, {static_cast<uint8_t>('a' + k)});
    const uint64_t start = area.size();
    area.insert(area.end(), block.begin(), block.end());
    cps.push_back({{k, k + 1}, {start, area.size()}});
  }
  serialize_checkpoints(cps, layer);
  layer.insert(layer.end(), tail.begin(), tail.end());
  // The index is written by hand as a single layer, because the damage has to lie inside it: the
  // length is taken after the tail was appended and so includes it.
  Bytes index{0x81};
  VInt::write_u64_to_vec(layer.size(), index);
  index.insert(index.end(), layer.begin(), layer.end());
  return assemble(area, index, Compressor::None);
}

TEST(StoreReader, BrokenWalkIsCorruptionForIterationAndStacking) {
  for (const Bytes& tail : {Bytes{0x80}, Bytes{0x81, 0x00, 0x00, 0x00, 0x00, 0x00}, Bytes{0x81, 0x82}}) {
    auto r = open_bytes(store_with_bad_walk(tail));
    ASSERT_TRUE(r);
    EXPECT_EQ(to_vec(*r->get_document_bytes(1)), Bytes{'b'});  // seek still finds what is there
    auto missing = r->get_document_bytes(5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Failed to lookup Doc #5.");
    auto it = r->iter_raw();
    // Iteration needs the whole checkpoint list first, so the damage behind it fails the very
    // first step, although both blocks are readable by lookup.
    auto first = it.next();
    ASSERT_TRUE(first);
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error().kind, EngineError::Kind::DataCorruption);
    EXPECT_FALSE(it.next());

    auto dir = ram_dir();
    StoreCompressor c(*dir.open_write("t.store"), Compressor::None);
    auto stacked = c.stack_store(*r);
    ASSERT_FALSE(stacked);
    EXPECT_EQ(stacked.error().kind, IoErrorKind::InvalidData);
    // Stacking must find the damage before it copies any block; otherwise the target would hold
    // part of a store.
    EXPECT_EQ(c.written_bytes(), 0u);
  }
}

TEST(StoreReader, StackingRefusesCheckpointsThatMissBlocks) {
  struct Case {
    std::vector<Checkpoint> cps;
    uint64_t area;
    const char* what;
  } cases[] = {
      {{{{0, 1}, {0, 8}}}, 16, "cover 8 of its 16 block bytes"},
      {{{{0, 1}, {0, 8}}, {{2, 3}, {8, 16}}}, 16, "checkpoint 1 does not follow documents 1 and bytes 8"},
      {{{{1, 2}, {0, 16}}}, 16, "checkpoint 0 does not follow documents 0 and bytes 0"},
  };
  for (const auto& c : cases) {
    Bytes layer;
    // Each checkpoint is serialized by a call of its own; the second case needs the gap between
    // documents 1 and 2 to survive in the layer.
    for (const auto& cp : c.cps) serialize_checkpoints(std::span(&cp, 1), layer);
    Bytes index{0x81};
    VInt::write_u64_to_vec(layer.size(), index);
    index.insert(index.end(), layer.begin(), layer.end());
    auto r = open_bytes(assemble(Bytes(c.area, 0), index, Compressor::None));
    ASSERT_TRUE(r);
    auto dir = ram_dir();
    StoreCompressor sc(*dir.open_write("t.store"), Compressor::None);
    auto stacked = sc.stack_store(*r);
    ASSERT_FALSE(stacked) << c.what;
    EXPECT_NE(stacked.error().message.find(c.what), std::string::npos) << stacked.error().message;
  }
}

// Reads everything a damaged store offers; returns false when a document came back wrong.
bool read_all(const StoreReader& r, const std::vector<Bytes>& expected, bool require_right) {
  bool right = true;
  // Two ids past the end are tried as well; bytes returned for those count as wrong. Errors are
  // accepted everywhere, since only a wrong answer matters here.
  for (DocId d = 0; d < expected.size() + 2; ++d) {
    auto got = r.get_document_bytes(d);
    if (got && (d >= expected.size() || to_vec(*got) != expected[d])) right = false;
    (void)r.get_document(d);
  }
  auto it = r.iter_raw();
  DocId d = 0;
  // The bound keeps a damaged index that claims a huge document range from running on for long. d
  // also advances on errors, so later documents are still compared with their own bytes.
  for (int steps = 0; steps < 1000; ++steps, ++d) {
    auto x = it.next();
    if (!x) break;
    if (*x && (d >= expected.size() || to_vec(**x) != expected[d])) right = false;
  }
  if (require_right) {
    EXPECT_TRUE(right);
  }
  return right;
}

TEST(StoreReader, EveryTruncationAndByteFlipIsSafe) {
  for (Compressor c : {Compressor::None, Compressor::Lz4}) {
    SCOPED_TRACE(compressor_name(c));
    auto dir = ram_dir();
    const auto documents = docs(12, 40);
    write_store(dir, "d.store", documents, {c, 300, false});
    const Bytes body = body_bytes(dir, "d.store");
    ASSERT_GT(all_checkpoints(open_store(dir, "d.store")).size(), 2u);
    // Each proper prefix, the empty one included, loses the end of the footer. It may fail to
    // open, but whatever opens must return right documents or errors.
    for (size_t len = 0; len < body.size(); ++len) {
      auto r = open_bytes(Bytes(body.begin(), body.begin() + len));
      if (r) read_all(*r, documents, /*require_right=*/true);
    }
    // Without a checksum a flip can change a document silently; it must never read outside the data.
    size_t wrong = 0;
    for (size_t i = 0; i < body.size(); ++i) {
      // The masks flip the lowest bit, the highest bit and all bits of each byte in turn.
      for (uint8_t x : {0x01, 0x80, 0xFF}) {
        Bytes b = body;
        b[i] ^= x;
        auto r = open_bytes(b);
        if (r && !read_all(*r, documents, false)) ++wrong;
      }
    }
    // The number of stores with wrong answers is recorded for information and not asserted.
    RecordProperty(std::string("wrong_after_flip_") + std::string(compressor_name(c)),
                   static_cast<int>(wrong));
  }
}

}  // namespace
}  // namespace skarnel::store
