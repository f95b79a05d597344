#include "skarnel/indexer/postings_writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "skarnel/common/log.h"
#include "skarnel/common/panic.h"
#include "skarnel/common/processors.h"

namespace skarnel::indexer {

using postings::IndexRecordOption;

// ---- IndexingTerm ----

void IndexingTerm::set_field(uint32_t field) {
  if (buf_.size() < 4) panic("assertion failed: self.is_empty()");
  buf_.resize(4);
  for (int i = 0; i < 4; ++i) buf_[i] = static_cast<uint8_t>(field >> (24 - 8 * i));
}

void IndexingTerm::set_be64(uint64_t v) {
  buf_.resize(4);
  for (int i = 0; i < 8; ++i) buf_.push_back(static_cast<uint8_t>(v >> (56 - 8 * i)));
}

void IndexingTerm::set_u64(uint64_t v) { set_be64(v); }
void IndexingTerm::set_i64(int64_t v) { set_be64(static_cast<uint64_t>(v) ^ (uint64_t{1} << 63)); }
void IndexingTerm::set_f64(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  set_be64((bits >> 63) ? ~bits : bits | (uint64_t{1} << 63));
}
void IndexingTerm::set_bool(bool v) { set_be64(v ? 1 : 0); }
void IndexingTerm::set_ip_addr(const std::array<uint8_t, 16>& a) {
  buf_.resize(4);
  buf_.insert(buf_.end(), a.begin(), a.end());
}
void IndexingTerm::set_bytes(std::span<const uint8_t> b) {
  buf_.resize(4);
  buf_.insert(buf_.end(), b.begin(), b.end());
}

// ---- paths ----

uint32_t PathToUnorderedId::get_or_allocate_unordered_id(std::string_view path) {
  if (auto it = ids_.find(path); it != ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(paths_.size());
  paths_.push_back(std::make_unique<std::string>(path));
  ids_.emplace(*paths_.back(), id);
  return id;
}

std::vector<uint32_t> PathToUnorderedId::unordered_to_ordered() const {
  std::vector<uint32_t> order(paths_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return *paths_[a] < *paths_[b]; });
  std::vector<uint32_t> out(paths_.size(), 0);
  for (uint32_t rank = 0; rank < order.size(); ++rank) out[order[rank]] = rank;
  return out;
}

std::vector<std::string_view> PathToUnorderedId::sorted_paths() const {
  std::vector<std::string_view> out;
  for (const auto& p : paths_) out.push_back(*p);
  std::sort(out.begin(), out.end());
  return out;
}

// ---- recorders ----

namespace {

struct Basic {
  using R = BasicRecorder;
  static void new_doc(R& r, uint32_t doc, stacker::MemoryArena& a) {
    r.stream.write_vint_u32(doc - r.last_doc, a);
    r.last_doc = doc;
  }
  static void add_position(R&, uint32_t, stacker::MemoryArena&) {}
  static void finish_doc(R&, stacker::MemoryArena&) {}
};
struct Freq {
  using R = TermFrequencyRecorder;
  static void new_doc(R& r, uint32_t doc, stacker::MemoryArena& a) {
    r.stream.write_vint_u32(doc - r.last_doc, a);
    r.last_doc = doc;
    ++r.docs_seen;
  }
  static void add_position(R& r, uint32_t, stacker::MemoryArena&) { ++r.doc_tf; }
  static void finish_doc(R& r, stacker::MemoryArena& a) {
    r.stream.write_vint_u32(r.doc_tf, a);
    r.doc_tf = 0;
  }
};
struct Pos {
  using R = TfAndPositionRecorder;
  static void new_doc(R& r, uint32_t doc, stacker::MemoryArena& a) {
    r.stream.write_vint_u32(doc - r.last_doc, a);
    r.last_doc = doc;
    ++r.docs_seen;
  }
  static void add_position(R& r, uint32_t pos, stacker::MemoryArena& a) {
    r.stream.write_vint_u32(pos + 1, a);
  }
  static void finish_doc(R& r, stacker::MemoryArena& a) { r.stream.write_vint_u32(0, a); }
};

template <class K>
void subscribe_hashed(uint32_t doc, uint32_t position, std::span<const uint8_t> key, uint32_t hash,
                      TermIndexingContext& ctx) {
  using R = typename K::R;
  auto& arena = ctx.arena;
  ctx.term_index.mutate_or_create_hashed<R>(key, hash, arena, [&](std::optional<R> present) {
    R r = present.value_or(R{});
    if (!present) {
      K::new_doc(r, doc, arena);
    } else if (r.last_doc != doc) {
      K::finish_doc(r, arena);
      K::new_doc(r, doc, arena);
    }
    K::add_position(r, position, arena);
    return r;
  });
}

template <class K>
void subscribe_with(uint32_t doc, uint32_t position, std::span<const uint8_t> key, TermIndexingContext& ctx) {
  key = stacker::SharedArenaHashMap::cut_key(key);
  subscribe_hashed<K>(doc, position, key, stacker::murmurhash2(key), ctx);
}

// How many terms ahead the table's bucket is asked for; the entry half as far ahead, and the block
// its postings grow in a quarter as far.
constexpr size_t kPrefetchDistance = 32;

// A VInt as `ExpUnrolledLinkedList::write_vint_u32` writes it, stored as one word: `out` needs 8
// bytes of room.
inline uint8_t* put_vint(uint8_t* out, uint32_t value) {
  size_t n = 0;
  const uint64_t word = stacker::vint_word(value, n);
  std::memcpy(out, &word, 8);
  return out + n;
}

// A batch's tokens with the recorder bytes and arena allocations of `subscribe_with` for each in
// order, but each distinct term looked up in the segment's table once: first the distinct terms,
// in the order of their first occurrence, with the three places an update touches (bucket, entry,
// postings block) fetched a few terms ahead; then the tokens in order, each updating its term's
// recorder where it lies. A term the table does not hold yet is inserted by its first token, as one
// token at a time would insert it, so the arena takes the same allocations in the same order (its
// pages, and with them where a segment ends, stay as they were). An occurrence's term index has
// `kFirstInBatch` set on the term's first occurrence in the batch.
inline constexpr uint32_t kFirstInBatch = uint32_t{1} << 31;

template <class K, class T, class O>
void subscribe_batch(uint32_t doc, std::span<const uint8_t> keys, std::span<T> terms, std::span<const O> occurrences,
                     TermIndexingContext& ctx) {
  using R = typename K::R;
  auto& table = ctx.term_index;
  auto& arena = ctx.arena;
  const size_t n = terms.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kPrefetchDistance < n) table.prefetch_bucket(terms[i + kPrefetchDistance].hash);
    if (i + kPrefetchDistance / 2 < n) {
      const T& q = terms[i + kPrefetchDistance / 2];
      table.prefetch_entry(q.hash, q.key_len + sizeof(R), arena);
    }
    if (i + kPrefetchDistance / 4 < n) {
      const T& q = terms[i + kPrefetchDistance / 4];
      // Every recorder starts with its stream.
      if (const stacker::Addr v = table.guess_value_addr(q.hash, q.key_len, arena); !v.is_null())
        arena.prefetch(arena.read<stacker::ExpUnrolledLinkedList>(v).tail);
    }
    T& t = terms[i];
    t.value = table.find_hashed(keys.subspan(t.key_start, t.key_len), t.hash, arena);
  }
  if constexpr (std::is_same_v<K, Pos>) {
    // A held term's document start (a 0, then the document's delta) is known before its first
    // occurrence: worked out once per term, the recorder's counters updated with it, so that each
    // occurrence only appends its bytes, in one store where its block has room.
    for (T& t : terms) {
      t.lead_len = 0;
      if (t.value.is_null()) continue;
      uint8_t* rec = arena.slice_mut(t.value, sizeof(R)).data();
      uint32_t last_doc;
      std::memcpy(&last_doc, rec + offsetof(R, last_doc), 4);
      if (last_doc == doc) continue;
      size_t zero_len = 0, delta_len = 0;
      const uint64_t zero = stacker::vint_word(0, zero_len);
      t.lead = zero | stacker::vint_word(doc - last_doc, delta_len) << (8 * zero_len);
      t.lead_len = static_cast<uint32_t>(zero_len + delta_len);
      std::memcpy(rec + offsetof(R, last_doc), &doc, 4);
      uint32_t docs_seen;
      std::memcpy(&docs_seen, rec + offsetof(R, docs_seen), 4);
      ++docs_seen;
      std::memcpy(rec + offsetof(R, docs_seen), &docs_seen, 4);
    }
  }
  for (const O& o : occurrences) {
    T& t = terms[o.term & ~kFirstInBatch];
    if (t.value.is_null()) {
      const auto key = keys.subspan(t.key_start, t.key_len);
      subscribe_hashed<K>(doc, o.position, key, t.hash, ctx);
      t.value = table.find_hashed(key, t.hash, arena);
      continue;
    }
    if constexpr (std::is_same_v<K, Pos>) {
      uint8_t* rec = arena.slice_mut(t.value, sizeof(R)).data();
      size_t pos_len = 0;
      const uint64_t pos = stacker::vint_word(o.position + 1, pos_len);
      // The lead only on the term's first occurrence, chosen without a branch (it is as likely as
      // not).
      const uint64_t first = uint64_t{0} - (o.term >> 31);
      const size_t lead_len = t.lead_len & first;
      const uint64_t lead = t.lead & first;
      if (lead_len + pos_len <= 8 &&
          stacker::append_word_to_stream_at(rec, lead | pos << (8 * lead_len), lead_len + pos_len, arena)) {
        continue;
      }
      uint8_t bytes[16];
      std::memcpy(bytes, &lead, 8);
      std::memcpy(bytes + lead_len, &pos, 8);
      stacker::append_to_stream_at(rec, std::span<const uint8_t>(bytes, lead_len + pos_len), arena);
    } else {
      R r = arena.read<R>(t.value);
      if (r.last_doc != doc) {
        K::finish_doc(r, arena);
        K::new_doc(r, doc, arena);
      }
      K::add_position(r, o.position, arena);
      arena.write_at<R>(t.value, r);
    }
  }
}

