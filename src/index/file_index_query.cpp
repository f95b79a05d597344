// Folder listing pages and name search of the file index.
#include <algorithm>
#include <chrono>
#include <optional>
#include <queue>
#include <system_error>
#include <thread>

#include "index/name_index.h"

#include "index/file_index.h"
#include "index/search.h"
#include "skarnel/common/popcount.h"
#include "skarnel/common/signal_stack.h"

namespace tolvenar::index {

namespace {

std::string_view extension(std::string_view folded) {
  auto dot = folded.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : folded.substr(dot + 1);
}

std::vector<uint32_t> ordered_children(const RootTree& tree, uint32_t folder, SortKey sort, bool desc) {
  std::vector<uint32_t> folders, files;
  for (uint32_t c : tree.children[folder]) (tree.nodes[c].folder ? folders : files).push_back(c);
  auto order = [&](std::vector<uint32_t>& list) {
    switch (sort) {
      case SortKey::kName:
        break;
      case SortKey::kModified:
        std::stable_sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) {
          return tree.nodes[a].modified_ms < tree.nodes[b].modified_ms;
        });
        break;
      case SortKey::kSize:
        std::stable_sort(list.begin(), list.end(),
                         [&](uint32_t a, uint32_t b) { return tree.nodes[a].size < tree.nodes[b].size; });
        break;
      case SortKey::kType: {
        // Extensions taken once per child, then a stable sort of (extension, position) pairs.
        std::vector<std::pair<std::string_view, uint32_t>> keyed;
        keyed.reserve(list.size());
        for (uint32_t c : list) keyed.emplace_back(extension(tree.folded(c)), c);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) list[i] = keyed[i].second;
        break;
      }
    }
    if (desc) std::reverse(list.begin(), list.end());
  };
  order(folders);
  order(files);
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

}  // namespace

std::optional<IndexPage> FileIndex::list_page(const std::string& root_id, const std::string& rel,
                                              SortKey sort, bool desc, uint64_t offset, uint64_t limit) {
  limit = std::min<uint64_t>(limit, 5000);
  auto list = snapshot();
  // A tree from the index file still holds what was removed while the program was closed: the
  // folder is read from disk into it before it is answered, until a scan has confirmed the tree.
  std::optional<std::pair<std::string, std::string>> reread;  // (place key, place-relative folder)
  {
    std::shared_lock lock(trees_mu_);
    if (auto at = locate_root(*list, root_id); at && at->tree->from_file) {
      auto folder = at->tree->find(at->node, rel);
      reread.emplace(at->key,
                     folder ? at->tree->rel_path(*folder, 0)
                            : at->tree->rel_path(at->node, 0) + "/" + std::string(scope::trim_slashes(rel)));
    }
  }
  if (reread) apply_changes(reread->first, std::vector<std::string>{reread->second});
  std::shared_lock lock(trees_mu_);
  auto at = locate_root(*list, root_id);
  if (!at) return std::nullopt;
  const RootTree& tree = *at->tree;
  auto folder = tree.find(at->node, rel);
  if (!folder || !tree.nodes[*folder].folder) return std::nullopt;
  std::shared_ptr<const std::vector<uint32_t>> order;
  {
    std::lock_guard cache(cache_mu_);
    CacheKey key{at->key, *folder, static_cast<int>(sort), desc};
    auto hit = cache_.find(key);
    if (hit != cache_.end() && hit->second.generation == tree.generation) {
      order = hit->second.order;
    } else {
      order = std::make_shared<const std::vector<uint32_t>>(ordered_children(tree, *folder, sort, desc));
      if (cache_.size() >= 33) cache_.clear();
      cache_[key] = {tree.generation, order};
    }
  }
  IndexPage page;
  page.total = order->size();
  page.offset = offset;
  page.generation = tree.generation;
  uint64_t end = offset > UINT64_MAX - limit ? UINT64_MAX : offset + limit;
  end = std::min<uint64_t>(end, page.total);
  std::string base = tree.rel_path(*folder, at->node);
  for (uint64_t i = offset; i < end; ++i) {
    uint32_t c = (*order)[i];
    std::string rel_item = base.empty() ? std::string(tree.name(c)) : base + "/" + std::string(tree.name(c));
    page.items.push_back(entry_for_node(tree, c, root_id, std::move(rel_item)));
  }
  return page;
}

namespace {

struct Hit {
  uint64_t ordinal = 0;
  uint32_t score = 0;
  uint32_t node = 0;
};

// Best first: higher score, then lower tree ordinal, then lower node.
bool better(const Hit& a, const Hit& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.ordinal != b.ordinal) return a.ordinal < b.ordinal;
  return a.node < b.node;
}

// At most `limit` hits; a full collection takes a hit only with a strictly higher score than its
// lowest, dropping its worst. Offered in ascending node order (as the scan does), it keeps the
// best `limit` hits in the best-first order.
class Bounded {
 public:
  explicit Bounded(size_t limit) : limit_(limit) {}
  void offer(const Hit& h) {
    ++count;
    if (heap_.size() < limit_) {
      heap_.push_back(h);
      std::push_heap(heap_.begin(), heap_.end(), better);
      return;
    }
    if (h.score <= heap_.front().score) return;
    std::pop_heap(heap_.begin(), heap_.end(), better);
    heap_.back() = h;
    std::push_heap(heap_.begin(), heap_.end(), better);
  }
  // Offers kept hits (not recounted) and adds the other's count.
  void merge(const Bounded& other, uint64_t ordinal) {
    auto hits = other.sorted();
    uint64_t keep = count + other.count;
    for (auto h : hits) {
      h.ordinal = ordinal;
      offer(h);
    }
    count = keep;
  }
  std::vector<Hit> sorted() const {
    auto v = heap_;
    std::sort(v.begin(), v.end(), better);
    return v;
  }
  uint64_t count = 0;

 private:
  size_t limit_;
  std::vector<Hit> heap_;  // a heap whose front is the worst kept hit
};

