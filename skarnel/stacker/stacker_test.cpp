/*
 * Checks the arena, the hash, the hash maps and the byte lists against fixed layouts, exact growth
 * steps and simple in-memory models. Random cases use fixed seeds, so a failure repeats with the
 * same data. Death cases match the panic text, so rewording a message breaks them. Expected
 * addresses and capacities depend on the order of the calls before them.
 */
#include "skarnel/stacker/stacker.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace skarnel::stacker {
namespace {

TEST(Addr, LayoutAndDebugText) {
  Addr a = Addr::make(3, 17);
  EXPECT_EQ(a.value, 3u * (1u << 20) + 17);
  EXPECT_EQ(a.page_id(), 3u);
  EXPECT_EQ(a.page_local(), 17u);
  EXPECT_TRUE(Addr::null().is_null());
  EXPECT_EQ(Addr{42}.debug_string(), "Addr(42)");
}

TEST(MemoryArena, AllocationsNeverCrossAPage) {
  MemoryArena arena;
  EXPECT_EQ(arena.num_pages(), 1u);
  Addr a = arena.allocate_space(kPageSize - 10);
  EXPECT_EQ(a.value, 0u);
  Addr b = arena.allocate_space(10);  // fits exactly
  EXPECT_EQ(b.value, kPageSize - 10);
  Addr c = arena.allocate_space(1);  // new page, the rest of the old one is never handed out
  EXPECT_EQ(c, Addr::make(1, 0));
  // A whole page does not fit beside the one byte taken from page 1, so page 2 is opened.
  Addr d = arena.allocate_space(kPageSize);
  EXPECT_EQ(d, Addr::make(2, 0));
  EXPECT_EQ(arena.mem_usage(), 3 * kPageSize);
  // Only one byte was allocated at `c`, yet eight may be written: accessors check the page's
  // bounds, not what was handed out.
  arena.write_at<uint64_t>(c, 0x1122334455667788ull);
  EXPECT_EQ(arena.read<uint64_t>(c), 0x1122334455667788ull);
  EXPECT_EQ(arena.read<uint32_t>(d.offset(100)), 0u);  // pages start zeroed
}

TEST(MemoryArenaDeath, LimitsStopTheProgram) {
  EXPECT_DEATH(MemoryArena().allocate_space(kPageSize + 1),
               "cannot allocate 1048577 bytes in the memory arena: larger than a page \\(1048576 bytes\\)");
  // The constructor already holds one page, so it is the last of these kMaxPages calls that stops.
  EXPECT_DEATH(
      {
        MemoryArena arena;
        for (size_t i = 0; i < kMaxPages; ++i) arena.add_page(0);
      },
      "assertion failed: page_id < 4096");
}

// Lengths 0, 1, 4 and 11 cover no input, a tail alone, one whole word, and two words with a
// three-byte tail.
TEST(MurmurHash2, GoldenValues) {
  EXPECT_EQ(murmurhash2(key_bytes("")), 0xd883a4e0u);
  EXPECT_EQ(murmurhash2(key_bytes("a")), 0x1b292f1du);
  EXPECT_EQ(murmurhash2(key_bytes("abcd")), 0x9a4a761au);
  EXPECT_EQ(murmurhash2(key_bytes("hello world")), 0x6c171617u);
}

// The stored value is the number of updates a key has had, so a key entered twice by mistake would
// show as 1.
uint32_t count_up(std::optional<uint32_t> v) { return v ? *v + 1 : 1; }

TEST(ArenaHashMap, ResizesBeforeInsertionOnceHalfFull) {
  ArenaHashMap map;
  // Capacity after each insertion. Two keys fill half of 4, so the third insertion moves to 8;
  // four fill half of 8, so the fifth moves to 16.
  const std::vector<size_t> expected = {4, 4, 8, 8, 16};
  for (size_t i = 0; i < expected.size(); ++i) {
    map.mutate_or_create<uint32_t>(key_bytes("k" + std::to_string(i)), count_up);
    EXPECT_EQ(map.capacity(), expected[i]) << i;
  }
  ArenaHashMap one = ArenaHashMap::with_capacity(1);
  EXPECT_EQ(one.capacity(), 1u);
  one.mutate_or_create<uint32_t>(key_bytes("x"), count_up);
  EXPECT_EQ(one.capacity(), 1u);
  one.mutate_or_create<uint32_t>(key_bytes("x"), count_up);  // resizes even for a known key
  // From a single bucket the table goes straight to 8, not to 2.
  EXPECT_EQ(one.capacity(), 8u);
  EXPECT_EQ(one.get<uint32_t>(key_bytes("x")), 2u);
  // A size that is no power of two is rounded down: 1000 gives 512, not 1024.
  EXPECT_EQ(ArenaHashMap::with_capacity(1000).capacity(), 512u);
  // A full one-bucket table: lookups of other keys end after one pass.
  ArenaHashMap full = ArenaHashMap::with_capacity(1);
  full.mutate_or_create<uint32_t>(key_bytes("x"), count_up);
  EXPECT_EQ(full.get<uint32_t>(key_bytes("y")), std::nullopt);
  EXPECT_EQ(full.get_value_addr(key_bytes("")), std::nullopt);
  EXPECT_EQ(full.get<uint32_t>(key_bytes("x")), 1u);
  EXPECT_DEATH(ArenaHashMap::with_capacity(0), "assertion failed: n > 0");
}

// An entry is a two-byte key length, the key and the value, without padding. The empty key takes 2
// + 0 + 4 = 6 bytes, so "ab" starts at 6 and its value at 6 + 2 + 2 = 10.
TEST(ArenaHashMap, EntryLayoutInTheArena) {
  ArenaHashMap map;
  map.mutate_or_create<uint32_t>(key_bytes(""), [](std::optional<uint32_t>) { return 0xAABBCCDDu; });
  map.mutate_or_create<uint32_t>(key_bytes("ab"), [](std::optional<uint32_t>) { return 7u; });
  auto empty_key = map.arena().slice(Addr{0}, 6);
  EXPECT_EQ(std::vector<uint8_t>(empty_key.begin(), empty_key.end()),
            (std::vector<uint8_t>{0, 0, 0xDD, 0xCC, 0xBB, 0xAA}));
  auto ab = map.arena().slice(Addr{6}, 8);
  EXPECT_EQ(std::vector<uint8_t>(ab.begin(), ab.end()), (std::vector<uint8_t>{2, 0, 'a', 'b', 7, 0, 0, 0}));
  EXPECT_EQ(map.get_value_addr(key_bytes("ab")), Addr{10});
}

TEST(ArenaHashMap, KeysAreCutAt65535Bytes) {
  ArenaHashMap map;
  std::string a(70000, 'x'), b(70000, 'x');
  // The strings differ only at index 69999, beyond the cut, so both updates reach one entry.
  b[69999] = 'y';
  map.mutate_or_create<uint32_t>(key_bytes(a), count_up);
  map.mutate_or_create<uint32_t>(key_bytes(b), count_up);
  EXPECT_EQ(map.len(), 1u);
  EXPECT_EQ(map.get<uint32_t>(key_bytes(b)), 2u);
  auto e = map.iter().next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->key.size(), 65535u);
}

