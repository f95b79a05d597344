/*
 * Turns folded names into trigram posting lists, lead lists and byte and pair counts, and keeps
 * the counts current as names come and go. A build reads the names twice: `take` sizes each part's
 * lists, then `finish` lays out one buffer of exactly that size and the parts write into it.
 * `read_from` fills the same tables from stored bytes, adopting them only after its checks. Later
 * additions wait in `recent_` until enough have gathered for a new build. Node 0 is never listed,
 * so 0 can stand for "no node yet" in the delta coding.
 */
#include "index/name_index.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "index/scan.h"
#include "index/tree.h"
#include "platform/process/process.h"
#include "skarnel/common/signal_stack.h"

namespace tolvenar::index {

namespace {

constexpr uint32_t kNone = ~0u;
constexpr uint32_t kLongest = 100;  // folded lengths from here on share the last lead group

uint32_t length_group(size_t len) { return static_cast<uint32_t>(std::min<size_t>(len, kLongest)); }

// Must agree with `write_varint` byte for byte, because the postings are sized by this before
// anything is written: 127 takes one byte, 128 takes two.
uint32_t varint_size(uint32_t v) {
  uint32_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Low seven bits first, with the top bit set on all but the last byte: 300 becomes AC 02.
uint8_t* write_varint(uint8_t* out, uint32_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<uint8_t>(v);
  return out;
}

// The 0 past the end is the padding of the trigrams, so "ab" gives (a, b, 0) and (b, 0, 0).
uint8_t byte_at(std::string_view s, size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// The distinct trigrams of the padded name, sorted.
void trigrams(std::string_view f, std::vector<uint32_t>& out) {
  out.clear();
  for (size_t i = 0; i < f.size(); ++i)
    out.push_back(uint32_t(byte_at(f, i)) << 16 | uint32_t(byte_at(f, i + 1)) << 8 | byte_at(f, i + 2));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// One thread's share of the posting lists over a range of nodes, in two passes over its names:
// the first sizes each list and counts bytes and pairs, the second writes the lists straight into
// the index's postings, where their places are known by then. Nothing grows on the way.
struct Partial {
  // A key's list in this range: its first and last node, its length and its coded bytes (the
  // first delta counted from 0).
  struct Stat {
    // `last` = 0 means that no node has been taken yet, which also makes the first delta the node
    // number itself.
    uint32_t first = 0, last = 0, count = 0, bytes = 0;
  };
  // A key is looked up in two steps: its first two bytes pick a block here, its third byte picks
  // the id inside the block. Blocks exist only for pairs that were met.
  std::vector<uint32_t> table = std::vector<uint32_t>(65536, kNone);  // pair -> block
  std::vector<uint32_t> blocks;                                        // 256 ids per block
  std::vector<uint32_t> keys;
  std::vector<Stat> stats;
  // Second pass: where each key's list goes on in the postings, and the node it last took.
  std::vector<uint32_t> cursor;
  std::vector<uint32_t> written;
  std::vector<uint32_t> has1 = std::vector<uint32_t>(512, 0);
  std::vector<uint32_t> has2 = std::vector<uint32_t>(65536 * 2, 0);

  uint32_t find(uint32_t key) const {
    uint32_t b = table[key >> 8];
    return b == kNone ? kNone : blocks[size_t(b) * 256 + (key & 0xFF)];
  }
  // Node numbers come in ascending order; a trigram seen twice in a name is taken once.
  std::vector<uint32_t> byte_seen = std::vector<uint32_t>(256, 0);
  // Holds the last node in which each pair was seen, so nothing has to be cleared between names.
  std::vector<uint32_t> pair_seen = std::vector<uint32_t>(65536, 0);

  static uint32_t gram(std::string_view f, size_t i) {
    return uint32_t(uint8_t(f[i])) << 16 | uint32_t(byte_at(f, i + 1)) << 8 | byte_at(f, i + 2);
  }

  // Gives the name's repeat marks.
  uint8_t count(std::string_view f, uint32_t node, bool folder) {
    uint8_t repeats = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      const uint8_t b0 = uint8_t(f[i]), b1 = byte_at(f, i + 1);
      add(gram(f, i), node);
      if (byte_seen[b0] != node) {
        byte_seen[b0] = node;
        ++has1[b0 * 2 + folder];
      }
      const uint32_t pair = uint32_t(b0) << 8 | b1;
      // A pair ending in 0 is the last byte with its padding, not a pair of the name; it is
      // neither counted nor able to set a repeat mark.
      if (!b1) continue;
      if (pair_seen[pair] != node) {
        pair_seen[pair] = node;
        ++has2[pair * 2 + folder];
      } else {
        // The second sighting within one name: "abcab" meets "ab" twice and gets kRepeatsPair,
        // "1a1a" meets "1a" twice and gets kRepeatsDigitPair.
        repeats |= is_digit(b0) || is_digit(b1) ? NameIndex::kRepeatsDigitPair : NameIndex::kRepeatsPair;
      }
    }
    return repeats;
  }

  // Records one trigram of a node. Nodes must not go backwards, since the delta is an unsigned
  // difference from the last one.
  void add(uint32_t key, uint32_t node) {
    uint32_t& b = table[key >> 8];
    if (b == kNone) {
      b = static_cast<uint32_t>(blocks.size() / 256);
      blocks.resize(blocks.size() + 256, kNone);
    }
    // Taken only after `blocks` may have grown, because a resize would leave an earlier reference
    // into it dangling.
    uint32_t& id = blocks[size_t(b) * 256 + (key & 0xFF)];
    if (id == kNone) {
      id = static_cast<uint32_t>(keys.size());
      keys.push_back(key);
      stats.emplace_back();
    }
    Stat& st = stats[id];
    if (st.last == node) return;
    if (!st.count) st.first = node;
    // Nodes 5 and 200 cost 1 byte for the 5 and 2 bytes for the delta 195, so `bytes` ends at 3.
    st.bytes += varint_size(node - st.last);
    st.last = node;
    ++st.count;
  }

  // The second pass over a name. It has to be the same text that `count` saw: the id is used
  // without a test for kNone, and the space was measured from the first reading.
  void write(std::string_view f, uint32_t node, uint8_t* postings) {
    for (size_t i = 0; i < f.size(); ++i) {
      const uint32_t id = find(gram(f, i));
      if (written[id] == node) continue;
      // `written` starts at the last node of the earlier parts that hold this key, so the delta
      // continues across the seam between parts.
      cursor[id] = static_cast<uint32_t>(write_varint(postings + cursor[id], node - written[id]) - postings);
      written[id] = node;
    }
  }
};

// Byte and pair counts of one name into `has1`/`has2`, by `delta`, from its sorted distinct
// padded trigrams: every byte of the name begins one, every pair too (a pair ending in a pad
// byte is none), and equal beginnings lie side by side.
void count_sorted(const std::vector<uint32_t>& grams, bool folder, int delta, uint32_t* has1, uint32_t* has2) {
  // kNone is larger than any byte or pair, so the first trigram counts as a change in both.
  uint32_t last_byte = kNone, last_pair = kNone;
  for (uint32_t g : grams) {
    if (g >> 16 != last_byte) {
      last_byte = g >> 16;
      // With a `delta` of -1 the unsigned addition wraps round to a subtraction of one.
      has1[last_byte * 2 + folder] += delta;
    }
    if (g >> 8 != last_pair) {
      last_pair = g >> 8;
      // For "aba" the sorted trigrams begin with (a, 0), (a, b) and (b, a): the bytes a and b
      // count once each, and of the pairs only "ab" and "ba".
      if (last_pair & 0xFF) has2[last_pair * 2 + folder] += delta;
    }
  }
}

// Stable counting sort of `items` by key(item) in [0, buckets).
template <class Key>
void counting_sort(std::vector<uint32_t>& items, size_t buckets, Key key) {
  std::vector<uint32_t> at(buckets + 1, 0);
  // Counts go one slot up so that the running sum leaves each bucket's start in its own slot. Keys
  // 2, 0, 2 in three buckets give starts 0, 1, 1, and the items land at 1, 0, 2.
  for (uint32_t i : items) ++at[key(i) + 1];
  for (size_t b = 0; b < buckets; ++b) at[b + 1] += at[b];
  std::vector<uint32_t> out(items.size());
  for (uint32_t i : items) out[at[key(i)]++] = i;
  items.swap(out);
}

}  // namespace

// A slot that is not present yields an empty Entry, so it is never taken and keeps state 0.
void NameIndex::build(const RootTree& tree, unsigned threads) {
  build(
      tree.nodes.size(),
      [&tree](uint32_t k) {
        const auto& d = tree.nodes[k];
        return d.present ? Entry{tree.folded(k), true, d.folder} : Entry{};
      },
      threads);
}

// `entry` is asked for every node here and again for each listed one in `finish`; the names must
// not change in between.
void NameIndex::build(size_t n, const std::function<Entry(uint32_t)>& entry, unsigned threads) {
  Builder b(n, threads);
  in_chunks(b.parts(), static_cast<unsigned>(b.parts()), [&](size_t from, size_t to) {
    for (size_t t = from; t < to; ++t) {
      auto [first, last] = b.range(t);
      for (size_t k = first; k < last; ++k) {
        const Entry e = entry(static_cast<uint32_t>(k));
        if (e.present) b.take(t, static_cast<uint32_t>(k), e.folded, e.folder);
      }
    }
  });
  b.finish(*this, entry);
  // Comes after `finish` because it walks the finished lists and depends on `state_`, `listed_`
  // and the counts.
  note_lacking(threads);
}

struct NameIndex::Builder::Impl {
  // `per` is the number of nodes in a part, rounded up. The per-node vectors below are shared by
  // the parts without a lock, as each part writes only the elements of its own nodes.
  size_t n, per;
  std::vector<Partial> parts;
  std::vector<uint8_t> state;
  // What the lead lists need of each name: its length group, its first two bytes and its third.
  std::vector<uint8_t> group, third;
  std::vector<uint16_t> pair;
};

NameIndex::Builder::Builder(size_t n, unsigned threads) : impl_(std::make_unique<Impl>()) {
  threads = std::clamp(threads, 1u, 8u);
  // Each part carries its own tables of 65536 pairs, whatever the number of names, so small inputs
  // use a single part.
  if (n < 50'000) threads = 1;
  impl_->n = n;
  // At least 1, so that `part_of` can divide by it even when there are no nodes.
  impl_->per = std::max<size_t>(1, (n + threads - 1) / threads);
  impl_->parts.resize(threads);
  impl_->state.assign(n, 0);
  impl_->group.assign(n, 0);
  impl_->third.assign(n, 0);
  impl_->pair.assign(n, 0);
}

NameIndex::Builder::~Builder() = default;

size_t NameIndex::Builder::parts() const { return impl_->parts.size(); }

size_t NameIndex::Builder::part_of(uint32_t node) const { return node / impl_->per; }

// With 100,000 nodes in 8 parts, part 0 is [1, 12500) and part 7 is [87500, 100000). Without nodes
// the end lies below the start, and a loop from first to last does nothing.
std::pair<size_t, size_t> NameIndex::Builder::range(size_t part) const {
  return {std::max<size_t>(1, part * impl_->per), std::min(impl_->n, (part + 1) * impl_->per)};
}

void NameIndex::Builder::take(size_t part, uint32_t node, std::string_view folded, bool folder) {
  Impl& m = *impl_;
  m.state[node] = kListed | (folder ? kFolder : 0) | m.parts[part].count(folded, node, folder);
  // An empty name is still marked as listed but keeps group 0, which keeps it out of the lead
  // lists.
  if (folded.empty()) return;
  m.group[node] = static_cast<uint8_t>(length_group(folded.size()));
  m.pair[node] = static_cast<uint16_t>(uint8_t(folded[0]) << 8 | byte_at(folded, 1));
  m.third[node] = byte_at(folded, 2);
}

// Merges the parts into `out`. It moves the state away and clears the parts, so a Builder can be
// finished only once.
void NameIndex::Builder::finish(NameIndex& out, const std::function<Entry(uint32_t)>& entry) {
  Impl& m = *impl_;
  const size_t n = m.n;
  auto& parts = m.parts;
  const auto threads = static_cast<unsigned>(parts.size());
  out.state_ = std::move(m.state);
  out.recent_.clear();
  out.has1_.assign(512, 0);
  out.has2_.assign(65536 * 2, 0);
  std::vector<uint32_t> all;
  for (auto& p : parts) {
    for (size_t i = 0; i < 512; ++i) out.has1_[i] += p.has1[i];
    for (size_t i = 0; i < out.has2_.size(); ++i) out.has2_[i] += p.has2[i];
    all.insert(all.end(), p.keys.begin(), p.keys.end());
    // Frees this part's pair counts as soon as they are summed, before the postings are allocated.
    std::vector<uint32_t>().swap(p.has2);
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  out.keys_ = std::move(all);
  out.keys_.shrink_to_fit();
  const auto& keys = out.keys_;

  // The lead lists read only what `take` kept of each name: built beside the postings.
  auto leads = [&m, &out, n] {
    // By length group, then (stable) by first byte or pair; nodes stay in order.
    auto& lead1 = out.lead1_;
    auto& lead2 = out.lead2_;
    lead1.clear();
    lead2.clear();
    for (uint32_t k = 1; k < n; ++k) {
      if (!(out.state_[k] & kListed) || !m.group[k]) continue;
      lead1.push_back(k);
      if (m.group[k] >= 2) lead2.push_back(k);
    }
    // Least significant key first: the later sorts by byte or pair are stable and therefore keep
    // this order by length inside each prefix.
    for (auto* l : {&lead1, &lead2}) counting_sort(*l, kLongest + 1, [&](uint32_t k) { return m.group[k]; });
    counting_sort(lead1, 256, [&](uint32_t k) { return m.pair[k] >> 8; });
    counting_sort(lead2, 65536, [&](uint32_t k) { return m.pair[k]; });
    // Filled after the sorting, since `third_` runs parallel to the final order of `lead2_`.
    out.third_.resize(lead2.size());
    for (size_t i = 0; i < lead2.size(); ++i) out.third_[i] = m.third[lead2[i]];
    out.third_.shrink_to_fit();
    auto group_starts = [&](const std::vector<uint32_t>& l, bool two,
                            std::vector<std::pair<uint32_t, uint32_t>>& g) {
      g.clear();
      for (uint32_t i = 0; i < l.size(); ++i) {
        // Prefix and group share one number that rises along the sorted list. Three names in "a"
        // of lengths 1, 1 and 3 at the front of `lead1_` give the groups (0x6101, 0) and (0x6103,
        // 2).
        uint32_t key = (two ? uint32_t(m.pair[l[i]]) : uint32_t(m.pair[l[i]] >> 8)) << 8 | m.group[l[i]];
        if (g.empty() || g.back().first != key) g.emplace_back(key, i);
      }
      g.shrink_to_fit();
    };
    group_starts(lead1, false, out.groups1_);
    group_starts(lead2, true, out.groups2_);
    lead1.shrink_to_fit();
    lead2.shrink_to_fit();
  };
  // The lead lists can be built beside the postings because the two write different members and
  // only read `state_` in common. If the thread cannot be started, `leader` stays empty and the
  // work is done at the end.
  std::optional<std::thread> leader;
  if (threads > 1) try {
      leader.emplace([&leads] {
        skarnel::install_signal_stack();
        leads();
      });
    } catch (const std::system_error&) {
    }

  // Each key's list is its parts one after the other; a part's first delta, counted from 0,
  // is coded again from the previous part's last node.
  const size_t nkeys = keys.size();
  auto& starts = out.starts_;
  starts.assign(nkeys + 1, 0);
  out.counts_.assign(nkeys, 0);
  for (auto& p : parts) {
    p.cursor.assign(p.keys.size(), 0);
    p.written.assign(p.keys.size(), 0);
  }
  // The work is split by key, and a key has its own id in each part, so no two threads touch the
  // same `cursor` or `written` entry.
  in_chunks(nkeys, threads, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      uint32_t prev = 0, bytes = 0, count = 0;
      for (auto& p : parts) {
        const uint32_t id = p.find(keys[i]);
        if (id == kNone) continue;
        const auto& st = p.stats[id];
        p.cursor[id] = bytes;  // within the key's list until the lists' starts are known
        p.written[id] = prev;
        // Only the first delta changes size. If a part's list begins at node 300 and the previous
        // part ended at 290, the two bytes of 300 are replaced by the one byte of 10.
        bytes += st.bytes - varint_size(st.first) + varint_size(st.first - prev);
        prev = st.last;
        count += st.count;
      }
      // Holds the list's length for now; the running sum below turns lengths into offsets.
      starts[i + 1] = bytes;
      out.counts_[i] = count;
    }
  });
  for (size_t i = 0; i < nkeys; ++i) starts[i + 1] += starts[i];
  out.postings_.assign(starts[nkeys], 0);
  in_chunks(threads, threads, [&](size_t from, size_t to) {
    for (size_t t = from; t < to; ++t) {
      Partial& p = parts[t];
      // A part's ids follow the order in which it met its keys, so each one is looked up in the
      // sorted `keys` to find its list's start.
      for (size_t id = 0; id < p.keys.size(); ++id)
        p.cursor[id] += starts[static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), p.keys[id]) -
                                                   keys.begin())];
      auto [first, last] = range(t);
      // The same ascending order as in the first pass. Each part fills its own byte ranges, so the
      // parts can write into `postings_` at the same time.
      for (size_t k = first; k < last; ++k)
        if (out.state_[k] & kListed)
          p.write(entry(static_cast<uint32_t>(k)).folded, static_cast<uint32_t>(k), out.postings_.data());
    }
  });
  // The lead lists use only the per-node vectors, so the parts can go while that thread still
  // runs.
  parts.clear();
  if (leader)
    leader->join();
  else
    leads();
  // Read once the lead lists are complete. It counts the listed names that are not empty.
  out.listed_ = out.lead1_.size();
  out.on_ = true;
}