// The batch's own table is small enough to stay in the nearest caches: a cheap hash of the text
// does there (the segment's table needs murmurhash2, computed once per distinct term). `head` is
// the text's first 8 bytes, zero-padded; 8 bytes from each word's start must be readable.
inline uint64_t load_word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint64_t head_of(const uint8_t* p, size_t n) {
  return n >= 8 ? load_word(p) : load_word(p) & ~(~uint64_t{0} << (8 * n));
}
inline uint32_t batch_hash(const uint8_t* p, size_t n, uint64_t head) {
  constexpr uint64_t kMul = 0x9E37'79B9'7F4A'7C15;
  uint64_t h = (head ^ (n + 1) * kMul) * kMul;
  if (n > 8) {
    // Whole words, then the last bytes as a word that may overlap the one before.
    h ^= h >> 29;
    for (size_t i = 8; i + 8 < n; i += 8) {
      h = (h ^ load_word(p + i)) * kMul;
      h ^= h >> 29;
    }
    h = (h ^ load_word(p + n - 8)) * kMul;
  }
  return static_cast<uint32_t>(h >> 32);
}

uint32_t map_doc(const DocIdMapping* m, uint32_t doc) {
  if (!m) return doc;
  if (doc >= m->old_to_new.size()) panic(fmt::format("doc {} beyond the doc id mapping", doc));
  return m->old_to_new[doc];
}

// Makes elements given no value without initialising them: the finish's term arrays are megabytes,
// every entry written before it is read.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using TermEntries = std::vector<TermEntry, UninitAllocator<TermEntry>>;