// The best `limit` hits by the full best-first order, whatever order they come in; gives the
// same hits as `Bounded` fed in node order.
class TopHits {
 public:
  explicit TopHits(size_t limit) : limit_(limit) {}
  void offer(const Hit& h) {
    if (heap_.size() >= limit_ && !better(h, heap_.front())) return;  // most offers, kept short
    take_one(h);
  }
  bool full() const { return heap_.size() >= limit_; }
  const Hit& worst() const { return heap_.front(); }
  void take(const TopHits& other) {
    for (const auto& h : other.heap_) offer(h);
  }
  std::vector<Hit> sorted() const {
    auto v = heap_;
    std::sort(v.begin(), v.end(), better);
    return v;
  }

 private:
  void take_one(const Hit& h) {
    if (heap_.size() < limit_) {
      heap_.push_back(h);
      std::push_heap(heap_.begin(), heap_.end(), better);
    } else {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.back() = h;
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }

  size_t limit_;
  std::vector<Hit> heap_;
};

struct Collections {
  explicit Collections(size_t limit) : strong(limit), loose(limit) {}
  Bounded strong;
  Bounded loose;
};

struct ScopeFolders {
  // scope folder node -> (root id, root's folder node)
  std::map<uint32_t, std::pair<std::string, uint32_t>> folders;
  bool has_top = false;  // node 0 is a scope folder: every node lies in some scope

  const std::pair<std::string, uint32_t>* owner(const RootTree& tree, uint32_t node) const {
    uint32_t cur = node;
    do {
      cur = tree.nodes[cur].parent;
      if (auto it = folders.find(cur); it != folders.end()) return &it->second;
    } while (cur != 0);
    return nullptr;
  }
};

bool kind_fits(int kind, bool folder) { return !((kind == 1 && !folder) || (kind == 2 && folder)); }

void examine(const RootTree& tree, const ScopeFolders& sf, const QueryWords& q, int kind, uint32_t from,
             uint32_t to, Collections& out) {
  for (uint32_t n = std::max<uint32_t>(from, 1); n < to; ++n) {
    const auto& d = tree.nodes[n];
    if (!d.present) continue;
    uint32_t score = score_name(tree.folded(n), q);
    if (score == 0) continue;
    if (!kind_fits(kind, d.folder)) continue;
    if (!sf.has_top && !sf.owner(tree, n)) continue;
    (score >= 200 ? out.strong : out.loose).offer({0, score, n});
  }
}

// Whether a node lies below a scope folder, remembering the answer per folder on the way up.
class ScopeTest {
 public:
  ScopeTest(const RootTree& tree, const ScopeFolders& sf) : tree_(tree), sf_(sf) {
    if (!sf.has_top) memo_.assign(tree.nodes.size(), 0);
  }
  bool inside(uint32_t node) {
    if (sf_.has_top) return true;
    uint32_t p = tree_.nodes[node].parent;
    uint8_t answer;
    path_.clear();
    for (;;) {
      if (memo_[p]) {
        answer = memo_[p];
        break;
      }
      path_.push_back(p);
      if (sf_.folders.contains(p)) {
        answer = 2;
        break;
      }
      if (p == 0) {
        answer = 1;
        break;
      }
      p = tree_.nodes[p].parent;
    }
    for (uint32_t f : path_) memo_[f] = answer;
    return answer == 2;
  }

