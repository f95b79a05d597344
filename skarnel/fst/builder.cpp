// FST builder: keeps the nodes of the previous key unfinished on a stack, freezes (writes) the
// part that a new key no longer shares, and shares identical nodes through a small registry.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "skarnel/fst/format.h"
#include "skarnel/fst/fst.h"

namespace skarnel::fst {
namespace {

[[noreturn]] void invariant_failed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct NodeBody {
  bool is_final = false;
  uint64_t final_output = 0;
  std::vector<Transition> trans;
};

struct Pending {
  uint8_t input = 0;
  uint64_t output = 0;
};

struct Unfinished {
  NodeBody node;
  std::optional<Pending> last;
};

// 10,000 buckets of two slots, most recently used first. Each compile asks it once, at a bucket
// chosen by the node's hash, so a lookup is a cache miss: the hashes sit in an array small
// enough to stay cached, a slot's node is read only when its hash matches, and a node of up to
// two transitions is kept inside its slot's one cache line. Hashes and slots are not cleared at
// creation (a builder of few keys touches few of their 1.4 MB): a byte per bucket says which
// slots were filled.
class NodeRegistry {
 public:
  static constexpr size_t kBuckets = 10000;
  static constexpr size_t kSlots = 2;

  NodeRegistry()
      : hashes_(std::make_unique_for_overwrite<uint64_t[]>(kBuckets * kSlots)),
        state_(kBuckets),
        slots_(std::make_unique_for_overwrite<Slot[]>(kBuckets * kSlots)) {}

  // A hit gives the address; a miss claims a slot (returned in `claimed`) for the node's address.
  std::optional<NodeAddr> lookup(const NodeBody& n, size_t& claimed) {
    constexpr uint64_t kPrime = 0x100000001b3ULL;
    uint64_t h = 0xcbf29ce484222325ULL;
    h = (h ^ uint64_t(n.is_final)) * kPrime;
    h = (h ^ n.final_output) * kPrime;
    for (const Transition& t : n.trans) {
      h = (h ^ t.input) * kPrime;
      h = (h ^ t.output) * kPrime;
      h = (h ^ t.target) * kPrime;
    }
    const size_t bucket = h % kBuckets;
    const size_t start = bucket * kSlots;
    // Slots in order of use, as though the bucket were kept rotated: front first.
    const uint8_t state = state_[bucket];
    const size_t front = state & kFront;
    const size_t order[kSlots] = {start + front, start + (1 - front)};
    for (size_t s : order) {
      if ((state & filled(s - start)) && hashes_[s] == h && slots_[s].addr != kAddrNone && holds(s, n)) {
        state_[bucket] = static_cast<uint8_t>((state & ~kFront) | (s - start));
        return slots_[s].addr;
      }
    }
    const size_t s = order[kSlots - 1];
    hashes_[s] = h;
    Slot& slot = slots_[s];
    slot.addr = kAddrNone;
    slot.is_final = n.is_final;
    slot.final_output = n.final_output;
    slot.count = static_cast<uint16_t>(n.trans.size());
    if (n.trans.size() <= kInline) {
      for (size_t i = 0; i < n.trans.size(); ++i) {
        slot.input[i] = n.trans[i].input;
        slot.output[i] = n.trans[i].output;
        slot.target[i] = n.trans[i].target;
      }
    } else {
      if (wide_.empty()) wide_.resize(kBuckets * kSlots);
      wide_[s].assign(n.trans.begin(), n.trans.end());
    }
    state_[bucket] = static_cast<uint8_t>((state & ~kFront) | filled(s - start) | (s - start));
    claimed = s;
    return std::nullopt;
  }

  void set_addr(size_t slot, NodeAddr addr) { slots_[slot].addr = addr; }