// Vectors of a segment's finish kept for the next finish with their capacity. A commit of a few
// hundred documents otherwise has its arrays' fresh pages faulted in and zeroed by the system, and
// once others' writes have filled the page cache each of those faults may first wait for a page to
// be reclaimed. At most kKeptBytes in all kinds together; the smallest make room for larger ones.
constexpr size_t kKeptBytes = size_t{32} << 20;
std::mutex kept_mu;
size_t kept_bytes = 0;  // guarded by kept_mu

template <class V>
class KeptVectors {
 public:
  // Empty: the smallest kept one with room for `n` elements, else the largest kept one.
  V take(size_t n) {
    std::lock_guard lock(kept_mu);
    if (kept_.empty()) return V();
    size_t best = 0;
    for (size_t i = 1; i < kept_.size(); ++i) {
      const size_t c = kept_[i].capacity(), b = kept_[best].capacity();
      if (b < n ? c > b : c >= n && c < b) best = i;
    }
    V v = std::move(kept_[best]);
    kept_.erase(kept_.begin() + static_cast<ptrdiff_t>(best));
    kept_bytes -= bytes_of(v);
    return v;
  }
  void give(V&& v) {
    v.clear();
    const size_t b = bytes_of(v);
    std::lock_guard lock(kept_mu);
    while (kept_bytes + b > kKeptBytes && !kept_.empty()) {
      auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                       [](const V& x, const V& y) { return x.capacity() < y.capacity(); });
      if (smallest->capacity() >= v.capacity()) return;  // dropped: the kept ones are as large
      kept_bytes -= bytes_of(*smallest);
      kept_.erase(smallest);
    }
    if (kept_bytes + b > kKeptBytes) return;
    kept_bytes += b;
    kept_.push_back(std::move(v));
  }

 private:
  static size_t bytes_of(const V& v) { return v.capacity() * sizeof(typename V::value_type); }
  std::vector<V> kept_;  // guarded by kept_mu
};

// Given back to `pool` when it goes out of scope.
template <class V>
class KeptVector {
 public:
  // Room for `n` elements, with some to spare for a later, larger finish when it has to grow.
  KeptVector(KeptVectors<V>& pool, size_t n) : pool_(pool), v_(pool.take(n)) {
    if (v_.capacity() < n) v_.reserve(n + n / 4);
  }
  KeptVector(const KeptVector&) = delete;
  ~KeptVector() { pool_.give(std::move(v_)); }
  V& operator*() { return v_; }
  V* operator->() { return &v_; }

 private:
  KeptVectors<V>& pool_;
  V v_;
};

KeptVectors<TermEntries>& kept_entries() {
  static KeptVectors<TermEntries> pool;
  return pool;
}
KeptVectors<std::vector<uint8_t>>& kept_bytes_vectors() {
  static KeptVectors<std::vector<uint8_t>> pool;
  return pool;
}
KeptVectors<std::vector<termdict::TermInfo>>& kept_infos() {
  static KeptVectors<std::vector<termdict::TermInfo>> pool;
  return pool;
}

// The most threads a segment's finish writes on.
constexpr size_t kMaxFinishThreads = 4;

// Sorts the entries by field, path, then term bytes. A commit waits for this sort of every term of
// its segment: a radix sort from the most significant byte of (group, head), a large group's
// first-byte buckets on several threads, with small buckets sorted by comparison and only terms
// alike in their first 8 bytes comparing more.
struct SortKey {
  uint64_t head;
  uint32_t group;  // rank of (field, path) among the segment's
  uint32_t at;     // entry index
};

// Sorts `keys` by head from byte `byte` down, then by term bytes; `spare` is as long and its
// contents are lost. Each byte's pass moves the keys into the other array and sorts on there.
void sort_bucket(std::span<SortKey> keys, std::span<SortKey> spare, int byte, std::span<const TermEntry> entries,
                 bool result_in_spare = false) {
  const auto term_less = [&](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    const auto& x = entries[a.at].term;
    const auto& y = entries[b.at].term;
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  };
  constexpr size_t kCompareBelow = 96;
  if (keys.size() < kCompareBelow || byte < 0) {
    std::sort(keys.begin(), keys.end(), term_less);
    if (result_in_spare) std::copy(keys.begin(), keys.end(), spare.begin());
    return;
  }
  std::array<uint32_t, 257> start{};
  const int shift = 8 * byte;
  for (const SortKey& k : keys) ++start[(k.head >> shift & 0xFF) + 1];
  for (size_t b = 1; b <= 256; ++b) start[b] += start[b - 1];
  std::array<uint32_t, 256> next;
  std::copy_n(start.begin(), 256, next.begin());
  for (const SortKey& k : keys) spare[next[k.head >> shift & 0xFF]++] = k;
  // The keys now lie in `spare`: their sorted order belongs in `keys` unless asked otherwise.
  for (size_t b = 0; b < 256; ++b) {
    const size_t n = start[b + 1] - start[b];
    if (n == 0) continue;
    sort_bucket(spare.subspan(start[b], n), keys.subspan(start[b], n), byte - 1, entries, !result_in_spare);
  }
}

// Runs `task` for 0 .. count - 1 on up to `threads` threads, this one among them, each taking the
// next number left; returns once all are done.
template <class Task>
void run_tasks(size_t threads, size_t count, const Task& task) {
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t t = next.fetch_add(1); t < count; t = next.fetch_add(1)) task(t);
  };
  std::vector<std::future<void>> helpers;
  for (size_t h = 1; h < std::min(threads, count); ++h) helpers.push_back(std::async(std::launch::async, take));
  take();
  for (auto& h : helpers) h.get();
}

// A group this large has the buckets of its first byte sorted on several threads.
constexpr size_t kSortApartFrom = 16384;