TEST(ArenaHashMap, AgreesWithAMapModel) {
  std::mt19937 rng(11);
  ArenaHashMap map;
  std::map<std::string, uint64_t> model;
  for (int i = 0; i < 20000; ++i) {
    // Up to 11 letters out of three, the empty key included: short keys recur often, so updates
    // are exercised as well as insertions.
    std::string key(rng() % 12, 'a');
    for (char& c : key) c = static_cast<char>('a' + rng() % 3);
    uint64_t add = rng() % 100;
    uint64_t got = map.mutate_or_create<uint64_t>(
        key_bytes(key), [&](std::optional<uint64_t> v) { return v.value_or(0) + add; });
    // `model[key]` starts a new key at 0, matching `value_or(0)` in the callback.
    ASSERT_EQ(got, model[key] += add);
  }
  EXPECT_EQ(map.len(), model.size());
  // An insertion begins with the table less than half full and so brings it to half at most; a
  // one-bucket table is the exception.
  EXPECT_LE(2 * map.len(), map.capacity());
  size_t seen = 0;
  auto it = map.iter();
  while (auto e = it.next()) {
    std::string key(e->key.begin(), e->key.end());
    ASSERT_EQ(map.read<uint64_t>(e->value_addr), model.at(key));
    ++seen;
  }
  // The loop checks the entries it is given but would not notice one left out, hence the count.
  EXPECT_EQ(seen, model.size());
  EXPECT_EQ(map.get<uint64_t>(key_bytes("zzz")), std::nullopt);
}

// The callback allocates list blocks in the very arena that holds the map's keys and records,
// while the update is under way. It changes a copy of the record and returns it to be stored.
TEST(SharedArenaHashMap, UpdateMayAllocateInTheSameArena) {
  MemoryArena arena;
  SharedArenaHashMap map;
  struct Rec {
    ExpUnrolledLinkedList list;
    uint32_t last;
  };
  static_assert(sizeof(Rec) == 20);
  for (uint32_t doc = 0; doc < 300; ++doc) {
    for (std::string_view term : {"a", "b", "c"}) {
      // A nonzero remainder skips, so "c" gets docs 0, 3, ... 297, which makes 100 bytes.
      if (term == "c" && doc % 3) continue;
      map.mutate_or_create<Rec>(key_bytes(term), arena, [&](std::optional<Rec> r) {
        Rec rec = r.value_or(Rec{});
        uint8_t byte = static_cast<uint8_t>(doc);
        rec.list.extend_from_slice({&byte, 1}, arena);
        rec.last = doc;
        return rec;
      });
    }
  }
  auto rec = map.get<Rec>(key_bytes("c"), arena);
  ASSERT_TRUE(rec);
  std::vector<uint8_t> bytes;
  rec->list.read_to_end(arena, bytes);
  ASSERT_EQ(bytes.size(), 100u);
  // Doc numbers were cut to one byte when written, so the expected value is cut too: i = 86 stands
  // for doc 258 and reads 2.
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], static_cast<uint8_t>(3 * i));
  EXPECT_EQ(rec->last, 297u);
}

