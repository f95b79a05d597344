#include "index/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "fsops/paths.h"
#include "index/fold.h"
#include "index/name_index.h"
#include "index/scan.h"
#include "platform/process/process.h"
#include "skarnel/common/json.h"
#include "skarnel/common/signal_stack.h"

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
  void skip(size_t n) { pos_ += n; }
  size_t pos() const { return pos_; }
  // A cursor over the same bytes from `pos` (a position this cursor already checked).
  Cursor at(size_t pos) const {
    Cursor c(b_);
    c.pos_ = pos;
    return c;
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

// Threads of a load or of the name index a save builds: none of its own for small trees.
unsigned load_threads(uint64_t nodes) {
  if (nodes < 50'000) return 1;
  unsigned n = platform::process::available_processors();
  return std::clamp(n, 1u, 8u);
}

bool valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

PlaceDraft draft_place(std::string_view key, const RootTree& tree) {
  PlaceDraft d;
  std::string& out = d.records;
  std::string path = fsops::lossy_utf8(tree.path);
  // At most every node's record and the whole arena; the folded names with their node's record,
  // whose texts lie beside them.
  out.reserve(key.size() + path.size() + 12 + tree.nodes.size() * kNodeRecordBytes + tree.arena.size());
  d.folded.reserve(tree.arena.size());
  d.ends.reserve(tree.nodes.size());
  d.folders.reserve(tree.nodes.size());
  bool numbered = tree.names.on() && tree.names.recent().empty();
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
    numbered = numbered && n == pos;
    d.folded.append(tree.folded(n));
    d.ends.push_back(d.folded.size());
    d.folders.push_back(tree.nodes[n].folder);
    if (n != 0) {
      const auto& nd = tree.nodes[n];
      put32(out, parent_pos);
      out.push_back(static_cast<char>((nd.folder ? 1 : 0) | ((nd.excluded & 0x7F) << 1)));
      put32(out, nd.attributes);
      put64(out, nd.size);
      put64(out, nd.modified_ms);
      put64(out, nd.created_ms);
      auto name = tree.name(n);
      put16(out, static_cast<uint16_t>(name.size()));
      out.append(name);
    }
    const auto& kids = tree.children[n];
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, pos);
  }
  uint32_t count = next_pos;
  for (int i = 0; i < 4; ++i) out[count_at + i] = static_cast<char>(count >> (8 * i));

  // The tree's own name index when its nodes are numbered so already (a tree loaded and not
  // changed since); else the folded names by position, for one built after.
  numbered = numbered && count == tree.nodes.size();
  d.nodes = count;
  if (numbered) {
    d.folded = {};
    d.ends = {};
    d.folders = {};
    std::atomic<uint64_t> names_sum{0};
    in_chunks(count, load_threads(count), [&](size_t from, size_t to) {
      uint64_t sum = 0;
      for (size_t k = std::max<size_t>(from, 1); k < to; ++k)
        sum += NameIndex::name_share(static_cast<uint32_t>(k), tree.folded(static_cast<uint32_t>(k)),
                                     tree.nodes[k].folder);
      names_sum += sum;
    });
    tree.names.append_to(d.index, names_sum);
  }
  return d;
}

namespace {

// The place's section of the name indexes.
void finish_names(std::string& out, PlaceDraft& d) {
  const size_t length_at = out.size();
  put64(out, 0);
  if (!d.index.empty()) {
    out.append(d.index);
  } else {
    const unsigned threads = load_threads(d.nodes);
    auto entry = [&d](uint32_t k) {
      const size_t start = k ? d.ends[k - 1] : 0;
      return NameIndex::Entry{std::string_view(d.folded).substr(start, d.ends[k] - start), true,
                              d.folders[k] != 0};
    };
    std::atomic<uint64_t> names_sum{0};
    in_chunks(d.nodes, threads, [&](size_t from, size_t to) {
      uint64_t sum = 0;
      for (size_t k = std::max<size_t>(from, 1); k < to; ++k) {
        const auto e = entry(static_cast<uint32_t>(k));
        sum += NameIndex::name_share(static_cast<uint32_t>(k), e.folded, e.folder);
      }
      names_sum += sum;
    });
    NameIndex built;
    built.build(d.nodes, entry, threads);
    built.append_to(out, names_sum);
  }
  const uint64_t length = out.size() - length_at - 8;
  for (int i = 0; i < 8; ++i) out[length_at + i] = static_cast<char>(length >> (8 * i));
  d = PlaceDraft{};
}

}  // namespace