// `sort_bucket` from the first byte, the buckets it makes sorted on `threads` threads.
void sort_bucket_on_threads(std::span<SortKey> keys, std::span<SortKey> spare, std::span<const TermEntry> entries,
                            size_t threads) {
  std::array<uint32_t, 257> start{};
  for (const SortKey& k : keys) ++start[(k.head >> 56) + 1];
  for (size_t b = 1; b <= 256; ++b) start[b] += start[b - 1];
  std::array<uint32_t, 256> next;
  std::copy_n(start.begin(), 256, next.begin());
  for (const SortKey& k : keys) spare[next[k.head >> 56]++] = k;
  run_tasks(threads, 256, [&](size_t b) {
    const size_t n = start[b + 1] - start[b];
    if (n > 0) sort_bucket(spare.subspan(start[b], n), keys.subspan(start[b], n), 6, entries, true);
  });
}

void sort_entries(TermEntries& entries, size_t threads) {
  const size_t n = entries.size();
  if (n < 2) return;
  const auto group_of = [](const TermEntry& e) { return uint64_t{e.field} << 32 | e.path; };
  // Groups numbered as first seen (an entry's group mostly that of the one before), then ranked.
  static KeptVectors<std::vector<SortKey, UninitAllocator<SortKey>>> kept_keys;
  KeptVector keys_kept(kept_keys, n), spare_kept(kept_keys, n);
  keys_kept->resize(n);
  spare_kept->resize(n);
  SortKey* const keys = keys_kept->data();
  SortKey* const spare = spare_kept->data();
  std::vector<uint64_t> seen;
  std::unordered_map<uint64_t, uint32_t> number;
  uint64_t last_group = ~uint64_t{0};
  uint32_t last_number = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t g = group_of(entries[i]);
    if (g != last_group) {
      auto [it, fresh] = number.try_emplace(g, static_cast<uint32_t>(seen.size()));
      if (fresh) seen.push_back(g);
      last_group = g;
      last_number = it->second;
    }
    keys[i] = {entries[i].head, last_number, static_cast<uint32_t>(i)};
  }
  std::vector<uint32_t> by_rank(seen.size());
  for (uint32_t k = 0; k < by_rank.size(); ++k) by_rank[k] = k;
  std::sort(by_rank.begin(), by_rank.end(), [&](uint32_t a, uint32_t b) { return seen[a] < seen[b]; });
  std::vector<uint32_t> rank(seen.size());
  for (uint32_t r = 0; r < by_rank.size(); ++r) rank[by_rank[r]] = r;
  std::vector<uint32_t> group_start(seen.size() + 1, 0);
  for (size_t i = 0; i < n; ++i) ++group_start[(keys[i].group = rank[keys[i].group]) + 1];
  for (size_t g = 1; g < group_start.size(); ++g) group_start[g] += group_start[g - 1];
  const std::span<SortKey> all(keys, n), scratch(spare, n);
  if (seen.size() > 1) {
    std::vector<uint32_t> next(group_start.begin(), group_start.end() - 1);
    for (const SortKey& k : all) scratch[next[k.group]++] = k;
    std::copy(scratch.begin(), scratch.end(), all.begin());
  }
  for (size_t g = 0; g + 1 < group_start.size(); ++g) {
    const size_t len = group_start[g + 1] - group_start[g];
    if (threads > 1 && len >= kSortApartFrom) {
      sort_bucket_on_threads(all.subspan(group_start[g], len), scratch.subspan(group_start[g], len), entries,
                             threads);
    } else {
      sort_bucket(all.subspan(group_start[g], len), scratch.subspan(group_start[g], len), 7, entries);
    }
  }
  if (threads > 1 && n >= kSortApartFrom) {
    // Gathered into a second array on several threads: the walk below reads and writes its
    // entries at random, one cache miss after another.
    KeptVector kept(kept_entries(), n);
    TermEntries& sorted = *kept;
    sorted.resize(n);
    constexpr size_t kGatherPart = 8192;
    run_tasks(threads, (n + kGatherPart - 1) / kGatherPart, [&](size_t p) {
      const size_t end = std::min(n, (p + 1) * kGatherPart);
      for (size_t i = p * kGatherPart; i < end; ++i) {
        if (i + 16 < end) __builtin_prefetch(&entries[keys[i + 16].at]);
        sorted[i] = entries[keys[i].at];
      }
    });
    entries.swap(sorted);
    return;
  }
  // Entries into their places along the permutation's cycles, without a second array.
  for (size_t i = 0; i < n; ++i) {
    if (keys[i].at == i) continue;
    const TermEntry first = entries[i];
    size_t j = i;
    for (;;) {
      const size_t from = keys[j].at;
      keys[j].at = static_cast<uint32_t>(j);
      if (from == i) {
        entries[j] = first;
        break;
      }
      entries[j] = entries[from];
      j = from;
    }
  }
}

// Fields with fewer terms build their dictionary in one pass with the postings.
constexpr size_t kKeysApartFrom = 4096;

IoResult<termdict::KeyFst> key_fst(std::span<const TermEntry> terms) {
  auto keys = termdict::KeyFstBuilder::create();
  if (!keys) return std::unexpected(std::move(keys.error()));
  for (size_t k = 0; k < terms.size(); ++k) {
    // The keys lie at random in the arena, each first read here.
    if (k + 8 < terms.size()) stacker::prefetch_line(terms[k + 8].term.data());
    if (auto r = keys->insert_key(terms[k].term); !r) return std::unexpected(std::move(r.error()));
  }
  return std::move(*keys).finish();
}

// A large field's terms go in parts of this many, each written into memory on whichever of the
// finish's threads is free and appended in term order: a commit waits for the finish, and on one
// thread writing the postings is most of it.
constexpr size_t kTermsPerPart = 4096;

struct SerializedPart {
  std::vector<uint8_t> postings, positions;
  std::vector<termdict::TermInfo> infos;
  IoResult<void> result;
  std::exception_ptr thrown;
  bool done = false;  // guarded by the parts' mutex
};

