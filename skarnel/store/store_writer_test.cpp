/*
 * Tests the store writer end to end: stores are written into a RAM directory, then their raw
 * bytes, checkpoints and documents are compared with expected values. Simple cases go through
 * `write_store` and the reading helpers. Cases about stacking, failing writes or a dropped writer
 * drive `StoreWriter` directly, in the order create, store or stack, close. Several tests run once
 * without and once with the dedicated thread, against the same expectations. The footer tests need
 * no writer and work on byte vectors.
 */
#include "skarnel/store/store_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "skarnel/schema/stored_document.h"
#include "skarnel/store/store_test_util.h"

namespace skarnel::store {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;

// Builds the expected footer without the serializer under test: version in bytes 0 to 3, offset in
// 4 to 11, compressor id in 12, the rest zero. `memcpy` copies the host's byte order, so this
// matches the format on little-endian hosts only.
Bytes footer_bytes(uint32_t version, uint64_t offset, uint8_t id) {
  Bytes b(kDocStoreFooterSize, 0);
  std::memcpy(b.data(), &version, 4);
  std::memcpy(b.data() + 4, &offset, 8);
  b[12] = id;
  return b;
}

TEST(StoreWriter, EmptyStoreIsTheEmptySkipIndexAndTheFooter) {
  for (Compressor c : {Compressor::None, Compressor::Lz4}) {
    for (bool thread : {false, true}) {
      auto dir = ram_dir();
      write_store(dir, "e.store", {}, {c, 16384, thread});
      // With no blocks the skip index starts at byte 0, hence the footer offset of 0 below.
      Bytes expected{0x80};
      Bytes footer = footer_bytes(2, 0, compressor_id(c));
      expected.insert(expected.end(), footer.begin(), footer.end());
      EXPECT_EQ(body_bytes(dir, "e.store"), expected);
      StoreReader r = open_store(dir, "e.store");
      EXPECT_FALSE(r.iter_raw().next());
      EXPECT_FALSE(r.get_document_bytes(0));
      EXPECT_FALSE(r.get_document_bytes(3));
    }
  }
}

TEST(DocStoreFooter, Bytes) {
  Bytes out;
  DocStoreFooter{2, 0x0102030405060708, Compressor::Lz4}.serialize_into(out);
  EXPECT_EQ(out, footer_bytes(2, 0x0102030405060708, 1));
  // The literal pins the byte order independently of the helper: the offset's lowest byte, 8,
  // comes first.
  EXPECT_EQ(out, (Bytes{2, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DocStoreFooter, VersionsAndCompressorIds) {
  struct Case {
    uint32_t version;
    uint8_t id;
    const char* error;  // null: opens
  } cases[] = {
      {1, 0, nullptr},
      {2, 1, nullptr},
      {3, 1, "Invalid doc store version 3"},
      {0, 1, "Invalid doc store version 0"},
      {2, 2, "unknown compressor id 2"},
      {2, 255, "unknown compressor id 255"},
  };
  for (const auto& c : cases) {
    Bytes body{7, 7, 7};
    // The offset of 3 is the length of the bytes in front, as if the skip index began right at the
    // footer.
    Bytes f = footer_bytes(c.version, 3, c.id);
    f[20] = 0xAA;  // reserved bytes are not checked
    body.insert(body.end(), f.begin(), f.end());
    auto r = DocStoreFooter::deserialize(FileSlice(SlabRef::from_vector(body)));
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->first.version, c.version);
      EXPECT_EQ(r->first.offset, 3u);
      // The second result is the file without its footer: 31 - 28 = 3 bytes.
      EXPECT_EQ(r->second.len(), 3u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // One byte short of the 28-byte footer, the largest size that must be refused for its length.
  auto short_file = DocStoreFooter::deserialize(FileSlice(SlabRef::from_vector(Bytes(27, 0))));
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(short_file.error().message,
            "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=27).");
}

TEST(StoreWriter, ReaderReportsVersionOne) {
  auto dir = ram_dir();
  write_store(dir, "v.store", docs(5));
  Bytes body = body_bytes(dir, "v.store");
  // The first footer byte is the low byte of the version, so this turns 2 into 1 and leaves the
  // blocks untouched.
  body[body.size() - kDocStoreFooterSize] = 1;
  auto r = open_bytes(body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version(), 1u);
  EXPECT_EQ(to_vec(*r->get_document_bytes(4)), doc_bytes(4));
}

// Documents per block for a sequence of document lengths.
std::vector<uint32_t> block_sizes(const std::vector<size_t>& lengths, size_t block_size) {
  auto dir = ram_dir();
  std::vector<Bytes> documents;
  for (size_t n : lengths) documents.push_back(Bytes(n, 'x'));
  write_store(dir, "f.store", documents, {Compressor::None, block_size, false});
  std::vector<uint32_t> out;
  for (const Checkpoint& c : all_checkpoints(open_store(dir, "f.store"))) {
    // One checkpoint describes one block, so the width of its document range is the block's
    // document count.
    out.push_back(c.doc_range.end - c.doc_range.start);
  }
  return out;
}

TEST(StoreWriter, FlushRule) {
  struct Case {
    std::vector<size_t> lengths;
    size_t block_size;
    std::vector<uint32_t> blocks;
  } cases[] = {
      {{12, 12}, 20, {2}},          // 12 + 8 = 20 does not flush
      {{13, 12}, 20, {1, 1}},       // 13 + 8 = 21 does
      {{2, 2, 2}, 30, {3}},         // 6 + 24 = 30
      {{2, 2, 2, 1}, 30, {4}},      // 7 + 32 flushes after the fourth
      {{0, 1, 0}, 0, {1, 1, 1}},    // block size 0: one block per document, even an empty one
      {{500, 1}, 100, {1, 1}},      // a large document alone
      {{10, 500, 1}, 100, {2, 1}},  // a large document with those before it
  };
  // The last block may come from `close` instead of the rule: in {13, 12} with size 20, the second
  // document reaches only 12 + 8 = 20 and waits for `close`.
  for (const auto& c : cases) EXPECT_EQ(block_sizes(c.lengths, c.block_size), c.blocks);
}

TEST(StoreWriter, UncompressedBlockLayout) {
  auto dir = ram_dir();
  // Block size 1000 keeps the three documents together, as they count only 3 + 3 x 8 = 27.
  write_store(dir, "b.store", {{'a', 'b'}, {'c'}, {}}, {Compressor::None, 1000, false});
  Bytes body = body_bytes(dir, "b.store");
  // Three document bytes, the offsets 0, 2 and 3, then the count 3: 3 + 12 + 4 = 19 bytes. The
  // empty third document still has its own offset.
  const Bytes block{'a', 'b', 'c', 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(Bytes(body.begin(), body.begin() + block.size()), block);
  StoreReader r = open_store(dir, "b.store");
  EXPECT_EQ(all_checkpoints(r), (std::vector<Checkpoint>{{{0, 3}, {0, block.size()}}}));
  EXPECT_EQ(to_vec(*r.get_document_bytes(1)), Bytes{'c'});
  EXPECT_EQ(r.get_document_bytes(2)->len(), 0u);  // ends where the offset table begins
}

// The block has no document bytes, just one offset. A flush that judged emptiness by the byte
// buffer alone would lose the document.
TEST(StoreWriter, LastDocumentOfZeroBytesIsKept) {
  auto dir = ram_dir();
  write_store(dir, "z.store", {{}}, {Compressor::Lz4, 16384, false});
  StoreReader r = open_store(dir, "z.store");
  auto d = r.get_document_bytes(0);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->len(), 0u);
  EXPECT_FALSE(r.get_document_bytes(1));
}

TEST(StoreWriter, LargeStoreReadsBackWithAndWithoutThread) {
  schema::SchemaBuilder sb;
  const auto title = sb.add_typed_field("title");
  const auto n = sb.add_field(schema::FieldEntry::new_u64("n", schema::NumericOptions{.stored = true}));
  const schema::Schema schema = std::move(sb).build();
  constexpr uint32_t kDocs = 100'000;
  std::vector<schema::DefaultDocument> documents(kDocs);
  // Reference bytes, serialised ahead of the writer. Documents read back are serialised again and
  // compared with these, so no document equality is needed.
  std::vector<Bytes> stored(kDocs);
  for (uint32_t i = 0; i < kDocs; ++i) {
    Bytes text = doc_bytes(i);
    ASSERT_TRUE(
        documents[i].add_field_value(title, fmt::format("doc {} {}", i, std::string(text.size() / 3, 'q'))));
    ASSERT_TRUE(documents[i].add_field_value(n, uint64_t{i} * 977));
    ASSERT_TRUE(schema::serialize_default_document(stored[i], schema, documents[i]));
  }
  for (bool thread : {false, true}) {
    SCOPED_TRACE(thread);
    auto dir = ram_dir();
    auto w = StoreWriter::create(*dir.open_write("big.store"), Compressor::Lz4, 16384, thread);
    ASSERT_TRUE(w);
    for (const auto& d : documents) ASSERT_TRUE(w->store(d, schema));
    ASSERT_TRUE(std::move(*w).close());
    StoreReader r = open_store(dir, "big.store", 1);
    for (uint32_t i = 0; i < kDocs; i += 7) {
      auto doc = r.get_document(i);
      ASSERT_TRUE(doc) << i;
      Bytes again;
      ASSERT_TRUE(schema::serialize_default_document(again, schema, *doc));
      ASSERT_EQ(again, stored[i]) << i;
    }
    BitSet alive = BitSet::with_max_value(kDocs);
    for (uint32_t i = 0; i < kDocs; i += 2) alive.insert(i);
    Bytes alive_bytes;
    VecWriter out(alive_bytes);
    ASSERT_TRUE(alive.serialize(out));
    // The lookups above have already moved both counters, so only the difference belongs to the
    // iteration. Hits and misses are added because either one is a block request.
    const uint64_t reads_before = r.cache_misses() + r.cache_hits();
    auto it = r.iter_raw(*ReadOnlyBitSet::open(SlabRef::from_vector(alive_bytes)));
    // Runs through the even ids and ends at 99,998 + 2 = `kDocs` only if no alive document was
    // skipped at the end.
    uint32_t expected = 0;
    while (auto d = it.next()) {
      ASSERT_TRUE(*d);
      ASSERT_EQ(to_vec(**d), stored[expected]) << expected;
      expected += 2;
    }
    EXPECT_EQ(expected, kDocs);
    EXPECT_EQ(r.cache_misses() + r.cache_hits() - reads_before,
              all_checkpoints(r).size());  // each block once
  }
}

TEST(StoreWriter, DroppedWriterEndsItsThreadWithoutCompletingTheFile) {
  auto dir = ram_dir();
  {
    // Each document counts at least 8, so a block is flushed by its 13th document (13 x 8 = 104 >
    // 100). The 50 documents therefore give the thread several blocks before the writer is
    // dropped.
    auto w = StoreWriter::create(*dir.open_write("a.store"), Compressor::Lz4, 100, true);
    ASSERT_TRUE(w);
    for (const auto& d : docs(50)) ASSERT_TRUE(w->store_bytes(d));
    *w = std::move(*StoreWriter::create(*dir.open_write("b.store"), Compressor::Lz4, 100, true));
    // The assignment has replaced the first writer without a `close`; the second is dropped the
    // same way at the end of the scope.
    ASSERT_TRUE(w->store_bytes(doc_bytes(1)));
  }
  EXPECT_FALSE(dir.open_read("a.store"));
  EXPECT_FALSE(dir.open_read("b.store"));
}

// Gives the checkpoints expected after stacking: document ids move by the documents in front, byte
// offsets by the block bytes in front, and lengths stay the same.
std::vector<Checkpoint> shifted(std::vector<Checkpoint> cps, uint32_t docs, uint64_t bytes) {
  for (auto& c : cps) {
    c.doc_range = {c.doc_range.start + docs, c.doc_range.end + docs};
    c.byte_range = {c.byte_range.start + bytes, c.byte_range.end + bytes};
  }
  return cps;
}

TEST(StoreWriter, StackingShiftsCheckpoints) {
  for (bool thread : {false, true}) {
    // With 3 documents stored first, `stack` has to flush a partly filled block; with 0 there is
    // nothing to flush and no extra block may appear.
    for (size_t stored_first : {0, 3}) {
      SCOPED_TRACE(::testing::Message() << thread << " " << stored_first);
      auto dir = ram_dir();
      const StoreOptions o{Compressor::Lz4, 600, thread};
      write_store(dir, "a.store", docs(10, 100), o);
      write_store(dir, "b.store", docs(7, 200), o);
      const auto a_cps = all_checkpoints(open_store(dir, "a.store"));
      const auto b_cps = all_checkpoints(open_store(dir, "b.store"));
      // A single block would not show that checkpoints after the first are shifted too.
      ASSERT_GT(a_cps.size(), 1u);
      // Block area only: the skip index and footer of a stacked store are not carried over, so the
      // next store's blocks follow directly.
      const uint64_t a_len = open_store(dir, "a.store").block_area().len();

      auto w = StoreWriter::create(*dir.open_write("m.store"), Compressor::Lz4, 600, thread);
      ASSERT_TRUE(w);
      for (const auto& d : docs(stored_first)) ASSERT_TRUE(w->store_bytes(d));
      ASSERT_TRUE(w->stack(open_store(dir, "a.store", 1)));
      ASSERT_TRUE(w->stack(open_store(dir, "b.store", 1)));
      ASSERT_TRUE(std::move(*w).close());

      StoreReader m = open_store(dir, "m.store");
      auto cps = all_checkpoints(m);
      const size_t head = stored_first ? 1 : 0;
      ASSERT_EQ(cps.size(), head + a_cps.size() + b_cps.size());
      const uint64_t head_len = head ? cps[0].byte_range.end : 0;
      if (head) {
        EXPECT_EQ(cps[0].doc_range, (DocRange{0, 3}));
      }
      auto expect_a = shifted(a_cps, stored_first, head_len);
      // With 3 documents stored first, b's documents start at id 3 + 10 = 13, behind the head
      // block and all of a's blocks.
      auto expect_b = shifted(b_cps, stored_first + 10, head_len + a_len);
      EXPECT_EQ(std::vector(cps.begin() + head, cps.begin() + head + a_cps.size()), expect_a);
      EXPECT_EQ(std::vector(cps.begin() + head + a_cps.size(), cps.end()), expect_b);
      std::vector<Bytes> all = docs(stored_first);
      for (auto& d : docs(10, 100)) all.push_back(d);
      for (auto& d : docs(7, 200)) all.push_back(d);
      for (uint32_t i = 0; i < all.size(); ++i) EXPECT_EQ(to_vec(*m.get_document_bytes(i)), all[i]) << i;
      EXPECT_FALSE(m.get_document_bytes(all.size()));
    }
  }
}

// A managed directory whose inner directory fails the first sink write after `arm`.
struct FailingDir {
  directory::FaultyDirectory* faulty = nullptr;
  std::optional<directory::ManagedDirectory> dir;
  FailingDir() {
    auto f = std::make_unique<directory::FaultyDirectory>(std::make_unique<directory::RamDirectory>());
    // Taken before the move below gives up ownership; the raw pointer only serves to arm faults
    // later.
    faulty = f.get();
    dir = *directory::ManagedDirectory::wrap(std::move(f));
  }
};

TEST(StoreWriter, FailedWriteIsReported) {
  for (bool thread : {false, true}) {
    SCOPED_TRACE(thread);
    FailingDir fd;
    auto sink = fd.dir->open_write("x.store");
    ASSERT_TRUE(sink);
    // Armed after the file is opened, so the fault cannot hit a write made by `open_write`.
    fd.faulty->fail_at(directory::Fault::Write, 1);
    auto w = StoreWriter::create(std::move(*sink), Compressor::None, 16384, thread);
    ASSERT_TRUE(w);
    IoResult<void> failed;
    // A block is flushed after 17 documents (17 x 1008 = 17,136 > 16,384), so 5000 documents give
    // 294 flushes, far more than the channel's 3 pending messages. The loop stops at the first
    // error.
    for (uint32_t i = 0; i < 5000 && failed; ++i) failed = w->store_bytes(Bytes(1000, 'a'));
    IoResult<void> closed = std::move(*w).close();
    if (!failed) {
      // Reported by a send: the writer's later close finds the thread joined.
      EXPECT_EQ(failed.error().message, "injected write failure");
      if (thread) {
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().message, "Thread already joined.");
      }
    } else {
      // Without a thread the write happens inside `store_bytes`, which must then return the error
      // itself; only the threaded writer may accept every document and fail at `close`.
      ASSERT_TRUE(thread);
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().message, "injected write failure");
    }
  }
}

TEST(StoreWriter, FailureAfterTheLastSendIsReportedByClose) {
  FailingDir fd;
  auto sink = fd.dir->open_write("y.store");
  ASSERT_TRUE(sink);
  auto w = StoreWriter::create(std::move(*sink), Compressor::None, 16384, true);
  ASSERT_TRUE(w);
  // 100 + 8 stays far below the block size, so nothing is flushed yet.
  ASSERT_TRUE(w->store_bytes(Bytes(100, 'a')));
  // The one block is written at close; its buffered bytes reach the sink when the file is finished.
  fd.faulty->fail_at(directory::Fault::Write, 1);
  auto closed = std::move(*w).close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "injected write failure");
}

}  // namespace
}  // namespace skarnel::store
