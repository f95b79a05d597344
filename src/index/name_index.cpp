#include "index/name_index.h"

#include <array>
#include <cstring>
#include <thread>

#include "index/scan.h"
#include "index/tree.h"

namespace tolvenar::index {

namespace {

constexpr uint32_t kNone = ~0u;
constexpr uint32_t kLongest = 100;  // folded lengths from here on share the last lead group

uint32_t length_group(size_t len) { return static_cast<uint32_t>(std::min<size_t>(len, kLongest)); }

inline void put_delta(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

uint32_t varint_size(uint32_t v) {
  uint32_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

uint8_t* write_varint(uint8_t* out, uint32_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<uint8_t>(v);
  return out;
}

uint8_t byte_at(std::string_view s, size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; }

// The distinct trigrams of the padded name, sorted.
void trigrams(std::string_view f, std::vector<uint32_t>& out) {
  out.clear();
  for (size_t i = 0; i < f.size(); ++i)
    out.push_back(uint32_t(byte_at(f, i)) << 16 | uint32_t(byte_at(f, i + 1)) << 8 | byte_at(f, i + 2));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// One thread's posting lists over a range of nodes; the first delta of each list counts from 0.
struct Partial {
  std::vector<uint32_t> table = std::vector<uint32_t>(65536, kNone);  // pair -> block
  std::vector<uint32_t> blocks;                                        // 256 ids per block
  std::vector<uint32_t> keys;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<uint32_t> last;
  std::vector<uint32_t> counts;
  std::vector<uint32_t> has1 = std::vector<uint32_t>(512, 0);
  std::vector<uint32_t> has2 = std::vector<uint32_t>(65536 * 2, 0);

  uint32_t find(uint32_t key) const {
    uint32_t b = table[key >> 8];
    return b == kNone ? kNone : blocks[size_t(b) * 256 + (key & 0xFF)];
  }
  // Node numbers come in ascending order; a trigram seen twice in a name is taken once.
  std::vector<uint32_t> byte_seen = std::vector<uint32_t>(256, 0);
  std::vector<uint32_t> pair_seen = std::vector<uint32_t>(65536, 0);

  void name(std::string_view f, uint32_t node, bool folder) {
    for (size_t i = 0; i < f.size(); ++i) {
      const uint8_t b0 = uint8_t(f[i]), b1 = byte_at(f, i + 1);
      add(uint32_t(b0) << 16 | uint32_t(b1) << 8 | byte_at(f, i + 2), node);
      if (byte_seen[b0] != node) {
        byte_seen[b0] = node;
        ++has1[b0 * 2 + folder];
      }
      const uint32_t pair = uint32_t(b0) << 8 | b1;
      if (b1 && pair_seen[pair] != node) {
        pair_seen[pair] = node;
        ++has2[pair * 2 + folder];
      }
    }
  }

  void add(uint32_t key, uint32_t node) {
    uint32_t& b = table[key >> 8];
    if (b == kNone) {
      b = static_cast<uint32_t>(blocks.size() / 256);
      blocks.resize(blocks.size() + 256, kNone);
    }
    uint32_t& id = blocks[size_t(b) * 256 + (key & 0xFF)];
    if (id == kNone) {
      id = static_cast<uint32_t>(keys.size());
      keys.push_back(key);
      bytes.emplace_back();
      last.push_back(0);
      counts.push_back(0);
    }
    if (last[id] == node) return;
    put_delta(bytes[id], node - last[id]);
    last[id] = node;
    ++counts[id];
  }
};

// Byte and pair counts of one name into `has1`/`has2`, by `delta`, from its sorted distinct
// padded trigrams: every byte of the name begins one, every pair too (a pair ending in a pad
// byte is none), and equal beginnings lie side by side.
void count_sorted(const std::vector<uint32_t>& grams, bool folder, int delta, uint32_t* has1, uint32_t* has2) {
  uint32_t last_byte = kNone, last_pair = kNone;
  for (uint32_t g : grams) {
    if (g >> 16 != last_byte) {
      last_byte = g >> 16;
      has1[last_byte * 2 + folder] += delta;
    }
    if (g >> 8 != last_pair) {
      last_pair = g >> 8;
      if (last_pair & 0xFF) has2[last_pair * 2 + folder] += delta;
    }
  }
}

// Stable counting sort of `items` by key(item) in [0, buckets).
template <class Key>
void counting_sort(std::vector<uint32_t>& items, size_t buckets, Key key) {
  std::vector<uint32_t> at(buckets + 1, 0);
  for (uint32_t i : items) ++at[key(i) + 1];
  for (size_t b = 0; b < buckets; ++b) at[b + 1] += at[b];
  std::vector<uint32_t> out(items.size());
  for (uint32_t i : items) out[at[key(i)]++] = i;
  items.swap(out);
}

}  // namespace

void NameIndex::build(const RootTree& tree, unsigned threads) {
  const size_t n = tree.nodes.size();
  threads = std::clamp(threads, 1u, 8u);
  if (n < 50'000) threads = 1;
  state_.assign(n, 0);
  recent_.clear();
  std::vector<Partial> parts(threads);
  const size_t per = (n + threads - 1) / threads;
  in_chunks(threads, threads, [&](size_t a, size_t b) {
    for (size_t t = a; t < b; ++t) {
      Partial& p = parts[t];
      for (size_t k = std::max<size_t>(1, t * per); k < std::min(n, (t + 1) * per); ++k) {
        const auto& d = tree.nodes[k];
        if (!d.present) continue;
        const uint32_t node = static_cast<uint32_t>(k);
        auto f = tree.folded(node);
        state_[k] = kListed | (d.folder ? kFolder : 0);
        p.name(f, node, d.folder);
      }
    }
  });

  has1_.assign(512, 0);
  has2_.assign(65536 * 2, 0);
  std::vector<uint32_t> all;
  for (auto& p : parts) {
    for (size_t i = 0; i < 512; ++i) has1_[i] += p.has1[i];
    for (size_t i = 0; i < has2_.size(); ++i) has2_[i] += p.has2[i];
    all.insert(all.end(), p.keys.begin(), p.keys.end());
    std::vector<uint32_t>().swap(p.has2);
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  keys_ = std::move(all);
  keys_.shrink_to_fit();
  // Each key's list is its parts one after the other; a part's first delta, counted from 0,
  // is coded again from the previous part's last node. Sized first, then written, in chunks.
  const size_t nkeys = keys_.size();
  starts_.assign(nkeys + 1, 0);
  counts_.assign(nkeys, 0);
  std::vector<uint32_t> ids(nkeys * threads);
  in_chunks(nkeys, threads, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      uint32_t prev = 0, bytes = 0, count = 0;
      for (size_t t = 0; t < threads; ++t) {
        const uint32_t id = ids[i * threads + t] = parts[t].find(keys_[i]);
        if (id == kNone) continue;
        const auto& b = parts[t].bytes[id];
        const uint8_t* q = b.data();
        const uint32_t first = read_delta(q);
        bytes += static_cast<uint32_t>(b.size() - static_cast<size_t>(q - b.data())) + varint_size(first - prev);
        prev = parts[t].last[id];
        count += parts[t].counts[id];
      }
      starts_[i + 1] = bytes;
      counts_[i] = count;
    }
  });
  for (size_t i = 0; i < nkeys; ++i) starts_[i + 1] += starts_[i];
  postings_.assign(starts_[nkeys], 0);
  in_chunks(nkeys, threads, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      uint8_t* out = postings_.data() + starts_[i];
      uint32_t prev = 0;
      for (size_t t = 0; t < threads; ++t) {
        const uint32_t id = ids[i * threads + t];
        if (id == kNone) continue;
        const auto& b = parts[t].bytes[id];
        const uint8_t* q = b.data();
        const uint32_t first = read_delta(q);
        out = write_varint(out, first - prev);
        const size_t rest = b.size() - static_cast<size_t>(q - b.data());
        std::memcpy(out, q, rest);
        out += rest;
        prev = parts[t].last[id];
      }
    }
  });
  postings_.shrink_to_fit();
  parts.clear();

  // Lead lists: by length group, then (stable) by first byte or pair; nodes stay in order.
  std::vector<uint8_t> group(n, 0);
  std::vector<uint16_t> pair(n, 0);
  lead1_.clear();
  lead2_.clear();
  for (uint32_t k = 1; k < n; ++k) {
    if (!(state_[k] & kListed)) continue;
    auto f = tree.folded(k);
    if (f.empty()) continue;
    group[k] = static_cast<uint8_t>(length_group(f.size()));
    pair[k] = static_cast<uint16_t>(uint8_t(f[0]) << 8 | byte_at(f, 1));
    lead1_.push_back(k);
    if (f.size() >= 2) lead2_.push_back(k);
  }
  for (auto* l : {&lead1_, &lead2_}) counting_sort(*l, kLongest + 1, [&](uint32_t k) { return group[k]; });
  counting_sort(lead1_, 256, [&](uint32_t k) { return pair[k] >> 8; });
  counting_sort(lead2_, 65536, [&](uint32_t k) { return pair[k]; });
  third_.resize(lead2_.size());
  for (size_t i = 0; i < lead2_.size(); ++i) third_[i] = byte_at(tree.folded(lead2_[i]), 2);
  third_.shrink_to_fit();
  auto group_starts = [&](const std::vector<uint32_t>& l, bool two, std::vector<std::pair<uint32_t, uint32_t>>& g) {
    g.clear();
    for (uint32_t i = 0; i < l.size(); ++i) {
      uint32_t key = (two ? uint32_t(pair[l[i]]) : uint32_t(pair[l[i]] >> 8)) << 8 | group[l[i]];
      if (g.empty() || g.back().first != key) g.emplace_back(key, i);
    }
    g.shrink_to_fit();
  };
  group_starts(lead1_, false, groups1_);
  group_starts(lead2_, true, groups2_);
  lead1_.shrink_to_fit();
  lead2_.shrink_to_fit();
  listed_ = lead1_.size();
  on_ = true;
}

void NameIndex::count_grams(std::string_view folded, bool folder, int delta) {
  std::vector<uint32_t> grams;
  trigrams(folded, grams);
  count_sorted(grams, folder, delta, has1_.data(), has2_.data());
}

void NameIndex::added(const RootTree& tree, uint32_t node, std::string_view folded, bool folder) {
  if (!on_) return;
  if (node >= state_.size()) state_.resize(node + 1, 0);
  state_[node] = 0;
  count_grams(folded, folder, 1);
  recent_.push_back(node);
  rebuild_if_due(tree);
}

void NameIndex::removed(uint32_t node, std::string_view folded, bool folder) {
  if (!on_) return;
  if (node < state_.size()) state_[node] = 0;
  count_grams(folded, folder, -1);
}

void NameIndex::rebuild_if_due(const RootTree& tree) {
  // Every search reads the recent nodes whole; a build costs about as much as reading all names.
  if (recent_.size() <= std::max<size_t>(2048, listed_ / 64)) return;
  build(tree, std::thread::hardware_concurrency());
}

uint64_t NameIndex::holding(std::string_view gram, int kind) const {
  size_t at = gram.size() == 1 ? uint8_t(gram[0]) : (uint32_t(uint8_t(gram[0])) << 8 | uint8_t(gram[1]));
  const auto& has = gram.size() == 1 ? has1_ : has2_;
  if (has.empty()) return 0;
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

uint64_t NameIndex::count_range(std::pair<size_t, size_t> r) const {
  uint64_t sum = 0;
  for (size_t i = r.first; i < r.second; ++i) sum += counts_[i];
  return sum;
}

void NameIndex::decode(const List& l, std::vector<uint32_t>& out) {
  out.clear();
  out.reserve(l.count);
  uint32_t node = 0;
  for (const uint8_t* p = l.data; p < l.end;) {
    node += read_delta(p);
    out.push_back(node);
  }
}

std::vector<std::vector<std::pair<uint32_t, uint32_t>>> NameIndex::length_ranges() const {
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out(kLongest + 1);
  for (size_t i = 0; i < groups1_.size(); ++i) {
    const uint32_t end = i + 1 == groups1_.size() ? static_cast<uint32_t>(lead1_.size()) : groups1_[i + 1].second;
    out[groups1_[i].first & 0xFF].emplace_back(groups1_[i].second, end);
  }
  return out;
}

size_t NameIndex::memory_bytes() const {
  return state_.capacity() + recent_.capacity() * 4 + (keys_.capacity() + starts_.capacity() + counts_.capacity()) * 4 +
         postings_.capacity() + (lead1_.capacity() + lead2_.capacity()) * 4 + third_.capacity() +
         (groups1_.capacity() + groups2_.capacity()) * 8 + (has1_.capacity() + has2_.capacity()) * 4;
}

}  // namespace tolvenar::index