// Writes `terms` into `out` in parts on `threads` threads, this one among them, and builds the
// dictionary's keys on one of the others before it takes parts: the keys, or the first error.
IoResult<termdict::KeyFst> serialize_in_parts(std::span<const TermEntry> terms,
                                              const RecorderPostingsWriter& writer, IndexRecordOption option,
                                              const std::optional<fieldnorm::FieldNormReader>& norms,
                                              const TermIndexingContext& ctx, postings::FieldSerializer& out,
                                              const DocIdMapping* mapping, size_t threads) {
  const size_t count = (terms.size() + kTermsPerPart - 1) / kTermsPerPart;
  std::vector<SerializedPart> parts(count);
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable written;
  auto write_part = [&](size_t p) {
    SerializedPart& part = parts[p];
    try {
      part.postings = kept_bytes_vectors().take(0);
      part.positions = kept_bytes_vectors().take(0);
      part.infos = kept_infos().take(0);
      VecWriter postings(part.postings), positions(part.positions);
      postings::FieldSerializer fs(postings, &positions, option, writer.total_num_tokens(), norms, part.infos);
      RecorderPostingsWriter local(writer.kind());
      const size_t from = p * kTermsPerPart;
      part.result = local.serialize(terms.subspan(from, std::min(kTermsPerPart, terms.size() - from)), {}, ctx,
                                    fs, mapping);
      if (part.result) part.result = std::move(fs).close_part();
    } catch (...) {
      part.thrown = std::current_exception();
    }
    {
      std::lock_guard lock(mu);
      part.done = true;
    }
    written.notify_all();
  };
  auto take_parts = [&] {
    for (size_t p = next.fetch_add(1); p < count; p = next.fetch_add(1)) write_part(p);
  };
  // Declared after what they use: on the way out they are waited for first.
  std::future<IoResult<termdict::KeyFst>> keys = std::async(std::launch::async, [&] {
    auto built = key_fst(terms);
    take_parts();
    return built;
  });
  std::vector<std::future<void>> helpers;
  for (size_t t = 2; t < threads; ++t) helpers.push_back(std::async(std::launch::async, take_parts));
  IoResult<void> appended;
  std::exception_ptr thrown;
  for (size_t w = 0; w < count; ++w) {
    // Parts are written here too while the next one to append is not done.
    for (;;) {
      {
        std::unique_lock lock(mu);
        if (parts[w].done) break;
      }
      if (const size_t p = next.fetch_add(1); p < count) {
        write_part(p);
        continue;
      }
      std::unique_lock lock(mu);
      written.wait(lock, [&] { return parts[w].done; });
      break;
    }
    SerializedPart& part = parts[w];
    if (part.thrown && !thrown) thrown = part.thrown;
    if (appended && !thrown) appended = part.result;
    if (appended && !thrown) appended = out.append_part(part.postings, part.positions, part.infos);
    kept_bytes_vectors().give(std::move(part.postings));
    kept_bytes_vectors().give(std::move(part.positions));
    kept_infos().give(std::move(part.infos));
    part = SerializedPart{.done = true};
    if (!appended || thrown) {
      next.store(count);  // the rest are not written; those being written are waited for below
      break;
    }
  }
  for (auto& h : helpers) h.get();
  auto built = keys.get();
  if (thrown) std::rethrow_exception(thrown);
  if (!appended) return std::unexpected(std::move(appended.error()));
  return built;
}

}  // namespace

void RecorderPostingsWriter::subscribe(uint32_t doc, uint32_t position, const IndexingTerm& term,
                                       TermIndexingContext& ctx) {
  ++total_num_tokens_;
  switch (kind_) {
    case RecorderKind::Basic:
      return subscribe_with<Basic>(doc, position, term.bytes(), ctx);
    case RecorderKind::TermFrequency:
      return subscribe_with<Freq>(doc, position, term.bytes(), ctx);
    case RecorderKind::TfAndPosition:
      return subscribe_with<Pos>(doc, position, term.bytes(), ctx);
  }
}

inline void RecorderPostingsWriter::add_pending(const uint8_t* text, uint32_t start, size_t len,
                                                uint32_t position) {
  const uint8_t* p = text + start;
  const uint64_t head = head_of(p, len);
  const uint32_t h = batch_hash(p, len, head);
  const auto mask = static_cast<uint32_t>(batch_slots_.size() - 1);
  for (uint32_t s = h & mask;; s = (s + 1) & mask) {
    BatchSlot& slot = batch_slots_[s];
    if (slot.term == 0) {
      const auto id = static_cast<uint32_t>(batch_terms_.size());
      batch_terms_.push_back({start, static_cast<uint32_t>(len), 0, 0, 0, s, stacker::Addr::null(), 0, 0});
      slot = {head, h, static_cast<uint16_t>(len), static_cast<uint16_t>(id + 1)};
      batch_positions_.push_back({position, id | kFirstInBatch});
      if (2 * batch_terms_.size() >= batch_slots_.size()) grow_batch_slots();
      return;
    }
    if (slot.hash == h && slot.len == len && slot.head == head &&
        (len <= 8 ||
         stacker::keys_equal(p + 8, text + batch_terms_[slot.term - 1].text_start + 8, len - 8))) {
      batch_positions_.push_back({position, slot.term - 1u});
      return;
    }
  }
}

void RecorderPostingsWriter::grow_batch_slots() {
  std::vector<BatchSlot> old(2 * batch_slots_.size());
  old.swap(batch_slots_);
  const auto mask = static_cast<uint32_t>(batch_slots_.size() - 1);
  for (const BatchSlot& held : old) {
    if (held.term == 0) continue;
    uint32_t s = held.hash & mask;
    while (batch_slots_[s].term != 0) s = (s + 1) & mask;
    batch_slots_[s] = held;
    batch_terms_[held.term - 1].slot = s;
  }
}