namespace {

static_assert(std::endian::native == std::endian::little, "the tables are stored as they lie in memory");

// A 64-bit hash of bytes: enough to tell damaged bytes, not meant against forgery.
uint64_t hash_bytes(const char* p, size_t n, uint64_t seed) {
  // The length goes into the start value, so a tail padded with zeros differs from a name that
  // really ends in NUL bytes.
  uint64_t h = seed * 0x9E3779B97F4A7C15ull ^ n;
  auto mix = [&h](uint64_t w) {
    h ^= w * 0x87C37B91114253D5ull;
    h = std::rotl(h, 27) * 0xC2B2AE3D27D4EB4Full + 0x165667B19E3779F9ull;
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
  }
  uint64_t tail = 0;
  if (n) std::memcpy(&tail, p, n);
  mix(tail);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ h >> 33;
}

// The sum of a section, piece by piece on several threads.
uint64_t section_sum(std::string_view b, unsigned threads) {
  constexpr size_t kPiece = 1 << 20;
  const size_t pieces = (b.size() + kPiece - 1) / kPiece;
  std::vector<uint64_t> part(pieces);
  in_chunks(pieces, b.size() < (8u << 20) ? 1 : threads, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      part[i] = hash_bytes(b.data() + i * kPiece, std::min(kPiece, b.size() - i * kPiece), i + 1);
  });
  return hash_bytes(reinterpret_cast<const char*>(part.data()), part.size() * 8, b.size());
}

