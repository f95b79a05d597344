// Block and delta readers, the streamer's error path, and damaged footers and indexes.
#include <gtest/gtest.h>

#include "skarnel/sstable/test_tables.h"

namespace skarnel::sstable {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;

SlabRef slab(Bytes b) { return SlabRef::from_vector(std::move(b)); }

// A block starts with a little-endian u32 length that counts the flag byte as well as the content.
// A length of 0 or 1 therefore leaves no content and ends the table, as does empty input, while a
// length cut short is an error.
TEST(SSTableBlockReader, EndsAndFailures) {
  struct Case {
    Bytes input;
    std::optional<IoErrorKind> error;  // none: no block, no error
    const char* message;
  } cases[] = {
      {{}, std::nullopt, ""},
      {{0, 0, 0, 0, 9, 9}, std::nullopt, ""},  // the end marker; nothing after it is read
      {{1, 0, 0, 0}, std::nullopt, ""},
      {{5}, IoErrorKind::UnexpectedEof, "failed to read block_len"},
      {{5, 0, 0}, IoErrorKind::UnexpectedEof, "failed to read block_len"},
      {{3, 0, 0, 0}, IoErrorKind::UnexpectedEof, "failed to read block content"},
      {{3, 0, 0, 0, 0, 0x10}, IoErrorKind::UnexpectedEof, "failed to read block content"},
      {{2, 0, 0, 0, 1, 0x00}, IoErrorKind::Unsupported, "zstd-compression feature is not enabled"},
  };
  for (const auto& c : cases) {
    SSTableBlockReader r(slab(c.input));
    auto got = r.read_block();
    if (!c.error) {
      ASSERT_TRUE(got);
      EXPECT_FALSE(*got);
      // Reading again after the end must give the same answer. The comparison holds only for a
      // result that has a value, so an error here would fail it too.
      EXPECT_EQ(r.read_block(), false);
      continue;
    }
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().kind, *c.error);
    EXPECT_EQ(got.error().message, c.message);
  }
  // The length 3 covers the flag 7 and two content bytes, so content() must start after the flag.
  SSTableBlockReader r(slab({3, 0, 0, 0, 7, 0x10, 'a'}));  // flag values other than 1 read as plain
  ASSERT_EQ(r.read_block(), true);
  EXPECT_EQ(Bytes(r.content().begin(), r.content().end()), Bytes({0x10, 'a'}));
}

// Wraps the content in one uncompressed block and advances until the result is no longer true: an
// error, or false at a clean end. The length is stored in a single byte, so content may be at most
// 254 bytes.
template <class VR>
IoResult<bool> walk(Bytes content) {
  Bytes block = {uint8_t(content.size() + 1), 0, 0, 0, 0};
  block.insert(block.end(), content.begin(), content.end());
  SSTableDeltaReader<VR> r(slab(block));
  for (;;) {
    auto more = r.advance();
    if (!more || !*more) return more;
  }
}

TEST(SSTableDeltaReader, EntriesAndValuesRunningPastTheirBlockAreInvalidData) {
  using Range = SSTableRangeValueReader;
  using None = SSTableNoValueReader;
  // An entry starts with a byte holding the kept length in its low half and the added length in
  // its high half: 0x30 keeps 0 and adds 3, but one byte follows. The byte 0x01 announces the long
  // form instead, with both lengths as varints. Range and address blocks put their value section
  // first; several cases fail in its count check, such as 0x7F, which asks for 127 entries with
  // two bytes left.
  const std::pair<IoResult<bool>, const char*> cases[] = {
      {walk<None>({0x30, 'a'}), "suffix past the block"},
      {walk<None>({0x10, 'a', 0x01, 0x80}), "long header cut"},
      {walk<None>({0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), "huge add"},
      {walk<Range>({0x03, 0x00}), "boundaries cut"},
      {walk<Range>({0x7F, 0x00, 0x01}), "count above the bytes left"},
      {walk<Range>({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "count of 2^63"},
      {walk<Range>({0x02, 0x00, 0x05, 0x10, 'a', 0x10, 'b'}), "more keys than values"},
      {walk<Range>({0x00}), "no values, no key"},
      {walk<SSTableBlockAddrReader>({0x02, 0x00, 0x05, 0x01}), "block addresses cut"},
  };
  for (const auto& [got, name] : cases) {
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().kind, IoErrorKind::InvalidData) << name;
  }
  // The valid counterpart: two boundaries, 0 and 5, make one range for the one key, so the walk
  // ends with false. The same values followed by a second key are refused above.
  EXPECT_EQ(walk<Range>({0x02, 0x00, 0x05, 0x10, 'a'}), false);
}

// A block whose second key keeps 3 bytes of a 1-byte key, as streams and lookups meet it.
TEST(SSTableStreamer, KeepBeyondThePreviousKeyIsInvalidData) {
  // The length 5 covers the flag and two entries: 0x10 adds "a" to nothing, and 0x13 keeps 3 bytes
  // and adds "b". Four zero bytes then end the blocks.
  Bytes table = {5, 0, 0, 0, 0, 0x10, 'a', 0x13, 'b', 0, 0, 0, 0};
  // The index split is 0, as for any single-block table, and the index offset is 13: 4 length
  // bytes, 5 block bytes and the 4-byte end marker.
  for (uint64_t v : {uint64_t{0}, uint64_t{4 + 5 + 4}, uint64_t{2}}) append_u64(table, v);
  table.insert(table.end(), {3, 0, 0, 0});
  const auto d = open_table<SSTableNoValueReader>(table);
  // While skipping to a lower bound, and after it.
  for (const Streamed& s :
       {collect(d.range().ge(bytes("b")).into_stream()), collect(d.range().into_stream())}) {
    // The bounded stream fails in skip_to_lower_bound, which tracks only the previous length, and
    // the unbounded one in advance, which compares with the rebuilt key. Both see 3 kept bytes
    // against a length of 1.
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->kind, IoErrorKind::InvalidData);
  }
  // Both lookups have to go past "a" and so reach the damaged entry, which is the one with ordinal
  // 1.
  EXPECT_EQ(error_of(d.term_ordinal_or_next(bytes("c"))).kind, IoErrorKind::InvalidData);
  Bytes key;
  EXPECT_EQ(error_of(d.ord_to_term(1, key)).kind, IoErrorKind::InvalidData);
}

// The zero padding makes byte order equal numeric order, which the writer requires: key00000009
// sorts before key00000010, while unpadded key9 would sort after key10.
std::vector<std::string> numbered_keys(size_t n) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back(fmt::format("key{:08}", i));
  return keys;
}