void RecorderPostingsWriter::flush_pending(std::span<const uint8_t> prefix, uint32_t doc,
                                           TermIndexingContext& ctx) {
  const auto* text = reinterpret_cast<const uint8_t*>(batch_.text());
  // The keys one after another, copied 16 bytes at a time (a library call per few bytes cost more
  // than the copy): the batch's texts are readable 16 bytes past each start, and the keys get as
  // much room past their end.
  constexpr size_t kStep = tokenizer::TokenBatch::kSlack;
  size_t total = 0;
  for (const auto& t : batch_terms_) total += prefix.size() + t.text_len;
  keys_.resize(total + kStep);
  uint8_t head[kStep] = {};
  const bool short_prefix = prefix.size() <= kStep;
  if (short_prefix) std::copy(prefix.begin(), prefix.end(), head);
  uint8_t* out = keys_.data();
  for (auto& t : batch_terms_) {
    t.key_start = static_cast<uint32_t>(out - keys_.data());
    t.key_len = static_cast<uint32_t>(prefix.size() + t.text_len);
    if (short_prefix) {
      std::memcpy(out, head, kStep);
    } else {
      std::memcpy(out, prefix.data(), prefix.size());
    }
    out += prefix.size();
    for (size_t i = 0; i < t.text_len; i += kStep) std::memcpy(out + i, text + t.text_start + i, kStep);
    out += t.text_len;
    t.hash = stacker::murmurhash2(std::span<const uint8_t>(keys_.data() + t.key_start, t.key_len));
    batch_slots_[t.slot] = BatchSlot{};
  }
  total_num_tokens_ += batch_positions_.size();
  const std::span<PendingTerm> terms(batch_terms_);
  const std::span<const PendingPosition> occurrences(batch_positions_);
  switch (kind_) {
    case RecorderKind::Basic:
      subscribe_batch<Basic>(doc, keys_, terms, occurrences, ctx);
      break;
    case RecorderKind::TermFrequency:
      subscribe_batch<Freq>(doc, keys_, terms, occurrences, ctx);
      break;
    case RecorderKind::TfAndPosition:
      subscribe_batch<Pos>(doc, keys_, terms, occurrences, ctx);
      break;
  }
  batch_terms_.clear();
  batch_positions_.clear();
  // Back to the small table after a long text.
  if (batch_slots_.size() > kFirstBatchSlots) batch_slots_.assign(kFirstBatchSlots, BatchSlot{});
}

void RecorderPostingsWriter::index_text(uint32_t doc, tokenizer::TokenStream& tokens, IndexingTerm& term,
                                        TermIndexingContext& ctx, TokenPositionState& state) {
  const size_t prefix_len = term.len();
  const std::span<const uint8_t> prefix = term.bytes().first(prefix_len);
  // Keys as the segment's table keeps them: cut to its longest length.
  const size_t max_text = stacker::kMaxKeyLen - std::min(prefix_len, stacker::kMaxKeyLen);
  const uint32_t base = state.next_base;
  uint32_t end = base;
  uint32_t count = 0;
  if (batch_slots_.empty()) batch_slots_.assign(kFirstBatchSlots, BatchSlot{});
  batch_terms_.clear();
  batch_positions_.clear();
  for (;;) {
    batch_.clear();
    if (tokens.advance_many(batch_, kPendingBatch) == 0) break;
    const auto entries = batch_.entries();
    const auto longs = batch_.long_tokens();
    const auto* text = reinterpret_cast<const uint8_t*>(batch_.text());
    size_t next_long = 0;
    uint32_t from = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      const uint32_t at = std::exchange(from, e.text_end);
      if (next_long < longs.size() && longs[next_long].first == i) {
        log(LogLevel::Warn, "skarnel::postings::postings_writer",
            fmt::format(
                "A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for MAX_TOKEN_LEN in the "
                "documentation for more information.",
                longs[next_long].second, MAX_TOKEN_LEN));
        ++next_long;
        continue;
      }
      const uint32_t start = base + e.position;
      end = std::max(end, start + e.position_length);
      add_pending(text, at, std::min<size_t>(e.text_end - at, max_text), start);
      ++count;
    }
    flush_pending(prefix, doc, ctx);
  }
  state.next_base = end + 1;
  state.token_count += count;
  term.truncate_raw(prefix_len);
}

IoResult<void> RecorderPostingsWriter::serialize_one(std::span<const uint8_t> term, stacker::Addr addr,
                                                     RecorderKind kind, const TermIndexingContext& ctx,
                                                     postings::FieldSerializer& ser,
                                                     const DocIdMapping* mapping) {
  const auto& arena = ctx.arena;
  uint32_t docs_seen = 0;
  uint32_t last_tf = 0;
  // Every recorder starts with its stream.
  const auto stream = arena.read<stacker::ExpUnrolledLinkedList>(addr);
  switch (kind) {
    case RecorderKind::Basic:
      break;
    case RecorderKind::TermFrequency: {
      const auto r = arena.read<TermFrequencyRecorder>(addr);
      docs_seen = r.docs_seen;
      last_tf = r.doc_tf;
      break;
    }
    case RecorderKind::TfAndPosition:
      docs_seen = arena.read<TfAndPositionRecorder>(addr).docs_seen;
      break;
  }
  if (auto r = ser.new_term(term, docs_seen, kind != RecorderKind::Basic); !r) return r;
  stacker::ExpullReader cur(stream, arena);
  uint32_t doc = 0;
  switch (kind) {
    case RecorderKind::Basic: {
      deltas_.clear();
      while (!cur.at_end()) {
        doc += cur.read_vint_u32();
        deltas_.push_back(map_doc(mapping, doc));
      }
      if (mapping) std::sort(deltas_.begin(), deltas_.end());
      for (uint32_t d : deltas_) ser.write_doc(d, 0, {});
      break;
    }
    case RecorderKind::TermFrequency: {
      doc_tfs_.clear();
      while (!cur.at_end()) {
        doc += cur.read_vint_u32();
        const uint32_t tf = cur.at_end() ? last_tf : cur.read_vint_u32();
        doc_tfs_.emplace_back(map_doc(mapping, doc), tf);
      }
      if (mapping) std::sort(doc_tfs_.begin(), doc_tfs_.end());
      for (auto [d, tf] : doc_tfs_) ser.write_doc(d, tf, {});
      break;
    }
    case RecorderKind::TfAndPosition: {
      deltas_.clear();
      doc_ranges_.clear();
      if (!mapping) {
        // In order already: each delta straight to the serializer as it is read.
        while (!cur.at_end()) {
          doc += cur.read_vint_u32();
          uint32_t prev = 1;  // the first position is written plus one
          uint32_t count = 0;
          while (!cur.at_end()) {
            const uint32_t v = cur.read_vint_u32();
            if (v == 0) break;
            ser.add_position_delta(v - prev);
            prev = v;
            ++count;
          }
          ser.write_doc_after_positions(doc, count);
        }
        break;
      }
      while (!cur.at_end()) {
        doc += cur.read_vint_u32();
        const auto start = static_cast<uint32_t>(deltas_.size());
        uint32_t prev = 0;
        bool first = true;
        while (!cur.at_end()) {
          const uint32_t v = cur.read_vint_u32();
          if (v == 0) break;
          deltas_.push_back(first ? v - 1 : v - prev);
          prev = v;
          first = false;
        }
        doc_ranges_.push_back({map_doc(mapping, doc), start, static_cast<uint32_t>(deltas_.size())});
      }
      std::sort(doc_ranges_.begin(), doc_ranges_.end());
      for (const auto& [d, s, e] : doc_ranges_) {
        ser.write_doc(d, e - s, std::span<const uint32_t>(deltas_.data() + s, e - s));
      }
      break;
    }
  }
  return ser.close_term();
}

