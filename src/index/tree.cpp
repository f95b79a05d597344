/*
 * Keeps a folder tree in flat tables: one row and one child list per node, with all name texts in
 * a shared arena. Nodes refer to each other by row number, with the root at 0, so rows stay where
 * they are; removed rows go to a free list for `add_node` to reuse. Bulk loads collect nodes in
 * `NodeBlock`s, whose parent numbers and text offsets are local until `append_blocks` shifts them
 * into the tree's. A node added singly lands at the end of its parent's list, and `place_sorted`
 * or `sort_children` then puts it in order.
 */
#include "index/tree.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include <sys/mman.h>

#include "index/fold.h"

namespace tolvenar::index {

namespace {

[[noreturn]] void too_big() {
  std::fputs("Index zu groß\n", stderr);
  std::abort();
}

}  // namespace

RootTree RootTree::make(std::string path, std::shared_ptr<const scope::PlaceScope> scope) {
  RootTree t;
  t.path = std::move(path);
  // A null scope becomes a default one, so the tree holds a scope object either way.
  t.scope = scope ? std::move(scope) : std::make_shared<const scope::PlaceScope>();
  IndexNode root;
  root.folder = true;
  root.present = true;
  // The root is pushed directly because it has no parent list to join. Both tables grow together,
  // as a row number indexes both.
  t.nodes.push_back(root);
  t.children.emplace_back();
  return t;
}

namespace {

// Runs `work` on the calling thread and up to `threads - 1` more (fewer when none can be started).
void on_threads(unsigned threads, const std::function<void()>& work) {
  // Every thread runs its own copy of `work`, so callers capture by reference and share items
  // through an atomic cursor. That is also why fewer threads still finish the job: those running
  // go on until the cursor passes the end.
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& t : pool) t.join();
}

// Faults in the pages of fresh buffers on several threads: the first write to new memory costs
// more than the copy into it. Advice only.
void populate(const std::vector<std::pair<char*, size_t>>& spans, unsigned threads) {
  // Large spans are cut so that threads can share them: 20 MiB becomes pieces of 8, 8 and 4 MiB.
  constexpr size_t kPiece = 8u << 20;
  std::vector<std::pair<char*, size_t>> pieces;
  for (auto [p, n] : spans)
    for (size_t at = 0; at < n; at += kPiece) pieces.emplace_back(p + at, std::min(kPiece, n - at));
  std::atomic<size_t> cursor{0};
  on_threads(threads, [&] {
    const uintptr_t page = 4096;
    for (size_t i; (i = cursor.fetch_add(1)) < pieces.size();) {
      // Rounds inward to whole pages: 0x1100 to 0x3800 gives 0x2000 to 0x3000. A page cut by a
      // piece's edge is left to fault in at its first ordinary write.
      const auto from = (reinterpret_cast<uintptr_t>(pieces[i].first) + page - 1) & ~(page - 1);
      const auto to = (reinterpret_cast<uintptr_t>(pieces[i].first) + pieces[i].second) & ~(page - 1);
      if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    }
  });
}

}  // namespace

