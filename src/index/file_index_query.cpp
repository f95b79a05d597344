// Folder listing pages and name search of the file index.
#include <algorithm>
#include <chrono>
#include <queue>
#include <thread>

#include "index/file_index.h"
#include "index/search.h"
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
// lowest, dropping its worst.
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

void examine(const RootTree& tree, const ScopeFolders& sf, const QueryWords& q, int kind, uint32_t from,
             uint32_t to, Collections& out) {
  for (uint32_t n = std::max<uint32_t>(from, 1); n < to; ++n) {
    const auto& d = tree.nodes[n];
    if (!d.present) continue;
    uint32_t score = score_name(tree.folded(n), q);
    if (score == 0) continue;
    if ((kind == 1 && !d.folder) || (kind == 2 && d.folder)) continue;
    if (!sf.has_top && !sf.owner(tree, n)) continue;
    (score >= 200 ? out.strong : out.loose).offer({0, score, n});
  }
}

}  // namespace

IndexSearchResult FileIndex::search(std::string_view query, const SearchScope& scope, uint64_t limit) const {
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

  Collections all(limit);
  uint64_t ordinal = 0;
  for (const auto& [key, sf] : places) {
    const RootTree& tree = trees_.at(key);
    uint32_t count = static_cast<uint32_t>(tree.nodes.size());
    unsigned workers = std::min(processors(), 8u);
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

  std::vector<Hit> hits = all.strong.sorted();
  result.total = all.strong.count;
  if (hits.size() < limit) {
    auto loose = all.loose.sorted();
    for (size_t i = 0; i < loose.size() && hits.size() < limit; ++i) hits.push_back(loose[i]);
    result.total += all.loose.count;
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
