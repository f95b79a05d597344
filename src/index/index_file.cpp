#include "index/index_file.h"

#include <cstring>

#include "fsops/paths.h"
#include "index/fold.h"
#include "skarnel/common/json.h"

namespace tolvenar::index {

namespace {

void put32(std::string& out, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 4);
}
void put64(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 8);
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

std::string incomplete() { return tr("Index-Datei unvollständig", "Index file incomplete"); }
std::string damaged() { return tr("Index-Datei beschädigt", "Index file damaged"); }

// A reader over a byte range with an explicit end.
class Cursor {
 public:
  explicit Cursor(std::string_view b) : b_(b) {}
  size_t left() const { return b_.size() - pos_; }
  uint64_t le(size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
      v |= static_cast<uint64_t>(static_cast<uint8_t>(b_[pos_ + i])) << (8 * i);
    pos_ += width;
    return v;
  }
  std::string_view take(size_t n) {
    auto s = b_.substr(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

Res<std::string> read_text(Cursor& c) {
  if (c.left() < 4) return fail(incomplete());
  uint64_t n = c.le(4);
  if (c.left() < n) return fail(incomplete());
  auto s = c.take(n);
  if (!skarnel::json::is_utf8(s)) return fail(damaged());
  return std::string(s);
}

bool valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

void append_place(std::string& out, std::string_view key, const RootTree& tree) {
  std::string path = fsops::lossy_utf8(tree.path);
  put32(out, static_cast<uint32_t>(key.size()));
  out.append(key);
  put32(out, static_cast<uint32_t>(path.size()));
  out.append(path);
  size_t count_at = out.size();
  put32(out, 0);
  // (node, parent position) pairs; children pushed in reverse so they come off in child order.
  std::vector<std::pair<uint32_t, uint32_t>> stack{{0, 0}};
  uint32_t next_pos = 0;
  while (!stack.empty()) {
    auto [n, parent_pos] = stack.back();
    stack.pop_back();
    uint32_t pos = next_pos++;
    if (n != 0) {
      const auto& d = tree.nodes[n];
      put32(out, parent_pos);
      out.push_back(static_cast<char>((d.folder ? 1 : 0) | ((d.excluded & 0x7F) << 1)));
      put32(out, d.attributes);
      put64(out, d.size);
      put64(out, d.modified_ms);
      put64(out, d.created_ms);
      auto name = tree.name(n);
      put16(out, static_cast<uint16_t>(name.size()));
      out.append(name);
    }
    const auto& kids = tree.children[n];
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, pos);
  }
  uint32_t count = next_pos;
  for (int i = 0; i < 4; ++i) out[count_at + i] = static_cast<char>(count >> (8 * i));
}

std::string encode_index(const std::vector<std::pair<std::string, const RootTree*>>& trees) {
  std::string out;
  out.reserve(1 << 20);
  out.append(kIndexMagic);
  put32(out, static_cast<uint32_t>(trees.size()));
  for (const auto& [key, tree] : trees) append_place(out, key, *tree);
  return out;
}

Res<std::vector<std::pair<std::string, RootTree>>> read_index_file(std::string_view bytes) {
  if (bytes.size() < 8) return fail(incomplete());
  if (bytes.substr(0, 8) != kIndexMagic) return fail(tr("keine Index-Datei", "no index file"));
  if (bytes.size() < 12) return fail(incomplete());
  Cursor c(bytes.substr(8));
  uint64_t places = c.le(4);
  std::vector<std::pair<std::string, RootTree>> out;
  for (uint64_t p = 0; p < places; ++p) {
    auto key = read_text(c);
    if (!key) return fail(key.error());
    auto path = read_text(c);
    if (!path) return fail(path.error());
    if (c.left() < 4) return fail(incomplete());
    uint64_t count = c.le(4);
    if (count == 0) return fail(damaged());
    RootTree tree = RootTree::make(std::move(*path), nullptr);
    // Never reserve from the count: at most what the remaining bytes can hold.
    size_t fit = c.left() / kNodeRecordBytes + 1;
    tree.nodes.reserve(std::min<uint64_t>(count, fit));
    tree.children.reserve(std::min<uint64_t>(count, fit));
    tree.arena.reserve(std::min<uint64_t>(c.left(), (count - 1) * 2 * 64));
    for (uint64_t k = 1; k < count; ++k) {
      if (c.left() < 4) return fail(incomplete());
      uint64_t parent = c.le(4);
      if (parent >= tree.nodes.size() || !tree.nodes[parent].folder) return fail(damaged());
      if (c.left() < kNodeRecordBytes - 4) return fail(incomplete());
      uint8_t flags = static_cast<uint8_t>(c.le(1));
      NodeData d;
      d.parent = static_cast<uint32_t>(parent);
      d.folder = flags & 1;
      d.excluded = static_cast<uint8_t>((flags >> 1) & 3);
      d.attributes = static_cast<uint32_t>(c.le(4));
      d.size = c.le(8);
      d.modified_ms = c.le(8);
      d.created_ms = c.le(8);
      uint64_t name_len = c.le(2);
      if (c.left() < name_len) return fail(incomplete());
      auto name = c.take(name_len);
      if (!valid_name(name) || !skarnel::json::is_utf8(name)) return fail(damaged());
      tree.add_node(d, name, fold_for_search(name));
    }
    // A file written by another folding may hold lists out of order; the order is ours to keep.
    for (uint32_t n = 0; n < tree.children.size(); ++n) {
      const auto& list = tree.children[n];
      for (size_t i = 1; i < list.size(); ++i)
        if (tree.compare_children(list[i - 1], list[i]) > 0) {
          tree.sort_children(n);
          break;
        }
    }
    tree.ready = true;
    out.emplace_back(std::move(*key), std::move(tree));
  }
  return out;
}

}  // namespace tolvenar::index