IoResult<void> RecorderPostingsWriter::serialize(std::span<const TermEntry> entries,
                                                 std::span<const std::string_view>,
                                                 const TermIndexingContext& ctx,
                                                 postings::FieldSerializer& ser,
                                                 const DocIdMapping* mapping) {
  // In term order the recorders lie at random in the arena: each one, then its first block, is
  // asked for a few terms ahead.
  const auto& arena = ctx.arena;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (k + 16 < entries.size()) {
      arena.prefetch(entries[k + 16].recorder);
      arena.prefetch(entries[k + 16].recorder.offset(64));
    }
    if (k + 8 < entries.size()) arena.prefetch(arena.read<stacker::ExpUnrolledLinkedList>(entries[k + 8].recorder).head);
    const auto& e = entries[k];
    if (auto r = serialize_one(e.term, e.recorder, kind_, ctx, ser, mapping); !r) return r;
  }
  return {};
}

IoResult<void> JsonPostingsWriter::serialize(std::span<const TermEntry> entries,
                                             std::span<const std::string_view> ordered_paths,
                                             const TermIndexingContext& ctx, postings::FieldSerializer& ser,
                                             const DocIdMapping* mapping) {
  term_buf_.clear();
  term_buf_.reserve(48);
  size_t prefix_len = 0;
  bool have_path = false;
  uint32_t path = 0;
  for (const auto& e : entries) {
    if (!have_path || e.path != path) {
      if (e.path >= ordered_paths.size())
        panic(fmt::format("path id {} beyond {} paths", e.path, ordered_paths.size()));
      term_buf_.clear();
      for (char c : ordered_paths[e.path]) term_buf_.push_back(c == 0 ? 0x30 : static_cast<uint8_t>(c));
      term_buf_.push_back(0);
      prefix_len = term_buf_.size();
      path = e.path;
      have_path = true;
    } else {
      term_buf_.resize(prefix_len);
    }
    term_buf_.insert(term_buf_.end(), e.term.begin(), e.term.end());
    const uint8_t code = e.term.empty() ? 0 : e.term[0];
    RecorderKind kind;
    if (code == 's') {
      kind = text_.kind();
    } else if (std::string_view("bcdfhijopu").find(static_cast<char>(code)) != std::string_view::npos &&
               code != 0) {
      kind = RecorderKind::Basic;
    } else {
      panic("Invalid type code in JSON term");
    }
    auto& writer = kind == RecorderKind::Basic && code != 's' ? non_text_ : text_;
    if (auto r = writer.serialize_one(term_buf_, e.recorder, kind, ctx, ser, mapping); !r) return r;
  }
  return {};
}

std::unique_ptr<PostingsWriter> posting_writer_for_field(const schema::FieldEntry& entry) {
  auto kind_of = [](const std::optional<schema::TextFieldIndexing>& i) {
    if (!i) return RecorderKind::Basic;
    switch (i->record) {
      case IndexRecordOption::Basic:
        return RecorderKind::Basic;
      case IndexRecordOption::WithFreqs:
        return RecorderKind::TermFrequency;
      case IndexRecordOption::WithFreqsAndPositions:
        return RecorderKind::TfAndPosition;
    }
    return RecorderKind::Basic;
  };
  const auto& t = entry.field_type();
  if (t.kind() == schema::FieldTypeKind::Str)
    return std::make_unique<RecorderPostingsWriter>(kind_of(t.text_options()->indexing));
  if (t.kind() == schema::FieldTypeKind::JsonObject) {
    return std::make_unique<JsonPostingsWriter>(kind_of(t.json_object_options()->indexing));
  }
  return std::make_unique<RecorderPostingsWriter>(RecorderKind::Basic);
}

InvertedIndexWriterState::InvertedIndexWriterState(const schema::Schema& schema) : fieldnorms(schema) {
  for (uint32_t f = 0; f < schema.num_fields(); ++f) {
    per_field.push_back(posting_writer_for_field(schema.get_field_entry(schema::Field{f})));
  }
}