TEST(SSTableStreamer, UnreadableBlockEndsTheStreamWithItsError) {
  const auto keys = numbered_keys(2000);
  Bytes table = term_table(keys);
  // Two bytes of the little-endian length are enough because blocks hold about 4000 bytes.
  const uint32_t first_len = table[0] | table[1] << 8;
  // Skips the first block's length field and body, then the second block's length field, to land
  // on the second block's flag byte.
  table[4 + first_len + 4] = 1;  // the second block claims to be compressed
  const auto d = open_table<SSTableNoValueReader>(table);
  auto s = d.range().into_stream();
  ASSERT_TRUE(s);
  size_t n = 0;
  while (s->advance()) ++n;
  // Keys of the first block are still delivered, and the stream stops before the damaged block
  // yields one. This needs enough keys to fill more than one block.
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, keys.size());
  ASSERT_TRUE(s->error());
  EXPECT_EQ(s->error()->message, "zstd-compression feature is not enabled");
  EXPECT_FALSE(s->advance());  // stays ended, error kept
  EXPECT_TRUE(s->error());
  EXPECT_FALSE(d.term_ordinal_or_next(bytes(keys.back())));
}

// Reads of the blocks fail; the footer and the index read fine.
class FailingBlocks final : public FileHandle {
 public:
  FailingBlocks(SlabRef bytes, uint64_t fail_below) : bytes_(std::move(bytes)), fail_below_(fail_below) {}
  uint64_t len() const override { return bytes_.len(); }
  std::string debug_string() const override { return "FailingBlocks"; }
  IoResult<SlabRef> read_bytes(uint64_t start, uint64_t end) const override {
    // Only the start of a read decides, so the choice of fail_below picks which part of the table
    // is unreadable.
    if (start < fail_below_) return std::unexpected(IoError::from_errno(EIO));
    return bytes_.slice(start, end);
  }

 private:
  SlabRef bytes_;
  uint64_t fail_below_;
};

TEST(SSTableDictionary, ReadErrorsOfTheSliceAreReturned) {
  const Bytes table = term_table(numbered_keys(2000));
  // The last 20 bytes of a table begin with the index offset. Failing below it lets open succeed
  // and makes each block read fail.
  const uint64_t index_offset = read_u64_at(table, table.size() - 20);
  auto d = SSTableDictionary<SSTableNoValueReader>::open(
      FileSlice(std::make_shared<FailingBlocks>(slab(table), index_offset)));
  ASSERT_TRUE(d);
  // The streamer owns its blocks, so they are read before it exists and the error comes from
  // into_stream, not from the stream's error().
  auto s = d->range().ge(bytes("key00000500")).into_stream();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().os_code, EIO);
  EXPECT_EQ(error_of(d->term_ordinal_or_next(bytes("key00000500"))).os_code, EIO);
  // With the limit at the table's size the footer is unreadable too, so open itself fails.
  auto fails_at_footer = SSTableDictionary<SSTableNoValueReader>::open(
      FileSlice(std::make_shared<FailingBlocks>(slab(table), table.size())));
  EXPECT_EQ(error_of(fails_at_footer).os_code, EIO);
}

IoError open_error(const Bytes& table) {
  auto d = SSTableDictionary<SSTableNoValueReader>::from_bytes(slab(table));
  EXPECT_FALSE(d);
  // An unexpected success yields a default error, because error() must not be called on a result
  // that holds a value.
  return d ? IoError{} : d.error();
}