 private:
  static constexpr size_t kInline = 2;
  // A bucket's state: the front slot in the low bit, then a bit per filled slot.
  static constexpr uint8_t kFront = 1;
  static constexpr uint8_t filled(size_t slot) { return static_cast<uint8_t>(2u << slot); }
  // Every field is set when the slot is claimed; transitions up to `count`.
  struct alignas(64) Slot {
    NodeAddr addr;
    uint64_t final_output;
    uint64_t output[kInline];
    NodeAddr target[kInline];
    uint8_t input[kInline];
    uint16_t count;
    bool is_final;
  };

  bool holds(size_t s, const NodeBody& n) const {
    const Slot& slot = slots_[s];
    if (slot.is_final != n.is_final || slot.final_output != n.final_output || slot.count != n.trans.size())
      return false;
    if (n.trans.size() > kInline) {
      const auto& w = wide_[s];
      for (size_t i = 0; i < n.trans.size(); ++i) {
        const Transition &a = w[i], &b = n.trans[i];
        if (a.input != b.input || a.output != b.output || a.target != b.target) return false;
      }
      return true;
    }
    for (size_t i = 0; i < n.trans.size(); ++i) {
      const Transition& b = n.trans[i];
      if (slot.input[i] != b.input || slot.output[i] != b.output || slot.target[i] != b.target) return false;
    }
    return true;
  }

  std::unique_ptr<uint64_t[]> hashes_;
  std::vector<uint8_t> state_;  // per bucket
  std::unique_ptr<Slot[]> slots_;
  std::vector<std::vector<Transition>> wide_;  // per slot once a node of more than kInline came
};

}  // namespace

struct FstBuilder::Impl {
  static constexpr size_t kFlushAt = 64 * 1024;

  Write& sink;
  std::vector<uint8_t> buf;  // bytes not yet handed to the sink
  uint64_t counter = 0;      // bytes written since creation, header included
  std::optional<IoError> io_failed;
  // The unfinished nodes of the last key, root first: the first `depth` entries. Entries past it
  // are kept for their transition lists' memory, which the next keys reuse.
  std::vector<Unfinished> stack;
  size_t depth = 0;
  NodeRegistry registry;
  std::optional<std::vector<uint8_t>> previous;
  NodeAddr last_addr = kAddrNone;
  uint64_t num_keys = 0;

  explicit Impl(Write& s) : sink(s) {
    buf.reserve(kFlushAt + 512);
    stack.reserve(64);
    push();
  }

  Unfinished& top() { return stack[depth - 1]; }
  Unfinished& push() {
    if (depth == stack.size()) {
      stack.emplace_back();
    } else {
      Unfinished& u = stack[depth];
      u.node.is_final = false;
      u.node.final_output = 0;
      u.node.trans.clear();
      u.last.reset();
    }
    return stack[depth++];
  }

  void put(uint8_t b) {
    buf.push_back(b);
    ++counter;
  }
  void put_packed(uint64_t v, uint8_t w) {
    for (uint8_t i = 0; i < w; ++i) put(uint8_t(v >> (8 * i)));
  }
  bool drain() {
    if (io_failed) return false;
    if (!buf.empty()) {
      if (auto r = sink.write_all(buf); !r) {
        io_failed = std::move(r.error());
        return false;
      }
    }
    buf.clear();
    return true;
  }

  // Adds `a` in front of every path through `u`.
  static void add_prefix(Unfinished& u, uint64_t a) {
    if (u.node.is_final) u.node.final_output += a;
    for (Transition& t : u.node.trans) t.output += a;
    if (u.last) u.last->output += a;
  }

  std::pair<size_t, uint64_t> common_prefix_and_split_output(std::span<const uint8_t> k, uint64_t o) {
    size_t i = 0;
    while (i < k.size() && i < depth) {
      Unfinished& e = stack[i];
      if (!e.last || e.last->input != k[i]) break;
      ++i;
      const uint64_t c = std::min(e.last->output, o);
      const uint64_t a = e.last->output - c;
      o -= c;
      e.last->output = c;
      if (a != 0) add_prefix(stack[i], a);
    }
    return {i, o};
  }