 private:
  const RootTree& tree_;
  const ScopeFolders& sf_;
  std::vector<uint8_t> memo_;  // 0 unknown, 1 outside, 2 inside (the folder or one above is a scope)
  std::vector<uint32_t> path_;
};

struct Found {
  uint64_t count = 0;
  TopHits hits;
  explicit Found(size_t limit) : hits(limit) {}
};

// Asks for a node's folded name, the line after its start too (asking for exactly the lines
// its length spans measured slower).
void ask_folded(const RootTree& tree, uint32_t n) {
  const auto& d = tree.nodes[n];
  const char* from = tree.arena.data() + d.text() + (d.folded_same ? 0 : d.name_len + 2);
  __builtin_prefetch(from);
  __builtin_prefetch(from + 32);
}

// Runs visit(candidate, part) over the candidates (ascending) in order, split over up to
// `workers` threads with a part each, made by make(); gives the parts in candidate order.
template <class Part, class Make, class Visit>
std::vector<Part> over_candidates(const RootTree& tree, const std::vector<uint32_t>& cand, unsigned workers,
                                  Make make, Visit visit) {
  // What a visit reads of a node (its text's place, marks) lies in its last eight bytes.
  auto ask_node = [&](size_t j) {
    __builtin_prefetch(reinterpret_cast<const char*>(&tree.nodes[cand[j]]) + 32);
  };
  auto run = [&](size_t from, size_t to, Part& out) {
    constexpr size_t kAhead = 32;
    for (size_t i = from; i < to; ++i) {
      // The candidates lie scattered over the tables: their nodes, then their names, are asked
      // for a block ahead.
      if ((i - from) % kAhead == 0) {
        if (i == from)
          for (size_t j = i; j < std::min(to, i + 2 * kAhead); ++j) ask_node(j);
        for (size_t j = i + 2 * kAhead; j < std::min(to, i + 3 * kAhead); ++j) ask_node(j);
        for (size_t j = i + (i == from ? 0 : kAhead); j < std::min(to, i + 2 * kAhead); ++j)
          ask_folded(tree, cand[j]);
      }
      visit(cand[i], out);
    }
  };
  workers = static_cast<unsigned>(std::min<size_t>(workers, cand.size() / 16'000));
  std::vector<Part> parts;
  if (workers < 2) {
    parts.push_back(make());
    run(0, cand.size(), parts[0]);
    return parts;
  }
  const size_t chunk = (cand.size() + workers - 1) / workers;
  for (unsigned i = 0; i < workers; ++i) parts.push_back(make());
  std::vector<std::thread> pool;
  // The first part runs on the calling thread, which would only wait otherwise.
  for (unsigned i = 1; i < workers; ++i) {
    size_t from = i * chunk, to = std::min(cand.size(), (i + 1) * chunk);
    if (from >= to) break;
    try {
      pool.emplace_back([&, i, from, to] {
        skarnel::install_signal_stack();
        run(from, to, parts[i]);
      });
    } catch (const std::system_error&) {
      run(from, to, parts[i]);
    }
  }
  run(0, std::min(cand.size(), chunk), parts[0]);
  for (auto& t : pool) t.join();
  return parts;
}

// Scores the candidates (ascending, some not present) and keeps the strong ones, or the loose ones.
Found verify(const RootTree& tree, const ScopeFolders& sf, const QueryWords& q, int kind, bool strong,
             const std::vector<uint32_t>& cand, uint64_t ordinal, size_t limit, unsigned workers) {
  struct Part {
    Found found;
    ScopeTest scope;
  };
  auto parts = over_candidates<Part>(
      tree, cand, workers,
      [&] {
        return Part{Found(limit), ScopeTest(tree, sf)};
      },
      [&](uint32_t n, Part& out) {
        const auto& d = tree.nodes[n];
        if (!d.present || n == 0 || !kind_fits(kind, d.folder)) return;
        // Strong hits only: a name missing a word is not scored for the loose order as well.
        const uint32_t score = strong ? strong_score(tree.folded(n), q.words) : score_name(tree.folded(n), q);
        if (score == 0 || (score >= 200) != strong || !out.scope.inside(n)) return;
        ++out.found.count;
        out.found.hits.offer({ordinal, score, n});
      });
  Found all(limit);
  for (const auto& p : parts) {
    all.count += p.found.count;
    all.hits.take(p.found.hits);
  }
  return all;
}

// Sets of at least this many nodes are cut as bitmaps.
constexpr size_t kBitsFrom = 4096;
// Postings a long word's count reads from which its lists are cut on two threads (or a short
// word's lists joined): with less, waiting for a second thread on busy processors costs more
// than it saves.
constexpr uint64_t kSplitPostings = 1'500'000;

// A posting read costs about this share of a candidate's name read and scored: a list up to
// this many times the set's size is read to cut it.
constexpr uint64_t kListCut = 16;

// Candidate sets as sorted node lists.
class Candidates {
 public:
  explicit Candidates(const NameIndex& names, size_t nodes) : names_(names), nodes_(nodes) {}

  // Nodes whose trigrams include every trigram of `w` (three bytes or more); unless `first`, only
  // those already in `set`. Lists far longer than the set so far are left to the verification.
  void word(std::string_view w, std::vector<uint32_t>& set, bool first) {
    const auto lists = lists_of(w);
    if (lists.empty()) {
      set.clear();
      return;
    }
    size_t i = 0;
    // A large set is cut as a bitmap: the merge of two sorted lists branches on every step, and
    // where names with the word do not lie side by side those branches are guessed wrong.
    const bool as_bits = (first ? lists[0].count : set.size()) >= kBitsFrom;
    size_t size = first ? lists[0].count : set.size();
    if (as_bits && first) {
      take_list(lists[i++]);
    } else if (as_bits) {
      in_.assign(nodes_ / 64 + 1, 0);
      for (uint32_t n : set) in_[n >> 6] |= uint64_t(1) << (n & 63);
    } else if (first) {
      NameIndex::decode(lists[i++], set);
    }
    for (; i < lists.size() && size; ++i) {
      if (lists[i].count > kListCut * size) break;
      const size_t before = size;
      if (as_bits) {
        size = cut_bits(lists[i]);
      } else {
        intersect(set, lists[i]);
        size = set.size();
      }
      // Trigrams of one word mostly come together: once a list barely cuts the set, decoding the
      // next ones costs more than verifying the few names they would drop.
      if (size > before - before / 16) break;
    }
    if (as_bits) {
      set.clear();
      for (size_t w = 0; w < in_.size(); ++w)
        for (uint64_t b = in_[w]; b; b &= b - 1) set.push_back(static_cast<uint32_t>(w * 64 + __builtin_ctzll(b)));
    }
  }

  // The posting lists of every trigram of `w` (three bytes or more), shortest first; none when
  // one of them is empty.
  std::vector<NameIndex::List> lists_of(std::string_view w) const {
    std::vector<NameIndex::List> lists;
    for (size_t i = 0; i + 3 <= w.size(); ++i) {
      auto l =
          names_.list(uint32_t(uint8_t(w[i])) << 16 | uint32_t(uint8_t(w[i + 1])) << 8 | uint8_t(w[i + 2]));
      if (l.count == 0) return {};
      lists.push_back(l);
    }
    std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.count < b.count; });
    return lists;
  }

  // Calls f(node) for every node in all of `lists` (shortest first, at least one), ascending.
  template <class F>
  void each_in_all(std::vector<NameIndex::List> lists, unsigned workers, F f) {
    if (lists[0].count < kBitsFrom) {
      std::vector<uint32_t> set;
      NameIndex::decode(lists[0], set);
      for (size_t i = 1; i < lists.size() && !set.empty(); ++i) intersect(set, lists[i]);
      for (uint32_t n : set) f(n);
      return;
    }
    all_of(std::move(lists), workers);
    each_bit(f);
  }

  // Calls f(node) for every node of the bitmap, ascending.
  template <class F>
  void each_bit(F f) const {
    for (size_t at = 0; at < in_.size(); ++at)
      for (uint64_t b = in_[at]; b; b &= b - 1)
        f(static_cast<uint32_t>(at * 64 + static_cast<unsigned>(__builtin_ctzll(b))));
  }

  // The bitmap of the nodes in all of `lists` (at least one). Much to read: the lists are shared
  // out by length between this thread and a second one, each cutting a bitmap of its own.
  void all_of(std::vector<NameIndex::List> lists, unsigned workers) {
    uint64_t postings = 0;
    for (const auto& l : lists) postings += l.count;
    if (workers < 2 || lists.size() < 2 || postings < kSplitPostings) {
      every_of(lists);
      return;
    }
    std::vector<NameIndex::List> mine, theirs;
    uint64_t my_share = 0, their_share = 0;
    for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
      const bool to_me = my_share <= their_share;
      (to_me ? mine : theirs).push_back(*it);
      (to_me ? my_share : their_share) += it->count;
    }
    std::reverse(mine.begin(), mine.end());
    std::reverse(theirs.begin(), theirs.end());
    Candidates other(names_, nodes_);
    beside([&] { other.every_of(theirs); }, [&] { every_of(mine); });
    for (size_t i = 0; i < in_.size(); ++i) in_[i] &= other.in_[i];
  }