// Offsets inside a multi-block version-3 table.
struct Layout {
  Bytes table;
  // index_offset and headers count from the start of the table, whereas split is the transducer's
  // length and counts from index_offset.
  uint64_t index_offset, split, headers;
};

Layout layout() {
  Layout l;
  l.table = term_table(numbered_keys(3000));
  l.index_offset = read_u64_at(l.table, l.table.size() - 20);
  l.split = read_u64_at(l.table, l.table.size() - 28);
  // The 8 bytes skipped are the u64 header length H, which sits between the transducer and the
  // headers.
  l.headers = l.index_offset + l.split + 8;
  return l;
}

void put_u64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(SSTableDictionary, DamagedFooterAndIndexAreRefused) {
  // One byte short of the 20-byte footer.
  EXPECT_EQ(open_error(Bytes(19, 0)).message, "failed to fill whole buffer");
  EXPECT_EQ(open_error(Bytes(19, 0)).kind, IoErrorKind::UnexpectedEof);

  Bytes v4 = term_table({});
  // The version is the table's last u32, little-endian, so this changes its lowest byte.
  v4[v4.size() - 4] = 4;
  EXPECT_EQ(open_error(v4).message, "Unsupported sstable version, expected one of [2, 3], found 4");
  EXPECT_EQ(open_error(v4).kind, IoErrorKind::Other);

  const Layout l = layout();
  const size_t n = l.table.size();
  // The index ends at n - 20, where the footer starts, and its last 8 bytes, from n - 28, hold the
  // split. An index offset of n - 24 thus leaves 4 bytes, too few for the split, and a split
  // ending 4 bytes before n - 28 leaves too few for H.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"index offset past the footer", [&](Bytes& t) { put_u64(t, n - 20, n - 19); }},
      {"index shorter than 8 bytes", [&](Bytes& t) { put_u64(t, n - 20, n - 24); }},
      {"split past the region", [&](Bytes& t) { put_u64(t, n - 28, n); }},
      {"transducer does not open", [&](Bytes& t) { t[l.index_offset] ^= 0xFF; }},
      {"address store shorter than 8", [&](Bytes& t) { put_u64(t, n - 28, n - 28 - l.index_offset - 4); }},
      {"header length past the store", [&](Bytes& t) { put_u64(t, l.headers - 8, n); }},
      {"version 2 index unparsable", [&](Bytes& t) { t[n - 4] = 2; }},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so that one case's damage cannot cause the next one's error.
    Bytes t = l.table;
    c.damage(t);
    const IoError e = open_error(t);
    EXPECT_EQ(e.message, "SSTable corruption") << c.name;
    EXPECT_EQ(e.kind, IoErrorKind::InvalidData) << c.name;
  }
}

// Group headers are decoded by lookups, not by open, so these tables open and fail on first use.
// The 3000 keys fill far fewer than 128 blocks, so the first header serves every block.
TEST(SSTableDictionary, DamagedGroupHeadersAreCorruptData) {
  const Layout l = layout();
  // Start width at byte 33, ordinal width at byte 32 of the first header; 0 and above 56 are damage.
  for (size_t field : {33u, 32u}) {
    // 57 is the first value above kMaxResidualWidth.
    for (uint8_t width : {0, 57, 255}) {
      Bytes t = l.table;
      t[l.headers + field] = width;
      const auto d = open_table<SSTableNoValueReader>(t);
      const auto why = fmt::format("field {} width {}", field, width);
      auto s = d.range().ge(bytes("key00000001")).into_stream();
      ASSERT_FALSE(s) << why;
      EXPECT_EQ(s.error().message, "SSTable corruption") << why;
      EXPECT_EQ(error_of(d.term_ordinal_or_next(bytes("key00000001"))).message, "SSTable corruption") << why;
      Bytes key;
      EXPECT_EQ(error_of(d.ord_to_term(2999, key)).message, "SSTable corruption") << why;
    }
  }
  // Residuals past the residual area: the blocks the transducer names cannot be decoded.
  Bytes t = l.table;
  // The header's first u64 is its residual offset. The last key lies in a later block than the
  // first, so its address cannot come from the reference values alone.
  put_u64(t, l.headers, 1000);
  const auto d = open_table<SSTableNoValueReader>(t);
  EXPECT_EQ(error_of(d.term_ordinal_or_next(bytes("key00002999"))).message, "SSTable corruption");
}

// Here the header still decodes, but to an address beyond the blocks, so the address itself has to
// be checked before it is used to read.
TEST(SSTableDictionary, BlockAddressOutsideTheBlocksIsCorruptData) {
  const Layout l = layout();
  Bytes t = l.table;
  put_u64(t, l.headers + 8, l.index_offset + 1);  // reference start of group 0 past the blocks
  const auto d = open_table<SSTableNoValueReader>(t);
  EXPECT_EQ(error_of(d.term_ordinal_or_next(bytes("key00000001"))).message, "SSTable corruption");
  EXPECT_EQ(error_of(d.range().ge(bytes("key00000001")).into_stream()).message, "SSTable corruption");
}

}  // namespace
}  // namespace skarnel::sstable