  NodeAddr compile(const NodeBody& n) {
    if (n.is_final && n.trans.empty() && n.final_output == 0) return kAddrEmptyFinal;
    size_t claimed = 0;
    if (auto hit = registry.lookup(n, claimed)) return *hit;
    const uint64_t start = counter;
    if (!n.is_final && n.trans.size() == 1) {
      write_single(n.trans[0], start);
    } else {
      write_multi(n, start);
    }
    last_addr = counter - 1;
    registry.set_addr(claimed, last_addr);
    return last_addr;
  }

  static uint64_t delta_of(uint64_t start, NodeAddr target) {
    return target == kAddrEmptyFinal ? 0 : start - target;
  }

  void write_single(const Transition& t, uint64_t start) {
    const uint8_t idx = format::kFrequentIndex[t.input];
    if (t.output == 0 && t.target == last_addr) {
      if (idx == 0) put(t.input);
      put(format::kStateSingleToPrev | idx);
      return;
    }
    const uint64_t delta = delta_of(start, t.target);
    const uint8_t tsize = format::packed_width(delta);
    const uint8_t osize = t.output == 0 ? 0 : format::packed_width(t.output);
    if (osize) put_packed(t.output, osize);
    put_packed(delta, tsize);
    put(uint8_t(tsize << 4 | osize));
    if (idx == 0) put(t.input);
    put(format::kStateSingle | idx);
  }

  void write_multi(const NodeBody& n, uint64_t start) {
    const size_t count = n.trans.size();
    if (count > 256) invariant_failed("assertion failed: node.trans.len() <= 256");
    uint8_t osize = 0;
    bool any_output = n.is_final && n.final_output != 0;
    uint8_t tsize = 0;
    for (const Transition& t : n.trans) {
      any_output |= t.output != 0;
      tsize = std::max(tsize, format::packed_width(delta_of(start, t.target)));
    }
    if (any_output) {
      osize = n.is_final ? format::packed_width(n.final_output) : 1;
      for (const Transition& t : n.trans) osize = std::max(osize, format::packed_width(t.output));
    }
    if (tsize > 8) invariant_failed("assertion failed: size <= 8");
    if (osize > 0) {
      if (n.is_final) put_packed(n.final_output, osize);
      for (size_t i = count; i-- > 0;) put_packed(n.trans[i].output, osize);
    }
    for (size_t i = count; i-- > 0;) put_packed(delta_of(start, n.trans[i].target), tsize);
    for (size_t i = count; i-- > 0;) put(n.trans[i].input);
    if (count > format::kIndexThreshold) {
      std::array<uint8_t, format::kIndexSize> index;
      index.fill(255);
      for (size_t i = 0; i < count; ++i) index[n.trans[i].input] = uint8_t(i);
      for (uint8_t b : index) put(b);
    }
    put(uint8_t(tsize << 4 | osize));
    const bool in_state = count >= 1 && count <= 63;
    if (!in_state) put(count == 256 ? 1 : uint8_t(count));
    put(uint8_t((n.is_final ? format::kStateFinal : 0) | (in_state ? count : 0)));
  }

  void freeze_from(size_t p) {
    NodeAddr addr = kAddrNone;
    while (depth > p + 1) {
      Unfinished& u = stack[--depth];
      if (addr == kAddrNone) {
        if (u.last) invariant_failed("assertion failed: self.stack.last().last.is_none()");
      } else if (u.last) {
        u.node.trans.push_back({u.last->input, u.last->output, addr});
        u.last.reset();
      }
      addr = compile(u.node);
      if (addr == kAddrNone) invariant_failed("assertion failed: addr != NONE_ADDRESS");
    }
    Unfinished& t = top();
    if (t.last) {
      t.node.trans.push_back({t.last->input, t.last->output, addr});
      t.last.reset();
    }
  }

