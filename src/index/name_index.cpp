#include "index/name_index.h"

#include <array>
#include <thread>

#include "index/scan.h"
#include "index/tree.h"

namespace tolvenar::index {

namespace {

constexpr uint32_t kNone = ~0u;
constexpr uint32_t kLongest = 100;  // folded lengths from here on share the last lead group

uint32_t length_group(size_t len) { return static_cast<uint32_t>(std::min<size_t>(len, kLongest)); }

void put_delta(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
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
    put_delta(bytes[id], node - last[id]);
    last[id] = node;
    ++counts[id];
  }
};

// Byte and pair counts of one name into `has1`/`has2`, by `delta`.
void count_into(std::string_view f, bool folder, int delta, uint32_t* has1, uint32_t* has2,
                std::vector<uint32_t>& scratch) {
  std::array<bool, 256> seen{};
  for (char c : f) {
    uint8_t b = static_cast<uint8_t>(c);
    if (!seen[b]) {
      seen[b] = true;
      has1[b * 2 + folder] += delta;
    }
  }
  scratch.clear();
  for (size_t i = 0; i + 1 < f.size(); ++i)
    scratch.push_back(uint32_t(uint8_t(f[i])) << 8 | uint8_t(f[i + 1]));
  std::sort(scratch.begin(), scratch.end());
  scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
  for (uint32_t p : scratch) has2[p * 2 + folder] += delta;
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
    std::vector<uint32_t> grams, scratch;
    for (size_t t = a; t < b; ++t) {
      Partial& p = parts[t];
      for (size_t k = std::max<size_t>(1, t * per); k < std::min(n, (t + 1) * per); ++k) {
        const auto& d = tree.nodes[k];
        if (!d.present) continue;
        const uint32_t node = static_cast<uint32_t>(k);
        auto f = tree.folded(node);
        state_[k] = kListed | (d.folder ? kFolder : 0);
        trigrams(f, grams);
        for (uint32_t g : grams) p.add(g, node);
        count_into(f, d.folder, 1, p.has1.data(), p.has2.data(), scratch);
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
  starts_.assign(keys_.size() + 1, 0);
  counts_.assign(keys_.size(), 0);
  size_t total = 0;
  for (const auto& p : parts)
    for (const auto& b : p.bytes) total += b.size();
  postings_.clear();
  postings_.reserve(total + 8 * keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) {
    starts_[i] = static_cast<uint32_t>(postings_.size());
    uint32_t prev = 0;
    for (auto& p : parts) {
      uint32_t id = p.find(keys_[i]);
      if (id == kNone) continue;
      auto& b = p.bytes[id];
      const uint8_t* q = b.data();
      uint32_t first = read_delta(q);
      put_delta(postings_, first - prev);
      postings_.insert(postings_.end(), q, static_cast<const uint8_t*>(b.data() + b.size()));
      prev = p.last[id];
      counts_[i] += p.counts[id];
      std::vector<uint8_t>().swap(b);
    }
  }
  starts_[keys_.size()] = static_cast<uint32_t>(postings_.size());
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
  std::vector<uint32_t> scratch;
  count_into(folded, folder, delta, has1_.data(), has2_.data(), scratch);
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
  if (recent_.size() <= std::max<size_t>(4096, listed_ / 32)) return;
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
         postings_.capacity() + (lead1_.capacity() + lead2_.capacity()) * 4 +
         (groups1_.capacity() + groups2_.capacity()) * 8 + (has1_.capacity() + has2_.capacity()) * 4;
}

}  // namespace tolvenar::index