// Each pair names the tree row of a folder and the block of nodes found below it. Row and text
// ranges are fixed first, so that threads can fill them without locks. The blocks are emptied on
// the way, and `names` is not told of the new rows.
void RootTree::append_blocks(std::vector<std::pair<uint32_t, NodeBlock>>& blocks, unsigned threads) {
  std::vector<size_t> first(blocks.size()), text(blocks.size());
  size_t count = nodes.size(), bytes = arena.size();
  // Running totals give each block its start: with 10 rows present and blocks of 3 and 5, `first`
  // is 10 and 13 and `count` ends at 18.
  for (size_t b = 0; b < blocks.size(); ++b) {
    first[b] = count;
    text[b] = bytes;
    count += blocks[b].second.nodes.size();
    bytes += blocks[b].second.arena.size();
  }
  // Row numbers have 32 bits, and text offsets have 40, split into `text_lo` and `text_hi`.
  if (count > 0xFFFFFFFFull || bytes >> 40) too_big();
  // Reserving comes before `populate`, so the later resizes and appends stay in the memory that
  // was faulted in.
  reserve(count, bytes);
  children.reserve(count);
  threads = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, blocks.size())));
  populate(
      {{reinterpret_cast<char*>(nodes.data() + nodes.size()), (count - nodes.size()) * sizeof(IndexNode)},
       {reinterpret_cast<char*>(children.data() + children.size()),
        (count - children.size()) * sizeof(ChildList)},
       {arena.data() + arena.size(), bytes - arena.size()}},
      threads);
  nodes.resize(count);
  children.resize(count);
  // Done on one thread, since appending to the arena and inserting into the map change shared
  // structures. Swapping with an empty string frees each block's text as soon as it is copied.
  for (size_t b = 0; b < blocks.size(); ++b) {
    arena.append(blocks[b].second.arena);
    std::string().swap(blocks[b].second.arena);
    for (const auto& [at, id] : blocks[b].second.folder_ids)
      folder_ids.insert_or_assign(static_cast<uint32_t>(first[b] + at), id);
  }
  // A block writes its own rows and child lists and the list of its folder, which is no other's.
  std::atomic<size_t> cursor{0};
  auto work = [&] {
    for (size_t b; (b = cursor.fetch_add(1)) < blocks.size();) {
      auto& [folder, block] = blocks[b];
      const auto base = static_cast<uint32_t>(first[b]);
      // Children are counted per parent first, so each list is grown once to its final size. Slot
      // 0 stands for the block's folder, slot p for the block's node p - 1.
      std::vector<uint32_t> fanout(block.nodes.size() + 1, 0);
      for (const auto& n : block.nodes) ++fanout[n.parent];
      for (size_t p = 0; p <= block.nodes.size(); ++p) {
        auto& list = children[p == 0 ? folder : base + p - 1];
        if (fanout[p]) list.reserve(list.size() + fanout[p]);
      }
      for (size_t i = 0; i < block.nodes.size(); ++i) {
        IndexNode n = block.nodes[i];
        // The offset was relative to the block's arena; it is moved by the block's start and split
        // again, so 0x100000005 is stored as low part 5 and high part 1.
        const uint64_t t = n.text() + text[b];
        n.text_lo = static_cast<uint32_t>(t);
        n.text_hi = static_cast<uint8_t>(t >> 32);
        // With base 10, local parent 2 becomes row 11, and 0 becomes the folder itself.
        n.parent = n.parent == 0 ? folder : base + n.parent - 1;
        nodes[base + i] = n;
        if (block.order.empty()) children[n.parent].push_back(base + static_cast<uint32_t>(i));
      }
      // `order` groups positions by parent in child order, so plain appending yields sorted runs.
      // It needs the rows' parents already rewritten, hence a second loop. Entries the folder had
      // before stay in front.
      for (uint32_t i : block.order) children[nodes[base + i].parent].push_back(base + i);
      std::vector<IndexNode>().swap(block.nodes);
      std::vector<uint32_t>().swap(block.order);
    }
  };
  on_threads(threads, work);
}

// Device and inode are not filled in: a row doesn't hold them, `folder_ids` does.
NodeData data_of(const IndexNode& n) {
  return {n.size, n.modified_ms, n.created_ms, n.parent, n.attributes, n.excluded, n.folder};
}

namespace {

// Shared by `encode_node` and `place_node`, so both make the same row. `text` is where the name
// starts in the arena. The name's length is kept in 16 bits, so it may be at most 65535 bytes.
IndexNode node_fields(const NodeData& data, std::string_view name_text, std::string_view folded_text,
                      uint64_t text) {
  if (text >> 40) too_big();
  IndexNode node;
  node.size = data.size;
  node.modified_ms = data.modified_ms;
  node.created_ms = data.created_ms;
  node.parent = data.parent;
  node.attributes = data.attributes;
  node.excluded = data.excluded;
  node.folder = data.folder;
  node.present = true;
  node.text_lo = static_cast<uint32_t>(text);
  node.text_hi = static_cast<uint8_t>(text >> 32);
  node.name_len = static_cast<uint16_t>(name_text.size());
  node.folded_same = folded_text == name_text;
  return node;
}

// The node for `data` with its texts appended to `arena`.
IndexNode encode_node(const NodeData& data, std::string_view raw_name, std::string_view raw_folded,
                      std::string& arena) {
  auto name_text = stored_text(raw_name);
  auto folded_text = stored_text(raw_folded);
  IndexNode node = node_fields(data, name_text, folded_text, arena.size());
  arena.append(name_text);
  // The folded text is stored only if it differs, after a two-byte length, low byte first. "Ab"
  // with "ab" takes 2 + 2 + 2 = 6 bytes, "ab" with "ab" just 2.
  if (!node.folded_same) {
    arena.push_back(static_cast<char>(folded_text.size() & 0xFF));
    arena.push_back(static_cast<char>(folded_text.size() >> 8));
    arena.append(folded_text);
  }
  return node;
}

}  // namespace

