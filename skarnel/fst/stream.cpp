// Depth-first streams over an FST between two bounds, filtered by an automaton, and the union of
// several streams by a heap of their current keys.
#include <algorithm>

#include "skarnel/fst/fst.h"

namespace skarnel::fst {
namespace {

// One shared instance serves every plain range, so range() does not allocate an automaton per
// call.
const std::shared_ptr<const Automaton>& always_match() {
  static const std::shared_ptr<const Automaton> kAlways = std::make_shared<AlwaysMatch>();
  return kAlways;
}

// Compares as unsigned bytes, and a proper prefix sorts before the longer key. This is the order
// that the bounds and the union heap rely on.
int compare(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  auto c = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

FstStreamBuilder FstReader::range() const { return FstStreamBuilder(*this, always_match()); }

FstStreamBuilder FstReader::search(std::shared_ptr<const Automaton> automaton) const {
  return FstStreamBuilder(*this, std::move(automaton));
}

// A later ge() or gt() replaces the earlier lower bound; le() and lt() do the same for the upper
// one.
FstStreamBuilder& FstStreamBuilder::ge(std::span<const uint8_t> key) {
  lower_ = {StreamBound::Kind::Included, {key.begin(), key.end()}};
  return *this;
}
FstStreamBuilder& FstStreamBuilder::gt(std::span<const uint8_t> key) {
  lower_ = {StreamBound::Kind::Excluded, {key.begin(), key.end()}};
  return *this;
}
FstStreamBuilder& FstStreamBuilder::le(std::span<const uint8_t> key) {
  upper_ = {StreamBound::Kind::Included, {key.begin(), key.end()}};
  return *this;
}
FstStreamBuilder& FstStreamBuilder::lt(std::span<const uint8_t> key) {
  upper_ = {StreamBound::Kind::Excluded, {key.begin(), key.end()}};
  return *this;
}

// Sets up the stack so that the first next() continues from the lower bound. Errors met here are
// stored in the stream and come out of next(). The upper bound is moved into the stream, so a
// builder is good for one stream.
std::unique_ptr<FstStream> FstStreamBuilder::into_stream() {
  using K = StreamBound::Kind;
  auto st = std::unique_ptr<FstStream>(new FstStream(fst_));
  st->aut_ = aut_;
  st->upper_ = std::move(upper_);
  st->key_.reserve(128);
  const Automaton& aut = *st->aut_;
  auto fail = [&](FstError e) {
    st->error_ = std::move(e);
    st->stack_.clear();
    return std::move(st);
  };

  auto root = fst_.root();
  if (!root) return fail(root.error());

  const bool lower_open = lower_.kind == K::Unbounded || lower_.key.empty();
  // With an empty lower key, ge and gt both start at the root; they differ only in whether the
  // empty key is admitted.
  const bool lower_admits_empty =
      lower_.kind == K::Unbounded || (lower_.kind == K::Included && lower_.key.empty());
  const bool upper_admits_empty = st->upper_.kind != K::Excluded || !st->upper_.key.empty();
  // next() yields a key only after following a transition, and none leads to the root, so the
  // empty key's output has to be fetched separately.
  if (lower_admits_empty && upper_admits_empty && aut.is_match(aut.start())) {
    auto eko = fst_.empty_key_output();
    if (!eko) return fail(eko.error());
    st->empty_output_ = *eko;
  }

  using Frame = FstStream::Frame;
  if (lower_open) {
    st->stack_.push_back(Frame{*root, 0, root->ntrans == 0, 0, aut.start(), -1});
    return st;
  }
  NodeView node = *root;
  Automaton::State state = aut.start();
  uint64_t out = 0;
  // Follows the bound byte by byte and leaves a frame at each level that points past the branch
  // taken, so the walk later resumes with the larger siblings. The stack always ends up with one
  // frame more than key_ has bytes.
  for (uint8_t b : lower_.key) {
    auto found = fst_.find_input(node, b);
    if (!found) return fail(found.error());
    const std::optional<uint32_t> i = *found;
    if (!i) {
      // No key starts with the bound, so Included and Excluded now mean the same: go on from the
      // first larger input. With keys ab and b and the bound "ac", the node after a has no input
      // above c, so its frame is done and b comes next.
      uint32_t next = 0;
      while (next < node.ntrans && fst_.transition(node, next).input <= b) ++next;
      st->stack_.push_back(Frame{node, next, next >= node.ntrans, out, state, -1});
      return st;
    }
    st->key_.push_back(b);
    st->stack_.push_back(Frame{node, *i + 1, *i + 1 >= node.ntrans, out, state, b});
    const Transition t = fst_.transition(node, *i);
    out += t.output;
    state = aut.accept(state, b);
    auto target = fst_.node(t.target);
    if (!target) return fail(target.error());
    node = *target;
  }
  if (lower_.kind == K::Included) {
    // Rewind to the last transition taken so that the bound key itself comes out.
    Frame& last = st->stack_.back();
    last.next -= 1;
    last.done = false;
    // Without this reset, next() would see the same byte twice and report it as damaged input
    // order.
    last.prev_input = -1;
    st->key_.pop_back();
  } else {
    // Starting at the bound's own node yields its extensions but not the bound itself.
    st->stack_.push_back(Frame{node, 0, node.ntrans == 0, out, state, -1});
  }
  return st;
}

bool FstStream::exceeds_upper() const {
  switch (upper_.kind) {
    case StreamBound::Kind::Unbounded:
      return false;
    case StreamBound::Kind::Included:
      return compare(key_, upper_.key) > 0;
    case StreamBound::Kind::Excluded:
      return compare(key_, upper_.key) >= 0;
  }
  return false;
}

StreamResult FstStream::next() {
  if (error_) return std::unexpected(*error_);
  // The empty key sorts before every other key, so it comes out first.
  if (empty_output_) {
    const uint64_t v = *empty_output_;
    empty_output_.reset();
    return StreamItem{{}, v};
  }
  const NodeAddr root = fst_.root_addr();
  while (!stack_.empty()) {
    Frame f = stack_.back();
    stack_.pop_back();
    if (f.done || !aut_->can_match(f.state)) {
      // Every frame except the root's added one byte to key_, so dropping the frame removes that
      // byte.
      if (f.node.addr != root && !key_.empty()) key_.pop_back();
      continue;
    }
    const Transition t = fst_.transition(f.node, f.next);
    if (int(t.input) <= f.prev_input) {
      // Inputs of a node must increase; anything else is damage that would break the key order.
      error_ = FstError::not_an_fst();
      stack_.clear();
      return std::unexpected(*error_);
    }
    const uint64_t out = f.out + t.output;
    const Automaton::State s = aut_->accept(f.state, t.input);
    f.prev_input = t.input;
    f.next += 1;
    f.done = f.next >= f.node.ntrans;
    // Goes back below the child pushed later, so the child's whole subtree is finished before the
    // next sibling. That is what yields the keys in ascending order.
    stack_.push_back(f);
    if (!aut_->can_match(s)) {
      // The frame would be dropped at once; a key beyond the upper bound comes later anyway.
      continue;
    }
    auto target = fst_.node(t.target);
    if (!target) {
      error_ = target.error();
      stack_.clear();
      return std::unexpected(*error_);
    }
    key_.push_back(t.input);
    stack_.push_back(Frame{*target, 0, target->ntrans == 0, out, s, -1});
    if (exceeds_upper()) {
      // All later keys are larger still, so the walk can stop; with the stack empty, further calls
      // also report the end.
      stack_.clear();
      return std::nullopt;
    }
    if (target->is_final && aut_->is_match(s)) return StreamItem{key_, out + target->final_output};
  }
  return std::nullopt;
}

// Gives the smallest key above every key with this prefix, for use as an excluded upper bound.
// Trailing FF bytes cannot be raised and are dropped: 61 FF becomes 62. An empty or all-FF prefix
// has no such key, so the result is empty.
std::optional<std::vector<uint8_t>> prefix_end(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> end(prefix.begin(), prefix.end());
  while (!end.empty() && end.back() == 0xFF) end.pop_back();
  if (end.empty()) return std::nullopt;
  end.back() += 1;
  return end;
}

// ---- union ----

namespace {

// The standard heap keeps its largest element in front, so ordering by "comes after" puts the
// smallest key there, with the smaller output first on a tie.
struct SlotAfter {
  template <class S>
  bool operator()(const S& a, const S& b) const {
    const int c = compare(a.key, b.key);
    return c > 0 || (c == 0 && a.output > b.output);
  }
};

}  // namespace

void FstUnion::heap_push(Slot slot) {
  heap_.push_back(std::move(slot));
  std::push_heap(heap_.begin(), heap_.end(), SlotAfter{});
}

FstUnion::Slot FstUnion::heap_pop() {
  std::pop_heap(heap_.begin(), heap_.end(), SlotAfter{});
  Slot s = std::move(heap_.back());
  heap_.pop_back();
  return s;
}

// Loads the stream's next key into a slot already taken off the heap, reusing its key buffer.
// Returns false only on an error, which is left in error_.
bool FstUnion::refill(Slot slot) {
  auto r = streams_[slot.index]->next();
  if (!r) {
    error_ = r.error();
    return false;
  }
  if (!*r) return true;  // that stream has ended; its slot goes
  slot.key.assign((*r)->key.begin(), (*r)->key.end());
  slot.output = (*r)->output;
  heap_push(std::move(slot));
  return true;
}

FstUnion FstOpBuilder::union_() {
  FstUnion u;
  u.streams_ = std::move(streams_);
  u.heap_.reserve(u.streams_.size());
  for (size_t i = 0; i < u.streams_.size(); ++i) {
    FstUnion::Slot s;
    s.key.reserve(64);
    s.index = i;
    // The error is already stored, so the first next() reports it.
    if (!u.refill(std::move(s))) break;
  }
  return u;
}

std::expected<std::optional<UnionItem>, FstError> FstUnion::next() {
  if (error_) return std::unexpected(*error_);
  // The stream behind the last returned key is advanced only now, on the following call.
  if (current_) {
    Slot cur = std::move(*current_);
    current_.reset();
    if (!refill(std::move(cur))) return std::unexpected(*error_);
  }
  if (heap_.empty()) return std::nullopt;
  current_ = heap_pop();
  outputs_.clear();
  outputs_.push_back({current_->index, current_->output});
  // Collects every stream that holds the same key. If streams 0 and 1 both have "ab" with outputs
  // 5 and 3, the entries are {1, 3} and then {0, 5}. Refilling at once is fine because a stream's
  // keys strictly increase, so it cannot offer this key again.
  while (!heap_.empty() && compare(heap_.front().key, current_->key) == 0) {
    Slot s = heap_pop();
    outputs_.push_back({s.index, s.output});
    if (!refill(std::move(s))) return std::unexpected(*error_);
  }
  return UnionItem{current_->key, outputs_};
}

}  // namespace skarnel::fst