template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <class T>
void put_table(std::string& out, const std::vector<T>& v, bool counted = true) {
  // The count is left out where another table gives it, as with `counts_`, which is as long as
  // `keys_`; the reader then has to pass it in.
  if (counted) put(out, static_cast<uint64_t>(v.size()));
  if (!v.empty()) out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Reads tables back; once anything is short, every later read fails too.
class TableReader {
 public:
  explicit TableReader(std::string_view b) : b_(b) {}
  bool ok() const { return ok_; }
  // Bytes left over at the end count as a failure too.
  bool done() const { return ok_ && pos_ == b_.size(); }
  template <class T>
  T get() {
    T v{};
    if (!ok_ || b_.size() - pos_ < sizeof v) return ok_ = false, v;
    std::memcpy(&v, b_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }
  // A table of `count` entries, or of as many as its own count says.
  template <class T>
  void table(std::vector<T>& out, std::optional<uint64_t> count = std::nullopt) {
    const uint64_t n = count ? *count : get<uint64_t>();
    // Dividing avoids an overflow: 2^62 entries of four bytes would multiply to 0 and seem to fit.
    // The test precedes the resize, so a wrong count cannot ask for more memory than the input is
    // long.
    if (!ok_ || n > (b_.size() - pos_) / sizeof(T)) {
      ok_ = false;
      return;
    }
    out.resize(n);
    if (n) std::memcpy(static_cast<void*>(out.data()), b_.data() + pos_, n * sizeof(T));
    pos_ += n * sizeof(T);
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Whether a list holds exactly `count` ascending node numbers from 1 to below `nodes`, coded
// within its bytes.
bool list_sound(const uint8_t* p, const uint8_t* end, uint32_t count, size_t nodes) {
  uint64_t node = 0, seen = 0;
  while (p < end) {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      // At most five bytes per delta, and none beyond the list's end. `read_delta` checks neither,
      // so this has to hold before a list is decoded.
      if (p == end || shift > 28) return false;
      const uint8_t b = *p++;
      v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    node += v;
    // A delta of 0 would repeat a node, or name node 0 at the start of a list.
    if (v == 0 || node >= nodes) return false;
    ++seen;
  }
  return seen == count;
}

// Keys must rise strictly for the binary search in `each_lead`, and positions must not fall,
// because a group ends where the next one starts.
bool groups_sound(const std::vector<std::pair<uint32_t, uint32_t>>& g, size_t lead) {
  for (size_t i = 0; i < g.size(); ++i) {
    if ((g[i].first & 0xFF) > kLongest || g[i].second > lead) return false;
    if (i && (g[i].first <= g[i - 1].first || g[i].second < g[i - 1].second)) return false;
  }
  return true;
}

}  // namespace

// Node and kind go into the seed, so the same name on another node has another share. Being
// summed, the shares can be added in any order.
uint64_t NameIndex::name_share(uint32_t node, std::string_view folded, bool folder) {
  return hash_bytes(folded.data(), folded.size(), uint64_t(node) << 1 | folder);
}

// The order of the tables and the uncounted ones among them must match `read_from`. `listed_` and
// `lacking_` are not written, as the reader derives them.
void NameIndex::append_to(std::string& out, uint64_t names_sum) const {
  put(out, names_sum);
  const size_t sum_at = out.size();
  // Holds the place of the sum, which is known only once the body after it is complete.
  put(out, uint64_t(0));
  const size_t body = out.size();
  put_table(out, state_);
  put_table(out, keys_);
  put_table(out, starts_, false);
  put_table(out, counts_, false);
  put_table(out, postings_);
  put_table(out, lead1_);
  put_table(out, lead2_);
  put_table(out, third_, false);
  put_table(out, groups1_);
  put_table(out, groups2_);
  put_table(out, has1_, false);
  put_table(out, has2_, false);
  const uint64_t sum = section_sum(std::string_view(out).substr(body), platform::process::available_processors());
  std::memcpy(out.data() + sum_at, &sum, 8);
}

// Everything is read into a separate index and moved over at the end, so a failure leaves the old
// tables in place but switched off. `names_sum` is set even then, to 0 if the bytes are too short
// for it.
bool NameIndex::read_from(std::string_view bytes, size_t nodes, unsigned threads, uint64_t& names_sum) {
  threads = std::clamp(threads, 1u, 8u);
  on_ = false;
  TableReader r(bytes);
  names_sum = r.get<uint64_t>();
  const auto sum = r.get<uint64_t>();
  // The two leading sums take 16 bytes; `ok` is tested first so that the cut cannot start past the
  // end.
  if (!r.ok() || section_sum(bytes.substr(16), threads) != sum) return false;
  NameIndex x;
  r.table(x.state_);
  r.table(x.keys_);
  r.table(x.starts_, x.keys_.size() + 1);
  r.table(x.counts_, x.keys_.size());
  r.table(x.postings_);
  r.table(x.lead1_);
  r.table(x.lead2_);
  r.table(x.third_, x.lead2_.size());
  r.table(x.groups1_);
  r.table(x.groups2_);
  r.table(x.has1_, 512);
  r.table(x.has2_, 65536 * 2);
  if (!r.done() || x.state_.size() != nodes || nodes == 0 || x.state_[0] != 0) return false;
  for (size_t k = 1; k < nodes; ++k)
    if (!(x.state_[k] & kListed) || x.state_[k] > 15) return false;
  for (size_t i = 1; i < x.keys_.size(); ++i)
    if (x.keys_[i] <= x.keys_[i - 1]) return false;
  if (!x.keys_.empty() && x.keys_.back() >= 1u << 24) return false;
  // Together with the rising order checked next, these two ends keep every list inside
  // `postings_`.
  if (x.starts_[0] != 0 || x.starts_.back() != x.postings_.size()) return false;
  for (size_t i = 1; i < x.starts_.size(); ++i)
    if (x.starts_[i] < x.starts_[i - 1]) return false;
  for (const auto* lead : {&x.lead1_, &x.lead2_})
    for (uint32_t n : *lead)
      if (n == 0 || n >= nodes) return false;
  if (!groups_sound(x.groups1_, x.lead1_.size()) || !groups_sound(x.groups2_, x.lead2_.size())) return false;
  std::atomic<bool> sound{true};
  in_chunks(x.keys_.size(), x.postings_.size() < (1u << 20) ? 1 : threads, [&](size_t from, size_t to) {
    for (size_t i = from; i < to && sound.load(std::memory_order_relaxed); ++i) {
      const List l = x.list_at(i);
      if (!list_sound(l.data, l.end, l.count, nodes)) sound = false;
    }
  });
  if (!sound) return false;
  // Must be set before `note_lacking`, which measures against it and decodes lists that have
  // passed the check by now.
  x.listed_ = x.lead1_.size();
  x.note_lacking(threads);
  x.on_ = true;
  *this = std::move(x);
  return true;
}

void NameIndex::count_grams(std::string_view folded, bool folder, int delta) {
  std::vector<uint32_t> grams;
  trigrams(folded, grams);
  count_sorted(grams, folder, delta, has1_.data(), has2_.data());
}

// The tree must already hold the node, since a rebuild reads the names from the tree and empties
// `recent_`.
void NameIndex::added(const RootTree& tree, uint32_t node, std::string_view folded, bool folder) {
  if (!on_) return;
  if (node >= state_.size()) state_.resize(node + 1, 0);
  // Clears the mark even on a reused slot: old postings may still carry this number and must not
  // be taken for the new name.
  state_[node] = 0;
  count_grams(folded, folder, 1);
  recent_.push_back(node);
  rebuild_if_due(tree);
}

// The name and kind must be those it was added with, or the counts drift. Its postings and any
// `recent_` entry stay behind until the next build.
void NameIndex::removed(uint32_t node, std::string_view folded, bool folder) {
  if (!on_) return;
  if (node < state_.size()) state_[node] = 0;
  count_grams(folded, folder, -1);
}

// With 1,000,000 listed names the 15,626th addition triggers a build; up to 131,072 names the
// limit is 2048.
void NameIndex::rebuild_if_due(const RootTree& tree) {
  // Every search reads the recent nodes whole; a build costs about as much as reading all names.
  if (recent_.size() <= std::max<size_t>(2048, listed_ / 64)) return;
  build(tree, platform::process::available_processors());
}

void NameIndex::note_lacking(unsigned threads) {
  lacking_.clear();
  // Held by at least seven in eight of the listed names; in small trees every union is short.
  constexpr size_t kFrom = 20'000;
  if (listed_ < kFrom || has1_.size() < 512 || has2_.size() < 65536 * 2) return;
  auto common = [&](const std::vector<uint32_t>& has, size_t at) {
    // Seven eighths in whole numbers: of 80,000 listed names, 70,000 must hold it. The 64-bit
    // products cannot overflow.
    return (uint64_t(has[at * 2]) + has[at * 2 + 1]) * 8 >= uint64_t(listed_) * 7;
  };
  // Bytes first, then pairs with bit 16 set, so the keys come out ascending as the search in
  // `lacking` needs.
  for (uint32_t b = 1; b < 256; ++b)
    if (common(has1_, b)) lacking_.push_back({b, {}});
  for (uint32_t p = 0; p < 65536; ++p)
    if ((p >> 8) && (p & 0xFF) && common(has2_, p)) lacking_.push_back({1u << 16 | p, {}});
  const size_t words = state_.size() / 64 + 1;
  std::vector<uint64_t> listed(words, 0);
  for (uint32_t n = 1; n < state_.size(); ++n)
    if (state_[n] & kListed) listed[n >> 6] |= uint64_t(1) << (n & 63);
  in_chunks(lacking_.size(), std::clamp(threads, 1u, 8u), [&](size_t from, size_t to) {
    std::vector<uint64_t> bits;
    for (size_t i = from; i < to; ++i) {
      const uint32_t key = lacking_[i].first;
      // The narrowing to char drops the marker bit: 0x16162 gives 0x61 and 0x62, the pair "ab".
      const char gram[2] = {static_cast<char>(key >> 16 ? key >> 8 : key), static_cast<char>(key)};
      const auto r = key_range(std::string_view(gram, key >> 16 ? 2 : 1));
      // One bit per node, set by every list of the prefix; what is listed but not set lacks it.
      // Names listed as empty therefore appear in every such result.
      bits.assign(words, 0);
      for (size_t k = r.first; k < r.second; ++k)
        each_node(list_at(k), [&](uint32_t n) { bits[n >> 6] |= uint64_t(1) << (n & 63); });
      auto& out = lacking_[i].second;
      // Takes the lowest set bit and clears it each time, which yields ascending nodes: bit 3 of
      // word 1 is node 67.
      for (size_t w = 0; w < words; ++w)
        for (uint64_t m = listed[w] & ~bits[w]; m; m &= m - 1)
          out.push_back(static_cast<uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(m))));
      out.shrink_to_fit();
    }
  });
}

// `prefix` must have one or two bytes. The pointer lasts only until the tables are next rebuilt or
// replaced.
const std::vector<uint32_t>* NameIndex::lacking(std::string_view prefix) const {
  const uint32_t key = prefix.size() == 1 ? uint8_t(prefix[0])
                                          : (1u << 16 | uint32_t(uint8_t(prefix[0])) << 8 | uint8_t(prefix[1]));
  auto it = std::lower_bound(lacking_.begin(), lacking_.end(), key,
                             [](const auto& e, uint32_t k) { return e.first < k; });
  return it != lacking_.end() && it->first == key ? &it->second : nullptr;
}

uint64_t NameIndex::holding(std::string_view gram, int kind) const {
  size_t at = gram.size() == 1 ? uint8_t(gram[0]) : (uint32_t(uint8_t(gram[0])) << 8 | uint8_t(gram[1]));
  const auto& has = gram.size() == 1 ? has1_ : has2_;
  if (has.empty()) return 0;
  // Follows additions and removals at once, unlike the lists, so it also covers the nodes in
  // `recent_`.
  return (kind == 2 ? 0 : has[at * 2 + 1]) + (kind == 1 ? 0 : has[at * 2]);
}

NameIndex::List NameIndex::list_at(size_t i) const {
  return {postings_.data() + starts_[i], postings_.data() + starts_[i + 1], counts_[i]};
}

NameIndex::List NameIndex::list(uint32_t key) const {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (it == keys_.end() || *it != key) return {};
  return list_at(static_cast<size_t>(it - keys_.begin()));
}

// "a" spans 0x610000 to 0x620000 and "ab" spans 0x616200 to 0x616300, the ends excluded. The range
// is empty if no name holds the prefix.
std::pair<size_t, size_t> NameIndex::key_range(std::string_view prefix) const {
  uint32_t from, to;
  if (prefix.size() == 1) {
    from = uint32_t(uint8_t(prefix[0])) << 16;
    to = from + 0x10000;
  } else {
    from = (uint32_t(uint8_t(prefix[0])) << 8 | uint8_t(prefix[1])) << 8;
    to = from + 0x100;
  }
  auto a = std::lower_bound(keys_.begin(), keys_.end(), from);
  auto b = std::lower_bound(a, keys_.end(), to);
  return {static_cast<size_t>(a - keys_.begin()), static_cast<size_t>(b - keys_.begin())};
}

// An upper bound on the names, not their number: "abcabd" counts twice for the prefix "ab", once
// under "abc" and once under "abd".
uint64_t NameIndex::count_range(std::pair<size_t, size_t> r) const {
  uint64_t sum = 0;
  for (size_t i = r.first; i < r.second; ++i) sum += counts_[i];
  return sum;
}

void NameIndex::decode(const List& l, std::vector<uint32_t>& out) {
  out.clear();
  out.reserve(l.count);
  each_node(l, [&out](uint32_t node) { out.push_back(node); });
}

// Regroups `groups1_`, which is ordered by first byte and then length, into one slot per length.
// Each range ends where the next group starts, the last one at the end of `lead1_`.
std::vector<std::vector<NameIndex::LeadRange>> NameIndex::length_ranges() const {
  std::vector<std::vector<LeadRange>> out(kLongest + 1);
  for (size_t i = 0; i < groups1_.size(); ++i) {
    const uint32_t end = i + 1 == groups1_.size() ? static_cast<uint32_t>(lead1_.size()) : groups1_[i + 1].second;
    out[groups1_[i].first & 0xFF].push_back({groups1_[i].second, end, static_cast<uint8_t>(groups1_[i].first >> 8)});
  }
  return out;
}

// Counts capacity rather than size, so spare room left by additions is included.
size_t NameIndex::memory_bytes() const {
  size_t lacking = lacking_.capacity() * sizeof(lacking_[0]);
  for (const auto& [key, nodes] : lacking_) lacking += nodes.capacity() * 4;
  return state_.capacity() + recent_.capacity() * 4 + (keys_.capacity() + starts_.capacity() + counts_.capacity()) * 4 +
         postings_.capacity() + (lead1_.capacity() + lead2_.capacity()) * 4 + third_.capacity() +
         (groups1_.capacity() + groups2_.capacity()) * 8 + (has1_.capacity() + has2_.capacity()) * 4 +
         lacking;
}

}  // namespace tolvenar::index