  // Nodes holding `prefix` (one or two bytes) somewhere: the union of the trigrams it begins.
  void holding(std::string_view prefix, std::vector<uint32_t>& set, bool first) {
    auto r = names_.key_range(prefix);
    union_of(r.first, r.second);
    bits_.swap(in_);
    if (first) {
      set.clear();
      for (size_t w = 0; w < bits_.size(); ++w)
        for (uint64_t b = bits_[w]; b; b &= b - 1) set.push_back(static_cast<uint32_t>(w * 64 + __builtin_ctzll(b)));
    } else {
      std::erase_if(set, [&](uint32_t n) { return !(bits_[n >> 6] >> (n & 63) & 1); });
    }
  }

  uint64_t estimate(std::string_view w) const {
    if (w.size() <= 2) return names_.count_range(names_.key_range(w));
    uint64_t best = UINT64_MAX;
    for (size_t i = 0; i + 3 <= w.size(); ++i)
      best = std::min<uint64_t>(
          best,
          names_.list(uint32_t(uint8_t(w[i])) << 16 | uint32_t(uint8_t(w[i + 1])) << 8 | uint8_t(w[i + 2])).count);
    return best;
  }

  // The postings `word_bits` reads for `w`: every list of its trigrams, or of the trigrams a
  // short word begins; 0 when one of a long word's trigrams is in no name.
  uint64_t postings_of(std::string_view w) const {
    if (w.size() <= 2) {
      if (const auto* lacking = names_.lacking(w)) return nodes_ / 64 + lacking->size();
      return names_.count_range(names_.key_range(w));
    }
    uint64_t sum = 0;
    for (const auto& l : lists_of(w)) sum += l.count;
    return sum;
  }

  // Sets `in_` to the nodes holding `w` (one or two bytes: exactly, as the union of the trigrams
  // it begins) or every trigram of it, and hands the bitmap over. Much to read is shared out
  // between this thread and a second one.
  std::vector<uint64_t> word_bits(std::string_view w, unsigned workers) {
    if (w.size() > 2) {
      auto lists = lists_of(w);
      if (lists.empty()) return std::vector<uint64_t>(nodes_ / 64 + 1, 0);
      all_of(std::move(lists), workers);
      return std::move(in_);
    }
    if (const auto* lacking = names_.lacking(w)) {
      // Every node but those (nodes not listed are the caller's to drop).
      in_.assign(nodes_ / 64 + 1, ~uint64_t(0));
      for (uint32_t n : *lacking) in_[n >> 6] &= ~(uint64_t(1) << (n & 63));
      return std::move(in_);
    }
    const auto r = names_.key_range(w);
    const uint64_t total = names_.count_range(r);
    if (workers < 2 || total < kSplitPostings) {
      union_of(r.first, r.second);
      return std::move(in_);
    }
    // Halves by postings.
    size_t mid = r.first;
    for (uint64_t sum = 0; mid < r.second && sum < total / 2; ++mid) sum += names_.list_at(mid).count;
    Candidates other(names_, nodes_);
    beside([&] { other.union_of(mid, r.second); }, [&] { union_of(r.first, mid); });
    for (size_t i = 0; i < in_.size(); ++i) in_[i] |= other.in_[i];
    return std::move(in_);
  }

  // Keeps in the bitmap of a `word_bits` the nodes holding `w` as far as the lists tell (as
  // `word_bits`); answers false as soon as fewer than `few` are left, the rest of `w` not applied.
  bool narrow(std::vector<uint64_t>& bits, std::string_view w, unsigned workers, size_t few) {
    if (w.size() > 2) {
      const auto lists = lists_of(w);
      in_.swap(bits);
      bool enough = !lists.empty();
      if (!enough) std::fill(in_.begin(), in_.end(), 0);
      for (size_t i = 0; enough && i < lists.size(); ++i) enough = cut_bits(lists[i]) >= few;
      in_.swap(bits);
      return enough;
    }
    if (const auto* lacking = names_.lacking(w)) {
      for (uint32_t n : *lacking) bits[n >> 6] &= ~(uint64_t(1) << (n & 63));
    } else {
      const auto more = word_bits(w, workers);
      for (size_t i = 0; i < bits.size(); ++i) bits[i] &= more[i];
    }
    return skarnel::popcount_words(bits.data(), bits.size()) >= few;
  }

  // The listed nodes that can hold every word; or, `bytes` given, every one of these bytes.
  std::vector<uint32_t> of(const std::vector<std::string>& parts) {
    std::vector<std::pair<uint64_t, const std::string*>> order;
    for (const auto& w : parts) order.emplace_back(estimate(w), &w);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> set;
    bool first = true;
    for (const auto& [est, w] : order) {
      if (!first && set.empty()) break;
      // The union of a short word's lists mostly keeps a set it would cut.
      if (!first && est > (w->size() <= 2 ? 4 : kListCut) * set.size()) continue;
      if (w->size() <= 2)
        holding(*w, set, first);
      else
        word(*w, set, first);
      first = false;
    }
    return set;
  }

 private:
  static void intersect(std::vector<uint32_t>& set, const NameIndex::List& l) {
    size_t keep = 0, i = 0;
    uint32_t node = 0;
    for (const uint8_t* p = l.data; p < l.end && i < set.size();) {
      node += read_delta(p);
      while (i < set.size() && set[i] < node) ++i;
      if (i < set.size() && set[i] == node) set[keep++] = set[i++];
    }
    set.resize(keep);
  }

  // Runs `theirs` on a second thread (on this one when none can be started) while this one runs
  // `mine`; joined also when `mine` throws.
  template <class A, class B>
  static void beside(A theirs, B mine) {
    std::optional<std::jthread> helper;
    try {
      helper.emplace([&theirs] {
        skarnel::install_signal_stack();
        theirs();
      });
    } catch (const std::system_error&) {
      theirs();
    }
    mine();
    if (helper) helper->join();
  }

  // The nodes of the lists at key positions [from, to), as bits in `in_`.
  void union_of(size_t from, size_t to) {
    in_.assign(nodes_ / 64 + 1, 0);
    uint64_t* in = in_.data();
    for (size_t i = from; i < to; ++i)
      each_node(names_.list_at(i), [in](uint32_t node) { in[node >> 6] |= uint64_t(1) << (node & 63); });
  }

  // The nodes in every one of `lists` (at least one), as bits in `in_`.
  void every_of(const std::vector<NameIndex::List>& lists) {
    take_list(lists[0]);
    for (size_t i = 1; i < lists.size(); ++i)
      if (!cut_bits(lists[i], false)) break;
  }