// Must agree with what `place_node` writes, as it tells how much room that needs.
size_t text_bytes(std::string_view name, std::string_view folded) {
  auto name_text = stored_text(name);
  auto folded_text = stored_text(folded);
  return name_text.size() + (folded_text == name_text ? 0 : 2 + folded_text.size());
}

// Writes the layout of `encode_node` into memory the caller provides, at least `text_bytes` long.
// `at` is only recorded in the row, while `dst` is where the bytes go.
IndexNode place_node(const NodeData& data, std::string_view name, std::string_view folded, uint64_t at,
                     char* dst) {
  auto name_text = stored_text(name);
  auto folded_text = stored_text(folded);
  IndexNode node = node_fields(data, name_text, folded_text, at);
  std::memcpy(dst, name_text.data(), name_text.size());
  if (!node.folded_same) {
    dst += name_text.size();
    dst[0] = static_cast<char>(folded_text.size() & 0xFF);
    dst[1] = static_cast<char>(folded_text.size() >> 8);
    std::memcpy(dst + 2, folded_text.data(), folded_text.size());
  }
  return node;
}

// Returns the position plus one, which later nodes can use as their `parent`, 0 being the block's
// folder. Inode 0 counts as no id and is not recorded.
uint32_t NodeBlock::add(const NodeData& data, std::string_view name, std::string_view folded) {
  nodes.push_back(encode_node(data, name, folded, arena));
  if (data.folder && data.inode)
    folder_ids.emplace_back(static_cast<uint32_t>(nodes.size() - 1), FolderId{data.device, data.inode});
  if (nodes.size() > 0xFFFFFFFEull) too_big();
  return static_cast<uint32_t>(nodes.size());
}

// Call it after the last `add`: once `order` is filled, `append_blocks` links only the positions
// listed there.
void NodeBlock::sort_children() {
  // Positions by parent, each parent's in the order found, then each parent's by the child order
  // (stable, as a child list sorted in the tree).
  const size_t n = nodes.size();
  // A counting sort: counts sit one slot up, so the sums become start positions. Parents 0, 1, 0
  // give starts 0 and 2 for parents 0 and 1, and `order` becomes 0, 2, 1 before names are
  // compared.
  std::vector<uint32_t> at(n + 2, 0);
  for (const auto& d : nodes) ++at[d.parent + 1];
  for (size_t p = 0; p <= n; ++p) at[p + 1] += at[p];
  order.resize(n);
  for (size_t i = 0; i < n; ++i) order[at[nodes[i].parent]++] = static_cast<uint32_t>(i);
  auto less = [this](uint32_t a, uint32_t b) {
    return compare_names(folded_in(nodes[a], arena), name_in(nodes[a], arena), folded_in(nodes[b], arena),
                         name_in(nodes[b], arena)) < 0;
  };
  // `at[p]` now ends parent p's run.
  for (size_t p = 0, from = 0; p <= n; from = at[p], ++p)
    if (at[p] - from >= 2) std::stable_sort(order.begin() + from, order.begin() + at[p], less);
}

uint32_t RootTree::add_node(const NodeData& data, std::string_view raw_name, std::string_view raw_folded) {
  IndexNode node = encode_node(data, raw_name, raw_folded, arena);
  uint32_t n;
  // The row freed last is reused first. Its old text stays in the arena, since the new text was
  // appended.
  if (!free.empty()) {
    n = free.back();
    free.pop_back();
    nodes[n] = node;
    children[n].clear();
  } else {
    if (nodes.size() > 0xFFFFFFFFull) too_big();
    n = static_cast<uint32_t>(nodes.size());
    nodes.push_back(node);
    children.emplace_back();
  }
  if (data.folder && data.inode)
    folder_ids.insert_or_assign(n, FolderId{data.device, data.inode});
  else
    folder_ids.erase(n);
  children[data.parent].push_back(n);
  // Comes last, as `names` is handed the tree and the folded text read from the finished row.
  names.added(*this, n, folded(n), data.folder);
  return n;
}