std::string encode_index(const std::vector<std::pair<std::string, const RootTree*>>& trees) {
  std::vector<PlaceDraft> drafts;
  for (const auto& [key, tree] : trees) drafts.push_back(draft_place(key, *tree));
  return finish_index(drafts);
}

std::string finish_index(std::vector<PlaceDraft>& drafts) {
  std::string out;
  out.reserve(1 << 20);
  out.append(kIndexMagic);
  put32(out, static_cast<uint32_t>(drafts.size()));
  for (auto& d : drafts) {
    out.append(d.records);
    d.records = {};
  }
  if (drafts.empty()) return out;
  const size_t names_at = out.size();
  out.append(kNamesMark);
  put32(out, static_cast<uint32_t>(drafts.size()));
  for (auto& d : drafts) finish_names(out, d);
  put64(out, out.size() + 8 + kNamesMark.size() - names_at);
  out.append(kNamesMark);
  return out;
}

namespace {

// The node records of one place and its name index: the records' frame checked in one pass that
// trusts nothing, then their names checked and folded in parallel, then the tree built with every
// list and the arena reserved exactly while the saved name index is read beside it. A name index
// that is missing or does not fit the names is built from them instead.
// The name index sections of a "TNINDEX2" file, one per place, and where they begin; none when
// the bytes after the place records are not a whole, marked block of them.
struct NameSections {
  size_t start = 0;
  std::vector<std::string_view> sections;
};
std::optional<NameSections> find_name_sections(std::string_view bytes, uint64_t places) {
  constexpr size_t kTail = 8 + kNamesMark.size();
  constexpr size_t kLeast = kNamesMark.size() + 4 + kTail;
  if (places == 0 || bytes.size() < 12 + kLeast || !bytes.ends_with(kNamesMark)) return std::nullopt;
  const uint64_t total = Cursor(bytes.substr(bytes.size() - kTail)).le(8);
  if (total < kLeast || total > bytes.size() - 12) return std::nullopt;
  NameSections out;
  out.start = bytes.size() - total;
  Cursor c(bytes.substr(out.start, total - kTail));
  if (c.take(kNamesMark.size()) != kNamesMark || c.le(4) != places) return std::nullopt;
  for (uint64_t p = 0; p < places; ++p) {
    if (c.left() < 8) return std::nullopt;
    const uint64_t n = c.le(8);
    if (c.left() < n) return std::nullopt;
    out.sections.push_back(c.take(n));
  }
  if (c.left() != 0) return std::nullopt;
  return out;
}

// `inline_names`: the place's name index section follows its records (the earlier layout), else
// it is `given` (or there is none).
Res<RootTree> read_nodes(Cursor& c, std::string path, uint64_t count, bool inline_names,
                         std::optional<std::string_view> given) {
  // Never reserve from the count: at most what the remaining bytes can hold.
  const uint64_t fit = std::min<uint64_t>(count, c.left() / kNodeRecordBytes + 1);
  std::vector<size_t> at;  // where each record begins (node 0 has none)
  std::vector<uint32_t> kids;
  std::vector<uint8_t> is_folder;
  at.reserve(fit);
  kids.reserve(fit);
  is_folder.reserve(fit);
  at.push_back(0);
  kids.push_back(0);
  is_folder.push_back(1);
  // The first record whose frame is wrong, and why; the names before it are checked below, so a
  // bad name earlier in the file is still the error reported.
  uint64_t framed = count;
  std::string frame_error;
  for (uint64_t k = 1; k < count; ++k) {
    if (c.left() < kNodeRecordBytes) {
      framed = k, frame_error = incomplete();
      break;
    }
    at.push_back(c.pos());
    uint64_t parent = c.le(4);
    if (parent >= k || !is_folder[parent]) {
      framed = k, frame_error = damaged();
      break;
    }
    is_folder.push_back(static_cast<uint8_t>(c.le(1) & 1));
    c.skip(4 + 8 + 8 + 8);
    uint64_t name_len = c.le(2);
    if (c.left() < name_len) {
      framed = k, frame_error = incomplete();
      break;
    }
    c.skip(name_len);
    ++kids[parent];
    kids.push_back(0);
  }
  // With the frame whole, the saved name index is read and the tables sized beside the folding.
  RootTree tree = RootTree::make(std::move(path), nullptr);
  NameIndex index;
  bool indexed = false;
  uint64_t saved_names_sum = 0;
  std::optional<std::thread> reader, sizer;
  const unsigned threads = load_threads(framed);
  std::optional<std::string_view> section = given;
  if (inline_names && framed == count && c.left() >= 8) {
    const uint64_t section_bytes = c.at(c.pos()).le(8);
    if (c.left() - 8 >= section_bytes) section = c.at(c.pos() + 8).take(section_bytes);
  }
  if (framed == count) {
    auto size_tables = [&tree, count] {
      tree.nodes.resize(count);
      tree.children.resize(count);
    };
    if (section) {
      auto read_index = [&, section = *section] {
        indexed = index.read_from(section, count, threads, saved_names_sum);
      };
      try {
        if (threads > 1) {
          reader.emplace([read_index] {
            skarnel::install_signal_stack();
            read_index();
          });
          sizer.emplace([size_tables] {
            skarnel::install_signal_stack();
            size_tables();
          });
        }
      } catch (const std::system_error&) {
      }
      if (!reader) read_index();
    }
    if (!sizer) size_tables();
  }
  // Joined on every way out, the tree and the index being theirs meanwhile.
  struct Join {
    std::optional<std::thread>& a;
    std::optional<std::thread>& b;
    ~Join() {
      if (a) a->join();
      if (b) b->join();
    }
  } join{reader, sizer};

  auto name_at = [&c, &at](size_t k) {
    Cursor rec = c.at(at[k] + 4 + 1 + 4 + 8 + 8 + 8);
    return rec.take(rec.le(2));
  };

  // Folded names, one buffer per range of nodes; an empty entry means "same as the name".
  const size_t per = std::max<uint64_t>(1, (framed + threads - 1) / threads);
  const size_t ranges = (framed + per - 1) / per;
  auto range = [&](size_t r) {
    return std::pair<size_t, size_t>{std::max<size_t>(1, r * per), std::min<size_t>(framed, (r + 1) * per)};
  };
  struct Folded {
    std::string text;
    std::vector<size_t> end;  // end of each node's folded name in `text`
    size_t arena = 0;         // bytes the range's texts take in the tree's arena
    uint64_t names_sum = 0;   // the range's shares of the sum the name index is tied to
    bool bad = false;         // a name that no file system gives
  };
  std::vector<Folded> folded(ranges);
  in_chunks(ranges, threads, [&](size_t from, size_t to) {
    for (size_t r = from; r < to; ++r) {
      Folded& f = folded[r];
      const auto [first, last] = range(r);
      if (first >= last) continue;
      f.end.reserve(last - first);
      for (size_t k = first; k < last; ++k) {
        auto name = name_at(k);
        if (!valid_name(name) || !skarnel::json::is_utf8(name)) {
          f.bad = true;
          break;
        }
        const size_t before = f.text.size();
        append_folded(f.text, name);
        std::string_view fold = std::string_view(f.text).substr(before);
        f.arena += text_bytes(name, fold);
        f.names_sum += NameIndex::name_share(static_cast<uint32_t>(k), stored_text(fold), is_folder[k] != 0);
        if (fold == name) f.text.resize(before);
        f.end.push_back(f.text.size());
      }
    }
  });
  for (const auto& f : folded)
    if (f.bad) return fail(damaged());
  if (framed < count) return fail(frame_error);
  auto folded_of = [&](size_t k) {
    const size_t r = k / per;
    const Folded& f = folded[r];
    const size_t i = k - range(r).first;
    const size_t start = i ? f.end[i - 1] : 0;
    return std::string_view(f.text.data() + start, f.end[i] - start);
  };
  if (inline_names) {
    if (c.left() < 8) return fail(incomplete());
    const uint64_t section_bytes = c.le(8);
    if (c.left() < section_bytes) return fail(incomplete());
    c.skip(section_bytes);
  }
  uint64_t names_sum = 0;
  for (const auto& f : folded) names_sum += f.names_sum;

  // Every node's row and texts go straight to their place (a node's number is its position),
  // range by range in parallel; the child lists are filled in order after.
  std::vector<uint64_t> text_at(ranges + 1, 0);
  for (size_t r = 0; r < ranges; ++r) text_at[r + 1] = text_at[r] + folded[r].arena;
  // No advice for large pages here: on a machine whose memory is fragmented the kernel would
  // compact for them while the start waits (a load took 300-470 ms so, 190-240 without), and the
  // ranges' threads fault their own pages in.
  if (sizer) {
    sizer->join();
    sizer.reset();
  }
  tree.arena.reserve(text_at[ranges]);
  tree.arena.resize_and_overwrite(text_at[ranges], [&](char* arena, size_t bytes) {
    in_chunks(ranges, threads, [&](size_t from, size_t to) {
      for (size_t r = from; r < to; ++r) {
        uint64_t text = text_at[r];
        const auto [first, last] = range(r);
        for (size_t k = first; k < last; ++k) {
          Cursor rec = c.at(at[k]);
          NodeData d;
          d.parent = static_cast<uint32_t>(rec.le(4));
          uint8_t flags = static_cast<uint8_t>(rec.le(1));
          d.folder = flags & 1;
          d.excluded = static_cast<uint8_t>((flags >> 1) & 3);
          d.attributes = static_cast<uint32_t>(rec.le(4));
          d.size = rec.le(8);
          d.modified_ms = rec.le(8);
          d.created_ms = rec.le(8);
          auto name = rec.take(rec.le(2));
          auto fold = folded_of(k);
          if (fold.empty()) fold = name;
          tree.nodes[k] = place_node(d, name, fold, text, arena + text);
          text += text_bytes(name, fold);
        }
      }
    });
    return bytes;
  });
  for (size_t k = 0; k < count; ++k)
    if (kids[k]) tree.children[k].reserve(kids[k]);
  for (size_t k = 1; k < count; ++k) tree.children[tree.nodes[k].parent].push_back(static_cast<uint32_t>(k));

  // A file written by another folding may hold lists out of order; the order is ours to keep.
  in_chunks(tree.children.size(), threads, [&tree](size_t from, size_t to) {
    for (size_t n = from; n < to; ++n) {
      const auto& list = tree.children[n];
      for (size_t i = 1; i < list.size(); ++i)
        if (tree.compare_children(list[i - 1], list[i]) > 0) {
          tree.sort_children(static_cast<uint32_t>(n));
          break;
        }
    }
  });
  if (reader) {
    reader->join();
    reader.reset();
  }
  if (indexed && saved_names_sum == names_sum)
    tree.names = std::move(index);
  else
    tree.index_names(threads);
  tree.ready = true;
  return tree;
}

}  // namespace