  // Sets `in_` to the nodes of the list. The bits of a word are gathered in a register while the
  // list stays in it, and the word is stored at each step: no step waits on the store of the one
  // before.
  void take_list(const NameIndex::List& l) {
    in_.assign(nodes_ / 64 + 1, 0);
    uint64_t* in = in_.data();
    each_word(l, [in](uint32_t slot, uint64_t bits) { in[slot] = bits; });
  }

  // Calls put(slot, bits) at each node of the list, `bits` holding the list's nodes in word `slot`
  // so far.
  template <class Put>
  static void each_word(const NameIndex::List& l, Put put) {
    uint32_t at = 0;
    uint64_t acc = 0;
    each_node(l, [&](uint32_t node) {
      const uint32_t slot = node >> 6;
      acc = (slot == at ? acc : 0) | uint64_t(1) << (node & 63);
      at = slot;
      put(slot, acc);
    });
  }

  // Keeps in `in_` the nodes of the list, without a branch per node (as `take_list`); answers how
  // many are left, or with `count` false only whether any are.
  size_t cut_bits(const NameIndex::List& l, bool count = true) {
    kept_.assign(in_.size(), 0);
    uint64_t* kept = kept_.data();
    const uint64_t* in = in_.data();
    each_word(l, [kept, in](uint32_t slot, uint64_t bits) { kept[slot] = in[slot] & bits; });
    in_.swap(kept_);
    size_t left = 0;
    if (count) {
      left = skarnel::popcount_words(in_.data(), in_.size());
    } else {
      uint64_t any = 0;
      for (uint64_t w : in_) any |= w;
      left = any != 0;
    }
    return left;
  }

  const NameIndex& names_;
  size_t nodes_;
  std::vector<uint64_t> bits_, in_, kept_;
};

// The candidates plus the nodes added since the index was built, sorted, each once.
std::vector<uint32_t> with_recent(std::vector<uint32_t> set, const NameIndex& names) {
  if (names.recent().empty()) return set;
  const size_t base = set.size();
  set.insert(set.end(), names.recent().begin(), names.recent().end());
  std::sort(set.begin() + static_cast<std::ptrdiff_t>(base), set.end());
  std::inplace_merge(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(base), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

// The listed names that hold `w` (one to three bytes) but do not begin with it, added to `top`
// shortest first: such a hit scores 400 or 200 plus the length bonus, so once `top` is full
// with nothing below the best score of a length, longer names cannot enter. Each length is read
// in node order, which settles equal scores. `left`: how many such hits there are.
void later_hits(const RootTree& tree, std::string_view w, int kind, uint64_t ordinal, TopHits& top,
                uint64_t left) {
  const NameIndex& names = tree.names;
  const auto ranges = names.length_ranges();
  const auto& lead = names.leads();
  struct Cursor {
    uint32_t node, at, end;  // the next node, its position in `lead`, the range's end
  };
  auto later = [](const Cursor& x, const Cursor& y) { return x.node > y.node; };
  std::vector<Cursor> heap;
  // The names lie scattered: a batch of the next ones is taken from the merge, and their nodes,
  // then their names, are asked for ahead of reading them.
  constexpr size_t kBatch = 64, kAhead = 16;
  std::vector<uint32_t> batch;
  for (uint32_t len = static_cast<uint32_t>(w.size()); len < ranges.size(); ++len) {
    const uint32_t best_here = 400 + 100 - len;
    if (top.full() && top.worst().score >= best_here) return;
    heap.clear();
    for (const auto& r : ranges[len]) heap.push_back({lead[r.from], r.from, r.to});
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
      batch.clear();
      while (!heap.empty() && batch.size() < kBatch) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const uint32_t node = heap.back().node;
        if (++heap.back().at < heap.back().end) {
          heap.back().node = lead[heap.back().at];
          std::push_heap(heap.begin(), heap.end(), later);
        } else {
          heap.pop_back();
        }
        const uint8_t st = names.state(node);
        if (!(st & NameIndex::kListed) || !kind_fits(kind, st & NameIndex::kFolder)) continue;
        batch.push_back(node);
        __builtin_prefetch(reinterpret_cast<const char*>(&tree.nodes[node]) + 32);
      }
      for (size_t i = 0; i < std::min(kAhead, batch.size()); ++i) ask_folded(tree, batch[i]);
      for (size_t i = 0; i < batch.size(); ++i) {
        if (i + kAhead < batch.size()) ask_folded(tree, batch[i + kAhead]);
        if (top.full() && top.worst().score >= best_here) return;
        const uint32_t node = batch[i];
        const auto f = tree.folded(node);
        const size_t pos = find_word(f, w);
        if (pos == std::string_view::npos || pos == 0) continue;
        top.offer({ordinal, (ascii_alnum(f[pos - 1]) ? 200u : 400u) + 100 - len, node});
        if (--left == 0) return;
      }
    }
  }
}

// One word of one to three bytes over a whole tree: the names beginning with it outscore all
// others and come from the lead lists by length, so mostly only `limit` names are read. The count
// is kept by the index for one or two bytes; three bytes are one trigram, whose posting list
// holds exactly the listed names with the word.
Found short_word(const RootTree& tree, std::string_view w, int kind, uint64_t ordinal, size_t limit,
                 const QueryWords& q) {
  const NameIndex& names = tree.names;
  Found out(limit);
  size_t got = 0;
  auto listed = [&](uint32_t node) {
    const uint8_t st = names.state(node);
    return (st & NameIndex::kListed) && kind_fits(kind, st & NameIndex::kFolder);
  };
  names.each_lead(w.substr(0, 2), [&](uint32_t node, uint32_t group, uint8_t third) {
    if ((w.size() == 3 && third != uint8_t(w[2])) || !listed(node)) return true;
    const uint32_t score = group == w.size() ? 1000 + 100 - static_cast<uint32_t>(w.size()) : 600 + 100 - group;
    out.hits.offer({ordinal, score, node});
    return ++got < limit;
  });
  std::vector<Hit> recent;
  for (uint32_t n : with_recent({}, names)) {
    const auto& d = tree.nodes[n];
    if (!d.present || (names.state(n) & NameIndex::kListed) || !kind_fits(kind, d.folder)) continue;
    const uint32_t score = score_name(tree.folded(n), q);
    if (score >= 200) recent.push_back({ordinal, score, n});
  }
  uint64_t in_lists = 0;  // listed hits
  if (w.size() <= 2) {
    out.count = names.holding(w, kind);
    in_lists = out.count - recent.size();
  } else {
    auto l = names.list(uint32_t(uint8_t(w[0])) << 16 | uint32_t(uint8_t(w[1])) << 8 | uint8_t(w[2]));
    each_node(l, [&](uint32_t node) { in_lists += listed(node); });
    out.count = in_lists + recent.size();
  }
  // The walk stops early once it found every listed hit the count leaves.
  if (got < limit && in_lists > got) later_hits(tree, w, kind, ordinal, out.hits, in_lists - got);
  for (const auto& h : recent) out.hits.offer(h);
  return out;
}

