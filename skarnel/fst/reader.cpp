// Opening an FST and decoding its nodes in place. Every read position is checked against the node
// region [16, size − 16), and every target must lie below the node that names it, so walks over
// damaged bytes end with NotAnFst after at most one step per node.
#include <cstring>

#include <fmt/format.h>

#include "skarnel/common/utf8.h"
#include "skarnel/fst/format.h"
#include "skarnel/fst/fst.h"

namespace skarnel::fst {
namespace {

// Goes from the highest byte down to p[0], so the result depends on neither host byte order nor
// alignment. The caller must have checked that 8 bytes are there.
uint64_t read_u64_le(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Little-endian in `w` bytes: 34 12 with w = 2 gives 0x1234. A width of 0 reads nothing and yields
// 0. More than 8 would shift bits out, and node() rejects such widths.
uint64_t read_packed(const uint8_t* p, uint8_t w) {
  uint64_t v = 0;
  for (int i = w - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::string render_key_bytes(std::span<const uint8_t> key) {
  if (utf8::is_valid(key)) return std::string(reinterpret_cast<const char*>(key.data()), key.size());
  return fmt::format("[{}]", fmt::join(key, ", "));
}

std::string FstError::message() const {
  switch (kind) {
    case Kind::VersionMismatch:
      return fmt::format(
          "Error opening FST: expected API version {}, got API version {}.\n"
          "The bytes are either not an FST or were written by a different version of the\n"
          "FST library. Change the version of the library that reads them to the one that\n"
          "wrote them, or write the bytes again with the version that reads them, to open this\n"
          "FST.",
          expected_version, found_version);
    case Kind::NotAnFst:
      return "Error opening FST: An unknown error occurred. This usually means you're trying\n"
             "to read data that isn't actually an encoded FST.";
    case Kind::DuplicateKey:
      return fmt::format("Error inserting duplicate key: {}.", render_key_bytes(key));
    case Kind::KeyOutOfOrder:
      return fmt::format(
          "Error inserting out-of-order key: {}. (Previous key was {}.) Keys must be\n"
          "inserted in lexicographic order.",
          render_key_bytes(key), render_key_bytes(previous_key));
  }
  // Reached only if `kind` holds none of the enumerators.
  return {};
}

std::string FstOrIoError::message() const {
  if (auto* f = fst()) return f->message();
  return io()->message;
}

std::string FstOrIoError::debug_string() const {
  if (auto* f = fst()) return "Fst(" + f->debug_string() + ")";
  return "Io(" + io()->debug_string() + ")";
}

// An I/O error passes through whole, so its OS code survives. An FST error keeps only its message
// text, under the kind Other.
IoError FstOrIoError::into_io_error() const {
  if (auto* i = io()) return *i;
  return IoError::other(fst()->message());
}

// Checks header and tail only; nodes are checked one by one as node() decodes them. Opening
// therefore costs the same for any size, and damage inside the nodes shows up in later lookups.
// The key count is taken from the tail as it stands.
std::expected<FstReader, FstError> FstReader::open(SlabRef bytes) {
  const uint64_t size = bytes.len();
  // Also guarantees that the subtractions from `size` below cannot wrap.
  if (size < kHeaderSize + kTailSize) return std::unexpected(FstError::not_an_fst());
  const uint8_t* b = bytes.data();
  uint64_t version = read_u64_le(b);
  if (version != 1 && version != 2) {
    FstError e;
    e.kind = FstError::Kind::VersionMismatch;
    e.expected_version = kFstVersion;
    e.found_version = version;
    return std::unexpected(std::move(e));
  }
  const uint64_t num_keys = read_u64_le(b + size - 16);
  const NodeAddr root = read_u64_le(b + size - 8);
  if (root == kAddrEmptyFinal) {
    // The empty final node occupies no bytes, so an FST with it as root consists of header and
    // tail alone.
    if (size != kHeaderSize + kTailSize) return std::unexpected(FstError::not_an_fst());
  } else if (root < kHeaderSize || root >= size - kTailSize) {
    // The root is the last node written: it must be a byte of the node region.
    return std::unexpected(FstError::not_an_fst());
  }
  // `b` is still read after this move, so moving a SlabRef has to leave the bytes at the same
  // address.
  FstReader r(std::move(bytes));
  r.version_ = version;
  r.type_tag_ = read_u64_le(b + 8);
  r.num_keys_ = num_keys;
  r.root_ = root;
  return r;
}

namespace {

// Target of a transition of the node whose lowest byte is at `first`; kAddrNone when the delta
// would not lead to a written node below it.
NodeAddr target_of(uint64_t first, uint64_t delta) {
  // Delta 0 cannot name a written node, since a target lies strictly below `first`. It is free to
  // mean the empty final node.
  if (delta == 0) return kAddrEmptyFinal;
  // Compared before subtracting, so a large delta cannot wrap around. With first = 22, deltas 1 to
  // 6 reach 21 down to 16, and 7 would land in the header.
  if (delta > first - kHeaderSize) return kAddrNone;
  return first - delta;
}

}  // namespace

// Decodes downwards from the state byte at `addr` and sets `first` to the node's lowest byte. Once
// this succeeds, all bytes of the node lie in the region, and transition() and find_input() read
// them without further checks.
std::expected<NodeView, FstError> FstReader::node(NodeAddr addr) const {
  NodeView v;
  v.addr = addr;
  // The default NodeView stands for the empty final node: final, without transitions, output 0.
  if (addr == kAddrEmptyFinal) return v;
  const uint64_t size = bytes_.len();
  if (size < kHeaderSize + kTailSize || addr < kHeaderSize || addr >= size - kTailSize)
    return std::unexpected(FstError::not_an_fst());
  const uint8_t* b = bytes_.data();
  const int64_t lo = kHeaderSize;
  // Signed, so positions computed below the start of the data compare as less than `lo` instead of
  // wrapping to huge values.
  const int64_t a = int64_t(addr);
  const uint8_t s = b[a];
  v.is_final = false;
  if (s >= format::kStateSingleToPrev || s >= format::kStateSingle) {
    const bool to_prev = s >= format::kStateSingleToPrev;
    const uint8_t idx = s & format::kStateMask;
    int64_t below = a;  // lowest byte used so far
    uint8_t input;
    // Indexes count from 1, because 0 says that the input byte is stored explicitly below the
    // state byte.
    if (idx > 0) {
      input = format::kFrequentInputs[idx - 1];
    } else {
      if (a - 1 < lo) return std::unexpected(FstError::not_an_fst());
      input = b[a - 1];
      below = a - 1;
    }
    // Single forms have no final flag. A final node with one transition is therefore written in
    // the Multi form, with a state byte such as 0x41.
    v.ntrans = 1;
    v.single.input = input;
    if (to_prev) {
      v.kind = NodeKind::SingleToPrev;
      v.first = uint64_t(below);
      v.single.output = 0;
      // No delta is stored: the target's state byte is the one directly below this node. If that
      // falls into the header, the target becomes kAddrNone.
      v.single.target = below - 1 >= lo ? NodeAddr(below - 1) : kAddrNone;
      return v;
    }
    v.kind = NodeKind::Single;
    const int64_t wpos = below - 1;
    if (wpos < lo) return std::unexpected(FstError::not_an_fst());
    const uint8_t w = b[wpos];
    v.tsize = w >> 4;
    v.osize = w & 0x0F;
    // A single transition always stores a delta, so a target width of 0 is damage. An output width
    // of 0 just means output 0.
    if (v.tsize < 1 || v.tsize > 8 || v.osize > 8) return std::unexpected(FstError::not_an_fst());
    const int64_t first = wpos - v.tsize - v.osize;
    if (first < lo) return std::unexpected(FstError::not_an_fst());
    v.first = uint64_t(first);
    v.width_pos = uint64_t(wpos);
    const uint64_t delta = read_packed(b + wpos - v.tsize, v.tsize);
    v.single.output = v.osize ? read_packed(b + first, v.osize) : 0;
    v.single.target = target_of(v.first, delta);
    return v;
  }
  v.kind = NodeKind::Multi;
  v.is_final = (s & format::kStateFinal) != 0;
  uint32_t n = s & format::kStateMask;
  int64_t wpos = a - 1;
  if (n == 0) {
    if (a - 1 < lo) return std::unexpected(FstError::not_an_fst());
    const uint8_t c = b[a - 1];
    // 256 does not fit in the count byte and is stored as 1. A count byte of 0 is valid and means
    // no transitions.
    n = c == 1 ? 256 : c;
    wpos = a - 2;
  }
  if (wpos < lo) return std::unexpected(FstError::not_an_fst());
  const uint8_t w = b[wpos];
  v.tsize = w >> 4;
  v.osize = w & 0x0F;
  // A target width of 0 is allowed only when there are no transitions to store.
  if (v.tsize > 8 || v.osize > 8 || (n > 0 && v.tsize == 0)) return std::unexpected(FstError::not_an_fst());
  v.ntrans = n;
  v.has_index = version_ >= 2 && n > format::kIndexThreshold;
  const int64_t index = v.has_index ? int64_t(format::kIndexSize) : 0;
  // For state 0x41 at 21 with width byte 0x11 at 20: one transition takes 3 bytes and the final
  // output 1, so first = 20 - 3 - 1 = 16. This single lower bound covers inputs, targets, outputs
  // and index together.
  const int64_t first = wpos - index - int64_t(n) * (1 + v.tsize + v.osize) - (v.is_final ? v.osize : 0);
  if (first < lo) return std::unexpected(FstError::not_an_fst());
  v.first = uint64_t(first);
  v.width_pos = uint64_t(wpos);
  if (v.is_final && v.osize > 0) v.final_output = read_packed(b + first, v.osize);
  return v;
}

// `node` must come from this reader's node() and `i` must be below ntrans; neither is checked.
Transition FstReader::transition(const NodeView& node, uint32_t i) const {
  if (node.kind != NodeKind::Multi) return node.single;
  const uint8_t* b = bytes_.data();
  const int64_t index = node.has_index ? int64_t(format::kIndexSize) : 0;
  const int64_t p = int64_t(node.width_pos) - index;
  const int64_t n = node.ntrans;
  Transition t;
  // Inputs, deltas and outputs are three separate arrays, each in reverse, so transition 0 is
  // nearest the top. With the width byte at 22 and two transitions of width 1, i = 1 has its input
  // at 20, its delta at 18 and its output at 16.
  t.input = b[p - 1 - i];
  const uint64_t delta = read_packed(b + p - n - int64_t(i + 1) * node.tsize, node.tsize);
  t.target = target_of(node.first, delta);
  if (node.osize)
    t.output = read_packed(b + p - n - n * node.tsize - int64_t(i + 1) * node.osize, node.osize);
  return t;
}

std::expected<std::optional<uint32_t>, FstError> FstReader::find_input(const NodeView& node,
                                                                       uint8_t in) const {
  switch (node.kind) {
    case NodeKind::EmptyFinal:
      return std::nullopt;
    case NodeKind::SingleToPrev:
    case NodeKind::Single:
      if (node.single.input == in) return std::optional<uint32_t>(0);
      return std::nullopt;
    case NodeKind::Multi:
      break;
  }
  const uint8_t* b = bytes_.data();
  const int64_t wpos = int64_t(node.width_pos);
  if (node.has_index) {
    const uint32_t i = b[wpos - int64_t(format::kIndexSize) + in];
    // An entry not below ntrans marks an absent input. A node with 256 transitions has no absent
    // inputs, so no such entry is needed there.
    if (i >= node.ntrans) return std::nullopt;
    // The index is redundant with the inputs, so a damaged entry is caught here instead of
    // returning another key's output.
    if (b[wpos - int64_t(format::kIndexSize) - 1 - i] != in) return std::unexpected(FstError::not_an_fst());
    return i;
  }
  const uint8_t* inputs = b + wpos - node.ntrans;  // t[n−1] first, t[0] last
  for (uint32_t k = 0; k < node.ntrans; ++k) {
    // The array is stored in reverse, so the position is turned back: with two transitions, k = 0
    // is transition 1.
    if (inputs[k] == in) return std::optional<uint32_t>(node.ntrans - 1 - k);
  }
  return std::nullopt;
}

std::expected<NodeView, FstError> FstReader::root() const {
  if (root_ == kAddrNone) {
    // The placeholder: a root that is not final and has no transitions holds no key at all.
    NodeView none;
    none.addr = kAddrNone;
    none.is_final = false;
    return none;
  }
  return node(root_);
}

// Follows one transition per key byte and adds up the outputs on the way. An error means damaged
// bytes, while nullopt means the key is not in the set.
std::expected<std::optional<uint64_t>, FstError> FstReader::get(std::span<const uint8_t> key) const {
  auto n = root();
  if (!n) return std::unexpected(n.error());
  uint64_t sum = 0;
  for (uint8_t c : key) {
    auto i = find_input(*n, c);
    if (!i) return std::unexpected(i.error());
    if (!*i) return std::nullopt;
    Transition t = transition(*n, **i);
    sum += t.output;
    n = node(t.target);
    // A target that target_of() refused is reported here, once the walk tries to enter it.
    if (!n) return std::unexpected(n.error());
  }
  if (!n->is_final) return std::nullopt;
  // The final output is the share that belongs to a key ending here but not to longer keys through
  // the same node: "a" = 7 beside "ab" = 3 reads as 3 + 4.
  return sum + n->final_output;
}

std::expected<std::optional<uint64_t>, FstError> FstReader::empty_key_output() const {
  auto n = root();
  if (!n) return std::unexpected(n.error());
  if (!n->is_final) return std::nullopt;
  return n->final_output;
}

}  // namespace skarnel::fst