std::optional<std::string> read_index_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Read in pieces on several threads into a buffer nobody zeroes first: a start waits on this.
    constexpr size_t kPiece = 8u << 20;
    const auto size = static_cast<size_t>(st.st_size);
    const size_t pieces = (size + kPiece - 1) / kPiece;
    std::atomic<size_t> short_at{size};  // the first byte a piece could not read
    std::string bytes;
    bytes.resize_and_overwrite(size, [&](char* data, size_t n) {
      in_chunks(pieces, static_cast<unsigned>(std::min<size_t>(pieces, 4)), [&](size_t from, size_t to) {
        for (size_t p = from; p < to; ++p) {
          const size_t begin = p * kPiece, end = std::min(n, begin + kPiece);
          size_t got = begin;
          while (got < end) {
            ssize_t r = ::pread(fd, data + got, end - got, static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
          }
          if (got < end) {
            size_t seen = short_at.load();
            while (got < seen && !short_at.compare_exchange_weak(seen, got)) {
            }
          }
        }
      });
      // A file that shrank while it was read: only the bytes before the first gap count.
      return short_at.load();
    });
    out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

Res<std::vector<std::pair<std::string, RootTree>>> read_index_file(std::string_view bytes) {
  if (bytes.size() < 8) return fail(incomplete());
  const std::string_view magic = bytes.substr(0, 8);
  if (magic != kIndexMagic && magic != kInlineNamesMagic)
    return fail(tr("keine Index-Datei", "no index file"));
  const bool inline_names = magic == kInlineNamesMagic;
  if (bytes.size() < 12) return fail(incomplete());
  Cursor c(bytes.substr(8));
  uint64_t places = c.le(4);
  const auto names = inline_names ? std::nullopt : find_name_sections(bytes, places);
  std::vector<std::pair<std::string, RootTree>> out;
  for (uint64_t p = 0; p < places; ++p) {
    auto key = read_text(c);
    if (!key) return fail(key.error());
    auto path = read_text(c);
    if (!path) return fail(path.error());
    if (c.left() < 4) return fail(incomplete());
    uint64_t count = c.le(4);
    if (count == 0) return fail(damaged());
    auto tree = read_nodes(c, std::move(*path), count, inline_names,
                           names ? std::optional(names->sections[p]) : std::nullopt);
    if (!tree) return fail(tree.error());
    out.emplace_back(std::move(*key), std::move(*tree));
  }
  // Marked name indexes that do not begin where the places end are not this file's.
  if (names && 8 + c.pos() != names->start)
    for (auto& [key, tree] : out) tree.index_names(load_threads(tree.nodes.size()));
  return out;
}

}  // namespace tolvenar::index