// The strong hits of one word of four bytes or more over a whole tree, or nothing when the names
// beginning with it do not fill `limit` (the caller then scores every candidate). Those names
// outscore all others and come from the lead lists of its first two bytes by length, their third
// byte kept beside; the count comes from the trigram lists, reading few names.
std::optional<Found> long_word(const RootTree& tree, std::string_view w, int kind, uint64_t ordinal,
                               size_t limit, const QueryWords& q, unsigned workers) {
  const NameIndex& names = tree.names;
  auto listed = [&](uint32_t node) {
    const uint8_t st = names.state(node);
    return (st & NameIndex::kListed) && kind_fits(kind, st & NameIndex::kFolder);
  };
  Found out(limit);
  size_t got = 0, read = 0;
  const size_t budget = std::max<size_t>(4096, 4 * limit);  // names read before giving up
  names.each_lead(w.substr(0, 2), [&](uint32_t node, uint32_t group, uint8_t third) {
    if (third != uint8_t(w[2]) || group < w.size() || !listed(node)) return true;
    if (!tree.folded(node).starts_with(w)) return ++read < budget;
    const uint32_t score =
        group == w.size() ? 1000 + 100 - static_cast<uint32_t>(w.size()) : 600 + 100 - group;
    out.hits.offer({ordinal, score, node});
    return ++got < limit;
  });
  if (got < limit) return std::nullopt;
  // A name holding every trigram of the word holds the word itself unless a pair inside the word
  // occurs twice in it (each trigram's last pair is the next one's first, so where no such pair
  // repeats each trigram follows the one before): only names with a repeat are read.
  uint8_t unsure = NameIndex::kRepeatsPair;
  for (size_t i = 1; i + 1 < w.size(); ++i)
    if (w[i] >= '0' && w[i] <= '9') unsure |= NameIndex::kRepeatsDigitPair;
  Candidates c(names, tree.nodes.size());
  std::vector<uint32_t> to_read;
  if (auto lists = c.lists_of(w); !lists.empty())
    c.each_in_all(std::move(lists), workers, [&](uint32_t n) {
      if (!listed(n)) return;
      if (names.state(n) & unsure)
        to_read.push_back(n);
      else
        ++out.count;
    });
  auto parts = over_candidates<uint64_t>(
      tree, to_read, std::min(workers, 2u), [] { return uint64_t(0); },
      [&](uint32_t n, uint64_t& count) { count += find_word(tree.folded(n), w) != std::string_view::npos; });
  for (uint64_t p : parts) out.count += p;
  for (uint32_t n : with_recent({}, names)) {
    const auto& d = tree.nodes[n];
    if (!d.present || (names.state(n) & NameIndex::kListed) || !kind_fits(kind, d.folder)) continue;
    const uint32_t score = score_name(tree.folded(n), q);
    if (score < 200) continue;
    ++out.count;
    out.hits.offer({ordinal, score, n});
  }
  return out;
}

// Nodes of a multi-word search whose hits are read in best-first order instead of all of them.
constexpr size_t kManyFrom = 4096;
// Postings read per expected candidate, at most, to count the hits from bitmaps: a name read
// and scored costs about this many postings.
constexpr uint64_t kPostingsPerName = 48;