TEST(ExpUnrolledLinkedList, BlocksDoubleAndLink) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  std::vector<uint8_t> out;
  list.read_to_end(arena, out);
  EXPECT_TRUE(out.empty());

  std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  list.extend_from_slice(eight, arena);
  // An empty list has block_num 2, so the first append opens block 3 with 1 << 3 = 8 bytes. Eight
  // bytes fill it exactly, and block 4 waits for the ninth.
  EXPECT_EQ(list.block_num, 3u);
  EXPECT_EQ(list.remaining_cap, 0u);
  list.read_to_end(arena, out);
  EXPECT_EQ(out, eight);

  uint8_t nine = 9;
  list.extend_from_slice({&nine, 1}, arena);
  EXPECT_EQ(list.block_num, 4u);
  EXPECT_EQ(list.remaining_cap, 15u);
  // One byte is in block 4, so its start, which the link names, is one below `tail`.
  EXPECT_EQ(arena.read<uint32_t>(list.head.offset(8)), list.tail.value - 1);  // link after block 3
}

TEST(ExpUnrolledLinkedList, RoundTripsPastTheLargestBlock) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  std::vector<uint8_t> model;
  std::mt19937 rng(5);
  // Blocks 3 to 14 hold 32760 bytes together, so this total runs through several blocks of the
  // capped size. A chunk may also be empty, which must change nothing.
  while (model.size() < 200000) {
    std::vector<uint8_t> chunk(rng() % 3000);
    for (auto& b : chunk) b = static_cast<uint8_t>(rng());
    list.extend_from_slice(chunk, arena);
    model.insert(model.end(), chunk.begin(), chunk.end());
  }
  EXPECT_GT(list.block_num, 15u);
  EXPECT_LE(list.remaining_cap, 32768u);
  std::vector<uint8_t> out;
  list.read_to_end(arena, out);
  EXPECT_EQ(out, model);
}

TEST(ExpUnrolledLinkedList, WriteVintU32StraddlesBlocks) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  // 7 one-byte values, then 300 (0x2C 0x82) across the first 8-byte block's end, then u32 max.
  for (uint32_t v = 0; v < 7; ++v) list.write_vint_u32(v, arena);
  list.write_vint_u32(300, arena);
  // Block 4 has 15 bytes free, so this value takes the eight-byte store, while the earlier ones
  // went through `extend_from_slice`. Its last byte carries the top four bits and the stop bit:
  // 0x0F | 0x80 = 0x8F.
  list.write_vint_u32(UINT32_MAX, arena);
  std::vector<uint8_t> out;
  list.read_to_end(arena, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x2C, 0x82, 0x7F, 0x7F, 0x7F,
                                       0x7F, 0x8F}));
  EXPECT_EQ(list.block_num, 4u);
}

TEST(ExpullReader, ReadsBackEveryValueWhereItLies) {
  std::mt19937 rng(11);
  std::vector<uint32_t> mixed;
  // Widths of one to five bytes, so values straddle block ends of every size up to the largest.
  while (mixed.size() < 150000) mixed.push_back(static_cast<uint32_t>(rng()) >> (rng() % 32));
  const std::vector<std::vector<uint32_t>> cases = {
      {},
      {0},
      {0, 1, 2, 3, 4, 5, 6, 300, UINT32_MAX},  // 300 across the first block's end
      {UINT32_MAX, UINT32_MAX, 127, 128, 16383, 16384},
      std::vector<uint32_t>(8, 127),  // the first block exactly full
      mixed,
  };
  for (const auto& values : cases) {
    MemoryArena arena;
    ExpUnrolledLinkedList list;
    for (uint32_t v : values) list.write_vint_u32(v, arena);
    // Built after the last write, because the constructor fixes the last block's number and
    // length.
    ExpullReader reader(list, arena);
    std::vector<uint32_t> out;
    while (!reader.at_end()) out.push_back(reader.read_vint_u32());
    EXPECT_EQ(out, values) << values.size() << " values";
  }
}

TEST(ExpullReaderDeath, AValueCutByTheListsEndStops) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  const uint8_t open = 0x01;  // no stop bit
  list.extend_from_slice({&open, 1}, arena);
  ExpullReader reader(list, arena);
  // The fast scan sees the single byte without a stop bit; the slow path reads it again and then
  // finds no further block.
  EXPECT_DEATH(reader.read_vint_u32(), "a VInt in the arena ends with its list");
}

TEST(ExpUnrolledLinkedListDeath, InconsistentRecordStops) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  uint8_t b = 1;
  list.extend_from_slice({&b, 1}, arena);
  // Block 3 holds 8 bytes, so 9 free ones are impossible; unchecked, 8 - 9 would wrap to a huge
  // length.
  list.remaining_cap = 9;
  std::vector<uint8_t> out;
  EXPECT_DEATH(
      list.read_to_end(arena, out),
      "ExpUnrolledLinkedList metadata corruption detected: remaining_cap \\(9\\) > block_size \\(8\\)");
}

}  // namespace
}  // namespace skarnel::stacker