std::expected<void, EngineError> serialize_postings(InvertedIndexWriterState state,
                                                    const index::Segment& segment,
                                                    const DocIdMapping* mapping) {
  state.fieldnorms.fill_to_max_doc(state.max_doc);
  {
    auto sink = segment.open_write(index::SegmentComponent::field_norms());
    if (!sink) return std::unexpected(EngineError::from_open_write(std::move(sink.error())));
    auto r = state.fieldnorms.serialize(directory::CompositeWrite::wrap(std::move(*sink)),
                                        mapping ? &mapping->new_to_old : nullptr);
    if (!r) return std::unexpected(EngineError::internal_error(r.error().display()));
  }
  auto fn_file = segment.open_read(index::SegmentComponent::field_norms());
  if (!fn_file) return std::unexpected(EngineError::from_open_read(std::move(fn_file.error())));
  auto readers = fieldnorm::FieldNormReaders::open(*fn_file);
  if (!readers) return std::unexpected(std::move(readers.error()));

  const auto to_ordered = state.ctx.path_to_unordered_id.unordered_to_ordered();
  const schema::Schema& schema = segment.schema();
  auto be32 = [](std::span<const uint8_t> k, size_t at) {
    return uint32_t{k[at]} << 24 | uint32_t{k[at + 1]} << 16 | uint32_t{k[at + 2]} << 8 | uint32_t{k[at + 3]};
  };
  std::vector<uint8_t> json_field(schema.num_fields());
  for (uint32_t f = 0; f < json_field.size(); ++f)
    json_field[f] =
        schema.get_field_entry(schema::Field{f}).field_type().kind() == schema::FieldTypeKind::JsonObject;
  // Helper threads gain nothing in a process held to one processor.
  const size_t processors = std::max(1u, skarnel::affinity_processors());
  // The terms in the order they were made, which is the arena's: read forward, a few ahead, in
  // parts on the finish's threads.
  const auto& arena = state.ctx.arena;
  const std::span<const uint32_t> made = state.ctx.term_index.insertion_order();
  if (made.size() != state.ctx.term_index.len()) panic("the term table lists not every term it holds");
  KeptVector kept(kept_entries(), made.size());
  TermEntries& entries = *kept;
  entries.resize(made.size());
  constexpr size_t kCollectPart = 16384;
  const auto collect = [&](size_t part) {
    const size_t end = std::min(made.size(), (part + 1) * kCollectPart);
    for (size_t i = part * kCollectPart; i < end; ++i) {
      if (i + 16 < end) arena.prefetch(stacker::Addr{made[i + 16]});
      const auto e = stacker::SharedArenaHashMap::entry_at(made[i], arena);
      TermEntry& t = entries[i];
      t.field = be32(e.key, 0);
      t.path = 0;
      t.recorder = e.value_addr;
      if (t.field < json_field.size() && json_field[t.field]) {
        const uint32_t unordered = be32(e.key, 4);
        if (unordered >= to_ordered.size()) panic(fmt::format("path id {} beyond the path table", unordered));
        t.path = to_ordered[unordered];
        t.term = e.key.subspan(8);
      } else {
        t.term = e.key.subspan(4);
      }
      t.head = 0;
      for (size_t k = 0; k < 8; ++k) t.head = t.head << 8 | (k < t.term.size() ? t.term[k] : 0);
    }
  };
  run_tasks(std::min(processors, kMaxFinishThreads), (made.size() + kCollectPart - 1) / kCollectPart, collect);
  sort_entries(entries, std::min(processors, kMaxFinishThreads));
  const auto paths = state.ctx.path_to_unordered_id.sorted_paths();

  auto ser = postings::InvertedIndexSerializer::open(segment);
  if (!ser) return std::unexpected(std::move(ser.error()));
  size_t i = 0;
  while (i < entries.size()) {
    size_t j = i;
    while (j < entries.size() && entries[j].field == entries[i].field) ++j;
    const uint32_t field = entries[i].field;
    auto& writer = *state.per_field.at(field);
    auto fn = readers->field_reader(field);
    if (!fn) return std::unexpected(std::move(fn.error()));
    const std::span<const TermEntry> terms(entries.data() + i, j - i);
    // A large field's dictionary keys are compiled on a thread of their own while the others
    // write the postings: a commit waits for both.
    const bool keys_apart = processors > 1 && writer.keys_are_terms() && terms.size() >= kKeysApartFrom;
    const std::optional<fieldnorm::FieldNormReader> norms = std::move(*fn);
    auto fs = ser->new_field(field, writer.total_num_tokens(), norms, keys_apart);
    if (!fs) return std::unexpected(EngineError::from_io(std::move(fs.error())));
    const auto* recorder = dynamic_cast<const RecorderPostingsWriter*>(&writer);
    if (keys_apart && recorder) {
      const auto option = postings::field_record_option(schema.get_field_entry(schema::Field{field}));
      auto built = serialize_in_parts(terms, *recorder, option.value_or(IndexRecordOption::Basic), norms,
                                      state.ctx, *fs, mapping, std::min(processors, kMaxFinishThreads));
      if (!built) return std::unexpected(EngineError::from_io(std::move(built.error())));
      if (auto r = std::move(*fs).close_with(*built); !r)
        return std::unexpected(EngineError::from_io(std::move(r.error())));
      i = j;
      continue;
    }
    std::future<IoResult<termdict::KeyFst>> keys;
    if (keys_apart) keys = std::async(std::launch::async, [terms] { return key_fst(terms); });
    if (auto r = writer.serialize(terms, paths, state.ctx, *fs, mapping); !r) {
      return std::unexpected(EngineError::from_io(std::move(r.error())));
    }
    if (keys_apart) {
      auto built = keys.get();
      if (!built) return std::unexpected(EngineError::from_io(std::move(built.error())));
      if (auto r = std::move(*fs).close_with(*built); !r)
        return std::unexpected(EngineError::from_io(std::move(r.error())));
    } else if (auto r = std::move(*fs).close(); !r) {
      return std::unexpected(EngineError::from_io(std::move(r.error())));
    }
    i = j;
  }
  if (auto r = std::move(*ser).close(); !r)
    return std::unexpected(EngineError::from_io(std::move(r.error())));
  return {};
}

}  // namespace skarnel::indexer