// The strong hits of several words over a whole tree, or nothing when reading every candidate
// costs less. The count comes from bitmaps of the names holding each word (exact for a word of
// up to three bytes; for a longer one only names in which a pair repeats are read); the best hits
// are read length by length, shortest first, each name only when the highest score it can have
// (from whether it begins with each word's first bytes and its length) would enter the hits.
std::optional<Found> many_words(const RootTree& tree, const ScopeFolders& sf, const QueryWords& q, int kind,
                                uint64_t ordinal, size_t limit, unsigned workers) {
  const NameIndex& names = tree.names;
  Candidates c(names, tree.nodes.size());
  uint64_t postings = 0;
  std::vector<std::pair<uint64_t, const std::string*>> order;  // fewest holders first
  for (const auto& w : q.words) {
    postings += c.postings_of(w);
    order.emplace_back(w.size() <= 2 ? names.holding(w, 0) : c.estimate(w), &w);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const uint64_t fewest = order[0].first;
  if (fewest < kManyFrom || postings > kPostingsPerName * fewest) return std::nullopt;

  // Names in which a pair repeats may hold every trigram of a long word but not the word.
  uint8_t unsure = 0;
  for (const auto& w : q.words) {
    if (w.size() <= 3) continue;
    unsure |= NameIndex::kRepeatsPair;
    for (size_t i = 1; i + 1 < w.size(); ++i)
      if (w[i] >= '0' && w[i] <= '9') unsure |= NameIndex::kRepeatsDigitPair;
  }
  std::vector<uint64_t> all = c.word_bits(*order[0].second, workers);
  bool many = skarnel::popcount_words(all.data(), all.size()) >= kManyFrom;
  for (size_t i = 1; many && i < order.size(); ++i) many = c.narrow(all, *order[i].second, workers, kManyFrom);
  if (!many) {
    // Few names left: reading them costs less than the rest of the lists.
    std::vector<uint32_t> few;
    for (size_t at = 0; at < all.size(); ++at)
      for (uint64_t b = all[at]; b; b &= b - 1)
        if (const auto n = static_cast<uint32_t>(at * 64 + static_cast<unsigned>(__builtin_ctzll(b)));
            names.state(n) & NameIndex::kListed)
          few.push_back(n);
    return verify(tree, sf, q, kind, true, with_recent(std::move(few), names), ordinal, limit, workers);
  }
  auto in_all = [&](uint32_t n) { return all[n >> 6] >> (n & 63) & 1; };
  auto listed = [&](uint32_t node) {
    const uint8_t st = names.state(node);
    return (st & NameIndex::kListed) && kind_fits(kind, st & NameIndex::kFolder);
  };

  Found out(limit);
  // The count: every listed candidate, the unsure ones read.
  std::vector<uint32_t> to_read;
  for (size_t at = 0; at < all.size(); ++at)
    for (uint64_t b = all[at]; b; b &= b - 1) {
      const auto n = static_cast<uint32_t>(at * 64 + static_cast<unsigned>(__builtin_ctzll(b)));
      if (!listed(n)) {
        all[at] &= ~(uint64_t(1) << (n & 63));
      } else if (names.state(n) & unsure) {
        to_read.push_back(n);
      } else {
        ++out.count;
      }
    }
  auto parts = over_candidates<uint64_t>(
      tree, to_read, std::min(workers, 2u), [] { return uint64_t(0); },
      [&](uint32_t n, uint64_t& count) { count += strong_score(tree.folded(n), q.words) != 0; });
  for (uint64_t p : parts) out.count += p;

  // Which candidates begin with each word's first (up to three) bytes.
  const size_t nw = q.words.size();
  std::vector<std::vector<uint64_t>> begins(nw);
  std::vector<char> any_begins(nw, 0);
  for (size_t i = 0; i < nw; ++i) {
    const std::string& w = q.words[i];
    begins[i].assign(all.size(), 0);
    names.each_lead(std::string_view(w).substr(0, 2), [&](uint32_t node, uint32_t, uint8_t third) {
      if ((w.size() >= 3 && third != uint8_t(w[2])) || !in_all(node)) return true;
      begins[i][node >> 6] |= uint64_t(1) << (node & 63);
      any_begins[i] = 1;
      return true;
    });
  }
  // The highest score of a name of length group `len`, beginning with the words of `begins_at`
  // (called with a word's position).
  auto highest = [&](uint32_t len, auto begins_at) {
    uint32_t sum = len < 100 ? 100 - len : 0;
    for (size_t i = 0; i < nw; ++i) {
      const size_t ws = q.words[i].size();
      if (!begins_at(i))
        sum += 400;
      else
        sum += (len < 100 ? ws == len : ws >= 100) ? 1000 : 600;
    }
    return sum;
  };

  // The highest score of any name of length group `len` or longer (a word of that length or
  // longer may still be a whole name).
  auto highest_from = [&](uint32_t len) {
    uint32_t sum = len < 100 ? 100 - len : 0;
    for (size_t i = 0; i < nw; ++i) sum += !any_begins[i] ? 400 : (q.words[i].size() >= len ? 1000 : 600);
    return sum;
  };

  size_t read = 0;
  const auto ranges = names.length_ranges();
  const auto& lead = names.leads();
  // A name is read only where its highest score could enter; past the budget (the highest scores
  // far above the real ones), every candidate is read in node order instead.
  const size_t budget = std::max<size_t>(4096, 8 * limit);
  constexpr size_t kAhead = 16;
  std::vector<uint32_t> batch;
  auto best_first = [&] {
    for (uint32_t len = 1; len < ranges.size(); ++len) {
      if (out.hits.full() && out.hits.worst().score > highest_from(len)) break;
      for (const auto& [from, to, first] : ranges[len]) {
        // Names of this first byte begin with no other word.
        if (out.hits.full() && out.hits.worst().score > highest(len, [&, first = first](size_t i) {
              return any_begins[i] && uint8_t(q.words[i][0]) == first;
            }))
          continue;
        batch.clear();
        for (uint32_t k = from; k < to; ++k) {
          const uint32_t n = lead[k];
          if (in_all(n)) batch.push_back(n);
        }
        for (size_t i = 0; i < std::min(kAhead, batch.size()); ++i) ask_folded(tree, batch[i]);
        for (size_t j = 0; j < batch.size(); ++j) {
          if (j + kAhead < batch.size()) ask_folded(tree, batch[j + kAhead]);
          const uint32_t n = batch[j];
          const uint32_t best = highest(len, [&](size_t i) { return begins[i][n >> 6] >> (n & 63) & 1; });
          if (out.hits.full() && !better({ordinal, best, n}, out.hits.worst())) continue;
          if (++read > budget) return false;
          const uint32_t score = strong_score(tree.folded(n), q.words);
          if (score) out.hits.offer({ordinal, score, n});
        }
      }
    }
    return true;
  };
  if (!best_first()) {
    std::vector<uint32_t> every;
    for (size_t at = 0; at < all.size(); ++at)
      for (uint64_t b = all[at]; b; b &= b - 1)
        every.push_back(static_cast<uint32_t>(at * 64 + static_cast<unsigned>(__builtin_ctzll(b))));
    auto parts = over_candidates<TopHits>(
        tree, every, workers, [&] { return TopHits(limit); },
        [&](uint32_t n, TopHits& top) {
          if (const uint32_t score = strong_score(tree.folded(n), q.words)) top.offer({ordinal, score, n});
        });
    out.hits = TopHits(limit);
    for (const auto& p : parts) out.hits.take(p);
  }
  for (uint32_t n : with_recent({}, names)) {
    const auto& d = tree.nodes[n];
    if (!d.present || (names.state(n) & NameIndex::kListed) || !kind_fits(kind, d.folder)) continue;
    const uint32_t score = strong_score(tree.folded(n), q.words);
    if (!score) continue;
    ++out.count;
    out.hits.offer({ordinal, score, n});
  }
  return out;
}

// The distinct bytes of the words, one text each.
std::vector<std::string> query_bytes(const QueryWords& q) {
  std::vector<std::string> out;
  bool seen[256] = {};
  for (const auto& w : q.words)
    for (char c : w)
      if (!seen[uint8_t(c)]) {
        seen[uint8_t(c)] = true;
        out.emplace_back(1, c);
      }
  return out;
}

}  // namespace

IndexSearchResult FileIndex::search(std::string_view query, const SearchScope& scope, uint64_t limit) const {
  return search_with(query, scope, limit, false);
}

IndexSearchResult FileIndex::search_by_scan(std::string_view query, const SearchScope& scope,
                                            uint64_t limit) const {
  return search_with(query, scope, limit, true);
}