// Removes the node and everything below it. The root, unknown rows and rows already removed are
// ignored, so a repeated call can't free a row twice.
void RootTree::remove_node(uint32_t n) {
  if (n == 0 || n >= nodes.size() || !nodes[n].present) return;
  // Only the top node is unlinked from its parent; the lists further down are cleared whole.
  auto& siblings = children[nodes[n].parent];
  if (auto it = std::find(siblings.begin(), siblings.end(), n); it != siblings.end()) siblings.erase(it);
  std::vector<uint32_t> stack{n};
  while (!stack.empty()) {
    uint32_t m = stack.back();
    stack.pop_back();
    for (uint32_t c : children[m]) stack.push_back(c);
    children[m].clear();
    auto& d = nodes[m];
    // Has to run before the length is reset, because `folded(m)` reads the text through the row.
    names.removed(m, folded(m), d.folder);
    d.present = false;
    d.name_len = 0;
    d.folded_same = true;
    folder_ids.erase(m);
    free.push_back(m);
  }
}

std::optional<uint32_t> RootTree::child_named(uint32_t folder, std::string_view wanted) const {
  for (uint32_t c : children[folder])
    if (name(c) == wanted) return c;
  return std::nullopt;
}

// Walks down segment by segment. Empty segments are skipped, so "a//b/" equals "a/b" and an empty
// path gives `start`.
std::optional<uint32_t> RootTree::find(uint32_t start, std::string_view rel) const {
  uint32_t cur = start;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    auto seg = rel.substr(i, j - i);
    i = j + 1;
    if (seg.empty()) continue;
    auto hit = child_named(cur, seg);
    // Lower-cased names are compared only if no child matches exactly; the first such child in
    // list order wins. The choice is not revisited if a later segment fails.
    if (!hit) {
      std::string lower = scope::lower_text(seg);
      for (uint32_t c : children[cur])
        if (scope::lower_text(name(c)) == lower) {
          hit = c;
          break;
        }
    }
    if (!hit) return std::nullopt;
    cur = *hit;
  }
  return cur;
}

// Names are gathered upwards and joined in reverse, without that of `stop`. If `stop` is not an
// ancestor, the walk ends at the root and the path is relative to that.
std::string RootTree::rel_path(uint32_t node, uint32_t stop) const {
  std::vector<std::string_view> names;
  size_t total = 0;
  uint32_t cur = node;
  while (cur != stop && cur != 0) {
    names.push_back(name(cur));
    total += names.back().size() + 1;
    cur = nodes[cur].parent;
  }
  std::string out;
  out.reserve(total);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out.push_back('/');
    out.append(*it);
  }
  return out;
}

// Compares the same texts as `NodeBlock::sort_children`, so loaded and edited lists share one
// order.
int RootTree::compare_children(uint32_t a, uint32_t b) const {
  return compare_names(folded(a), name(a), folded(b), name(b));
}

// Expects the other children to be sorted already. The child is taken out first, since the binary
// search would fail with it out of place; it goes in before any equal ones.
void RootTree::place_sorted(uint32_t child) {
  auto& list = children[nodes[child].parent];
  auto it = std::find(list.begin(), list.end(), child);
  if (it == list.end()) return;
  list.erase(it);
  const uint32_t* pos = std::partition_point(
      list.begin(), list.end(), [&](uint32_t other) { return compare_children(other, child) < 0; });
  list.insert(pos, child);
}

void RootTree::sort_children(uint32_t n) {
  auto& list = children[n];
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(),
                   [&](uint32_t a, uint32_t b) { return compare_children(a, b) < 0; });
}