  void push_suffix(std::span<const uint8_t> s, uint64_t out) {
    if (top().last) invariant_failed("assertion failed: self.stack.last().last.is_none()");
    top().last = Pending{s[0], out};
    for (size_t i = 1; i < s.size(); ++i) push().last = Pending{s[i], 0};
    push().node.is_final = true;
  }
};

FstBuilder::FstBuilder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FstBuilder::~FstBuilder() = default;

uint64_t FstBuilder::bytes_written() const { return impl_->counter; }

std::expected<std::unique_ptr<FstBuilder>, FstOrIoError> FstBuilder::create(Write& sink) {
  auto impl = std::make_unique<Impl>(sink);
  impl->put_packed(kFstVersion, 8);
  impl->put_packed(0, 8);  // type tag
  if (!impl->drain()) return std::unexpected(FstOrIoError(*impl->io_failed));
  return std::unique_ptr<FstBuilder>(new FstBuilder(std::move(impl)));
}

std::expected<void, FstOrIoError> FstBuilder::insert(std::span<const uint8_t> key, uint64_t out) {
  Impl& b = *impl_;
  if (b.io_failed) return std::unexpected(FstOrIoError(*b.io_failed));
  if (b.previous) {
    const auto& prev = *b.previous;
    const auto c = std::lexicographical_compare_three_way(key.begin(), key.end(), prev.begin(), prev.end());
    if (c == 0) {
      FstError e;
      e.kind = FstError::Kind::DuplicateKey;
      e.key.assign(key.begin(), key.end());
      return std::unexpected(FstOrIoError(std::move(e)));
    }
    if (c < 0) {
      FstError e;
      e.kind = FstError::Kind::KeyOutOfOrder;
      e.key.assign(key.begin(), key.end());
      e.previous_key = prev;
      return std::unexpected(FstOrIoError(std::move(e)));
    }
    b.previous->assign(key.begin(), key.end());
  } else {
    b.previous.emplace(key.begin(), key.end());
  }
  if (key.empty()) {
    b.num_keys = 1;
    b.stack[0].node.is_final = true;
    b.stack[0].node.final_output = out;
    return {};
  }
  auto [p, rest] = b.common_prefix_and_split_output(key, out);
  if (p == key.size()) {
    if (rest != 0) invariant_failed("assertion failed: out.is_zero()");
    return {};
  }
  ++b.num_keys;
  b.freeze_from(p);
  b.push_suffix(key.subspan(p), rest);
  if (b.buf.size() >= Impl::kFlushAt && !b.drain()) return std::unexpected(FstOrIoError(*b.io_failed));
  return {};
}

std::expected<uint64_t, FstOrIoError> FstBuilder::finish() {
  Impl& b = *impl_;
  if (b.io_failed) return std::unexpected(FstOrIoError(*b.io_failed));
  b.freeze_from(0);
  if (b.depth != 1 || b.stack[0].last) invariant_failed("assertion failed: self.stack.len() == 1");
  const NodeAddr root_addr = b.compile(b.stack[0].node);
  b.depth = 0;
  b.put_packed(b.num_keys, 8);
  b.put_packed(root_addr, 8);
  if (!b.drain()) return std::unexpected(FstOrIoError(*b.io_failed));
  if (auto r = b.sink.flush(); !r) {
    b.io_failed = r.error();
    return std::unexpected(FstOrIoError(std::move(r.error())));
  }
  return b.counter;
}

std::expected<std::vector<uint8_t>, FstOrIoError> build_fst(
    std::span<const std::pair<std::string, uint64_t>> items) {
  std::vector<uint8_t> out;
  VecWriter sink(out);
  auto builder = FstBuilder::create(sink);
  if (!builder) return std::unexpected(builder.error());
  for (const auto& [k, v] : items) {
    if (auto r = (*builder)->insert(k, v); !r) return std::unexpected(r.error());
  }
  if (auto r = (*builder)->finish(); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace skarnel::fst