IndexSearchResult FileIndex::search_with(std::string_view query, const SearchScope& scope, uint64_t limit,
                                         bool by_scan) const {
  auto started = std::chrono::steady_clock::now();
  limit = std::min<uint64_t>(limit, 2000);
  IndexSearchResult result;
  QueryWords q = prepare_query(query);
  if (limit == 0 || q.words.empty()) return result;
  int kind = scope.kind == "folder" ? 1 : (scope.kind == "file" ? 2 : 0);

  auto list = snapshot();
  std::shared_lock lock(trees_mu_);
  std::map<std::string, ScopeFolders> places;
  for (const auto& [id, loc] : list->locations) {
    if (scope.root_id) {
      if (id != *scope.root_id) continue;
    } else if (!scope.roots.empty() &&
               std::find(scope.roots.begin(), scope.roots.end(), id) == scope.roots.end()) {
      continue;
    }
    auto at = locate_root(*list, id);
    if (!at) continue;
    uint32_t folder = at->node;
    if (scope.root_id && scope.rel) {
      auto n = at->tree->find(at->node, *scope.rel);
      if (!n || !at->tree->nodes[*n].folder) continue;
      folder = *n;
    }
    auto& sf = places[at->key];
    sf.folders.emplace(folder, std::make_pair(id, at->node));
    sf.has_top |= folder == 0;
  }

  const unsigned workers = std::min(processors(), 8u);
  std::vector<Hit> hits;
  if (by_scan) {
    Collections all(limit);
    uint64_t ordinal = 0;
    for (const auto& [key, sf] : places) {
      const RootTree& tree = trees_.at(key);
      uint32_t count = static_cast<uint32_t>(tree.nodes.size());
      if (count >= 40000 && workers > 1) {
        uint32_t chunk = (count + workers - 1) / workers;
        std::vector<Collections> parts(workers, Collections(limit));
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < workers; ++i) {
          uint32_t from = i * chunk, to = std::min<uint64_t>(uint64_t(i + 1) * chunk, count);
          try {
            pool.emplace_back([&, i, from, to] {
              skarnel::install_signal_stack();
              examine(tree, sf, q, kind, from, to, parts[i]);
            });
          } catch (const std::system_error&) {
            examine(tree, sf, q, kind, from, to, parts[i]);
          }
        }
        for (auto& t : pool) t.join();
        for (const auto& p : parts) {
          all.strong.merge(p.strong, ordinal);
          all.loose.merge(p.loose, ordinal);
        }
      } else {
        Collections one(limit);
        examine(tree, sf, q, kind, 0, count, one);
        all.strong.merge(one.strong, ordinal);
        all.loose.merge(one.loose, ordinal);
      }
      ++ordinal;
    }
    hits = all.strong.sorted();
    result.total = all.strong.count;
    if (hits.size() < limit) {
      auto loose = all.loose.sorted();
      for (size_t i = 0; i < loose.size() && hits.size() < limit; ++i) hits.push_back(loose[i]);
      result.total += all.loose.count;
    }
  } else {
    // Strong hits from every tree first; the loose ones only when those leave room.
    TopHits strong(limit), loose(limit);
    uint64_t strong_count = 0, loose_count = 0;
    std::vector<char> loose_done(places.size(), 0);
    uint64_t ordinal = 0;
    for (const auto& [key, sf] : places) {
      const RootTree& tree = trees_.at(key);
      if (!tree.names.on()) {
        // Not indexed (never the case for a tree in the map): every name is read.
        Collections one(limit);
        examine(tree, sf, q, kind, 0, static_cast<uint32_t>(tree.nodes.size()), one);
        for (auto h : one.strong.sorted()) strong.offer({ordinal, h.score, h.node});
        for (auto h : one.loose.sorted()) loose.offer({ordinal, h.score, h.node});
        strong_count += one.strong.count;
        loose_count += one.loose.count;
        loose_done[ordinal++] = 1;
        continue;
      }
      std::optional<Found> found;
      const std::string& w = q.words[0];
      if (q.words.size() == 1 && w.find('\0') == std::string::npos && sf.has_top)
        found = w.size() <= 3 ? short_word(tree, w, kind, ordinal, limit, q)
                              : long_word(tree, w, kind, ordinal, limit, q, workers);
      else if (q.words.size() > 1 && sf.has_top &&
               std::none_of(q.words.begin(), q.words.end(),
                            [](const std::string& x) { return x.find('\0') != std::string::npos; }))
        found = many_words(tree, sf, q, kind, ordinal, limit, workers);
      if (!found) {
        Candidates c(tree.names, tree.nodes.size());
        found = verify(tree, sf, q, kind, true, with_recent(c.of(q.words), tree.names), ordinal, limit, workers);
      }
      strong_count += found->count;
      strong.take(found->hits);
      ++ordinal;
    }
    hits = strong.sorted();
    result.total = strong_count;
    if (hits.size() < limit) {
      if (q.loose) {
        const auto bytes = query_bytes(q);
        ordinal = 0;
        for (const auto& [key, sf] : places) {
          const RootTree& tree = trees_.at(key);
          if (!loose_done[ordinal]) {
            Candidates c(tree.names, tree.nodes.size());
            Found found = verify(tree, sf, q, kind, false, with_recent(c.of(bytes), tree.names), ordinal, limit,
                                 workers);
            loose_count += found.count;
            loose.take(found.hits);
          }
          ++ordinal;
        }
      }
      auto more = loose.sorted();
      for (size_t i = 0; i < more.size() && hits.size() < limit; ++i) hits.push_back(more[i]);
      result.total += loose_count;
    }
  }

  std::vector<const std::pair<const std::string, ScopeFolders>*> by_ordinal;
  for (const auto& p : places) by_ordinal.push_back(&p);
  for (const auto& h : hits) {
    const auto& [key, sf] = *by_ordinal[h.ordinal];
    const RootTree& tree = trees_.at(key);
    const auto* owner = sf.owner(tree, h.node);
    if (!owner) continue;
    result.items.push_back(entry_for_node(tree, h.node, owner->first, tree.rel_path(h.node, owner->second)));
  }
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  result.micros = micros.count() < 0 ? 0 : static_cast<uint64_t>(micros.count());
  return result;
}

}  // namespace tolvenar::index