// Only whole 2 MiB pages inside the buffer are advised: 5 MiB starting 1 MiB past a boundary
// yields two, and small buffers none. A refusal is ignored, as it costs only speed.
void advise_large_pages(const void* data, size_t bytes) {
  const uintptr_t huge = 2u << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void RootTree::reserve(size_t count, size_t bytes) {
  nodes.reserve(count);
  children.reserve(count);
  arena.reserve(bytes);
  // Advised before the new space is written, so that first writes can already fault in large
  // pages.
  advise_large_pages(nodes.data(), nodes.capacity() * sizeof(IndexNode));
  advise_large_pages(arena.data(), arena.capacity());
}

// An estimate that counts capacities, so spare room is included. The hash map is taken as one
// pointer per bucket plus a pair and a link per entry.
size_t RootTree::memory_bytes() const {
  size_t bytes = nodes.capacity() * sizeof(IndexNode) + children.capacity() * sizeof(ChildList) +
                 free.capacity() * sizeof(uint32_t) + arena.capacity() +
                 folder_ids.bucket_count() * sizeof(void*) +
                 folder_ids.size() * (sizeof(std::pair<uint32_t, FolderId>) + sizeof(void*)) +
                 names.memory_bytes();
  for (const auto& c : children)
    if (c.capacity()) bytes += (2 + c.capacity()) * sizeof(uint32_t);
  return bytes;
}

void RootTree::shrink_to_fit() {
  // The node table and the arena stay on large pages: they are copied by hand into advised
  // buffers, and only when much of them is spare.
  if (nodes.capacity() - nodes.size() > nodes.size() / 8) {
    std::vector<IndexNode> fitted;
    fitted.reserve(nodes.size());
    advise_large_pages(fitted.data(), fitted.capacity() * sizeof(IndexNode));
    fitted.assign(nodes.begin(), nodes.end());
    nodes.swap(fitted);
  }
  if (arena.capacity() - arena.size() > arena.size() / 8) {
    std::string fitted;
    fitted.reserve(arena.size());
    advise_large_pages(fitted.data(), fitted.capacity());
    fitted.append(arena);
    arena.swap(fitted);
  }
  children.shrink_to_fit();
  free.shrink_to_fit();
  for (auto& c : children) c.shrink_to_fit();
}

// The block holds the count, then the capacity, then the items; an empty list needs no block. A
// copy gets exactly the room it needs.
ChildList::ChildList(const ChildList& other) {
  if (other.empty()) return;
  reserve(other.size());
  std::memcpy(block_ + 2, other.begin(), other.size() * sizeof(uint32_t));
  block_[0] = static_cast<uint32_t>(other.size());
}

ChildList::~ChildList() { std::free(block_); }

void ChildList::reserve(size_t n) {
  if (n <= capacity()) return;
  if (n > 0xFFFFFFFFu) too_big();
  // On failure `realloc` leaves the old block intact, so the list is still valid when the
  // exception leaves. From a null block it acts as `malloc`, so the count must be set to 0.
  auto* grown = static_cast<uint32_t*>(std::realloc(block_, (2 + n) * sizeof(uint32_t)));
  if (!grown) throw std::bad_alloc();
  if (!block_) grown[0] = 0;
  grown[1] = static_cast<uint32_t>(n);
  block_ = grown;
}

void ChildList::push_back(uint32_t v) {
  const size_t n = size();
  // Capacity grows 2, 3, 4, 6, 9. Below two items, adding half would add nothing, hence the fixed
  // 2.
  if (n == capacity()) reserve(n < 2 ? 2 : n + n / 2);
  block_[2 + n] = v;
  block_[0] = static_cast<uint32_t>(n + 1);
}

void ChildList::insert(const uint32_t* at, uint32_t v) {
  // The index is taken first because `push_back` may move the block and leave `at` dangling.
  const size_t i = static_cast<size_t>(at - begin());
  push_back(v);
  uint32_t* items = block_ + 2;
  std::memmove(items + i + 1, items + i, (size() - 1 - i) * sizeof(uint32_t));
  items[i] = v;
}

// `at` must point to an item, not to the end. The capacity is kept.
void ChildList::erase(const uint32_t* at) {
  const size_t i = static_cast<size_t>(at - begin());
  uint32_t* items = block_ + 2;
  std::memmove(items + i, items + i + 1, (size() - 1 - i) * sizeof(uint32_t));
  --block_[0];
}

void ChildList::shrink_to_fit() {
  if (capacity() == size()) return;
  if (empty()) return clear();
  auto* fitted = static_cast<uint32_t*>(std::realloc(block_, (2 + size()) * sizeof(uint32_t)));
  if (!fitted) return;  // keeping the larger block is fine
  // `realloc` kept the old capacity word, which now has to equal the count.
  fitted[1] = fitted[0];
  block_ = fitted;
}

// Gives the memory back too, so the capacity drops to 0.
void ChildList::clear() {
  std::free(block_);
  block_ = nullptr;
}

}  // namespace tolvenar::index
