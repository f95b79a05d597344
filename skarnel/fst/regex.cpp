// Regex compilation: syntax tree → byte program (Match, Jump, Split, Range) → DFA by subset
// construction over the program's closures, with the program size and state limits.
#include "skarnel/fst/regex.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "skarnel/common/utf8.h"
#include "skarnel/fst/regex_syntax.h"

namespace skarnel::fst {

using regex_syntax::Hir;

// parse_message is read for ParseFailed alone, and limit for the two size kinds alone, so the
// other kinds can leave both at their defaults.
std::string RegexError::message() const {
  switch (kind) {
    case Kind::ParseFailed:
      return parse_message;
    case Kind::ProgramTooLarge:
      return fmt::format("Compiled regex exceeds size limit of {} bytes", limit);
    case Kind::StateLimitExceeded:
      return fmt::format("Compiled regex exceeds size limit of {} states", limit);
    case Kind::LazyRepetition:
      return "Lazy reptition operators such as '+?' are not allowed.";
    case Kind::EmptyMatchOperator:
      return "Empty match operators are not allowed (hopefully temporary).";
    case Kind::ByteClass:
      return "Byte literals are not allowed.";
  }
  return {};
}

std::string regex_query_error_text(const RegexError& e) { return "RegexQueryError: " + e.message(); }

namespace {

// A class without members: a range no byte falls in, so its branch matches nothing.
constexpr Inst kNeverRange{Inst::Kind::Range, 1, 0};

// Emits the program in one forward pass. Each node appends a fragment that succeeds by falling
// through to the index just after it, so concatenation is plain appending, and forward targets are
// patched once they are known. When a call returns false, error is set and prog holds a partial
// program that must not be used.
class Compiler {
 public:
  explicit Compiler(size_t limit) : limit_(limit) {}

  std::optional<RegexError> error;
  std::vector<Inst> prog;

  // Nested nodes recurse through here rather than through compile_node, so the limit is tested
  // after each subtree. That is what ends a{1000000000} early: at 24 bytes an instruction, a limit
  // of 10485760 is first exceeded by instruction number 436907.
  bool compile(const Hir& h) {
    if (!compile_node(h)) return false;
    if (prog.size() * kInstSize > limit_) {
      error = RegexError{RegexError::Kind::ProgramTooLarge, {}, limit_};
      return false;
    }
    return true;
  }

 private:
  size_t push(Inst i) {
    prog.push_back(i);
    return prog.size() - 1;
  }
  // Indices stay valid while prog grows, unlike references into it, so fragments are patched by
  // index. The kind check aborts rather than overwrite the operands of some other instruction.
  void patch_split(size_t at, size_t first, size_t second) {
    if (prog[at].kind != Inst::Kind::Split) bug("BUG: Invalid split index.");
    prog[at].a = uint32_t(first);
    prog[at].b = uint32_t(second);
  }
  void patch_jump(size_t at, size_t target) {
    if (prog[at].kind != Inst::Kind::Jump) bug("BUG: Invalid jump index.");
    prog[at].a = uint32_t(target);
  }
  [[noreturn]] static void bug(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }

  // Lays out n branches in order of preference. For a|b|c: 0 Split 1,3; 1 a; 2 Jump 7; 3 Split
  // 4,6; 4 b; 5 Jump 7; 6 c. The last branch needs neither split nor jump. The jumps wait for the
  // end index, which is known only after the last branch. With n == 0 nothing is emitted, which
  // matches the empty string.
  template <class F>
  bool alternation(size_t n, F&& compile_alt) {
    if (n == 0) return true;
    std::vector<size_t> jumps;
    for (size_t i = 0; i + 1 < n; ++i) {
      const size_t split = push({Inst::Kind::Split, 0, 0});
      if (!compile_alt(i)) return false;
      const size_t jump = push({Inst::Kind::Jump, 0, 0});
      jumps.push_back(jump);
      patch_split(split, split + 1, jump + 1);
    }
    if (!compile_alt(n - 1)) return false;
    for (size_t j : jumps) patch_jump(j, prog.size());
    return true;
  }

  bool compile_class(const regex_syntax::Ranges& ranges) {
    // Handing no ranges to alternation would emit nothing and so accept the empty string, while an
    // empty class has to reject everything.
    if (ranges.empty()) {
      push(kNeverRange);
      return true;
    }
    std::vector<regex_syntax::Utf8Sequence> seqs;
    return alternation(ranges.size(), [&](size_t i) {
      seqs.clear();
      regex_syntax::utf8_sequences(ranges[i].first, ranges[i].second, seqs);
      const auto mine = seqs;
      // The byte ranges of one sequence become consecutive instructions and so must match one
      // after another: U+00E9 alone needs C3, then A9.
      return alternation(mine.size(), [&](size_t k) {
        for (uint8_t j = 0; j < mine[k].len; ++j)
          push({Inst::Kind::Range, mine[k].ranges[j].first, mine[k].ranges[j].second});
        return true;
      });
    });
  }

  bool fail(RegexError::Kind k) {
    error = RegexError{k, {}, 0};
    return false;
  }

  bool compile_node(const Hir& h) {
    switch (h.kind) {
      case Hir::Kind::Empty:
        return true;
      case Hir::Kind::Literal:
        // The literal is UTF-8, so é takes two instructions. Reading it as unsigned char keeps
        // bytes above 0x7F from turning into huge bounds by sign extension.
        for (unsigned char c : h.literal) push({Inst::Kind::Range, c, c});
        return true;
      case Hir::Kind::Class:
        return compile_class(h.ranges);
      // The parser builds this node when Unicode is off, so (?-u:[a-z]) parses but is refused
      // here.
      case Hir::Kind::ClassBytes:
        return fail(RegexError::Kind::ByteClass);
      case Hir::Kind::Look:
        return fail(RegexError::Kind::EmptyMatchOperator);
      case Hir::Kind::Capture:
        // Groups leave no trace in the program, since the automaton reports only whether the whole
        // input matches.
        return compile(h.subs[0]);
      case Hir::Kind::Concat:
        for (const Hir& s : h.subs)
          if (!compile(s)) return false;
        return true;
      case Hir::Kind::Alternation:
        return alternation(h.subs.size(), [&](size_t i) { return compile(h.subs[i]); });
      case Hir::Kind::Repetition:
        break;
    }
    // This covers counted forms such as a{3}? too. Under the U flag the parser swaps greediness,
    // so there a+ is refused and a+? passes.
    if (!h.greedy) return fail(RegexError::Kind::LazyRepetition);
    const Hir& sub = h.subs[0];
    for (uint32_t i = 0; i < h.min; ++i) {
      const size_t before = prog.size();
      if (!compile(sub)) return false;
      // A copy that emits nothing makes every further copy emit nothing: stop, rather than
      // spin through a count of billions.
      if (prog.size() == before) break;
    }
    // No upper bound: a loop follows the mandatory copies. For a+: 0 a; 1 Split 2,4; 2 a; 3 Jump
    // 1.
    if (!h.max) {
      const size_t split = push({Inst::Kind::Split, 0, 0});
      if (!compile(sub)) return false;
      const size_t jump = push({Inst::Kind::Jump, uint32_t(split), 0});
      patch_split(split, split + 1, jump + 1);
      return true;
    }
    std::vector<size_t> splits;
    // Each optional copy sits behind its own split, and all splits leave to the common end. For
    // a{2,4}: 0 a; 1 a; 2 Split 3,6; 3 a; 4 Split 5,6; 5 a. With max equal to min the loop does
    // not run, so a{0} emits nothing.
    for (uint32_t i = h.min; i < *h.max; ++i) {
      const size_t split = push({Inst::Kind::Split, 0, 0});
      splits.push_back(split);
      if (!compile(sub)) return false;
    }
    for (size_t s : splits) patch_split(s, s + 1, prog.size());
    return true;
  }

  size_t limit_;
};

// Set of instruction indices below n that keeps insertion order and clears in constant time.
// clear() leaves old values in both arrays; contains() accepts a sparse_ entry only if it points
// below size_ and dense_ points back to i.
class SparseSet {
 public:
  explicit SparseSet(size_t n) : dense_(n), sparse_(n) {}
  bool contains(uint32_t i) const { return sparse_[i] < size_ && dense_[sparse_[i]] == i; }
  // The caller must have checked contains(i) first. A duplicate would take a second slot, and
  // dense_ has room for each index just once.
  void insert(uint32_t i) {
    dense_[size_] = i;
    sparse_[i] = uint32_t(size_);
    ++size_;
  }
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  uint32_t operator[](size_t k) const { return dense_[k]; }

 private:
  std::vector<uint32_t> dense_;
  std::vector<uint32_t> sparse_;
  size_t size_ = 0;
};

// Depends on the order of the elements. Equal hashes do not prove equal lists, so cached_state
// still compares the lists.
struct VecHash {
  size_t operator()(const std::vector<uint32_t>& v) const {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint32_t x : v) h = (h ^ x) * 0x100000001b3ULL;
    return size_t(h);
  }
};

// Instruction entries all states may hold together (16 MiB). Without it, patterns such as
// (?:a?){200000} fit the program limit yet make each of their 1000 states hold some 10^5
// entries: close to a gigabyte and seconds of work before the state limit fails them anyway.
// Every pattern seen in practice stays far below (\w*foo\w* holds about 16,000).
constexpr size_t kDfaInstBudget = kDfaStateLimit * 4096;

// Expands states from a work stack until no new one appears. A state is identified by its
// instruction list. The start state is created first and so gets index 0, which Regex::start()
// returns. The program is held by reference and must outlive the builder unchanged.
class DfaBuilder {
 public:
  explicit DfaBuilder(const std::vector<Inst>& prog) : prog_(prog), next_(prog.size()) {
    states.reserve(16);
    cache_.reserve(1024);
  }

  std::vector<DfaState> states;

  std::optional<RegexError> build() {
    next_.clear();
    add(next_, 0);
    cached_state(next_);
    std::vector<uint32_t> work{0};
    // Marks states that were ever pushed, so each is expanded once and cycles in the automaton do
    // not keep the loop going.
    std::vector<bool> queued(1, true);
    while (!work.empty()) {
      const uint32_t s = work.back();
      work.pop_back();
      // Bytes between two range boundaries of the state lead to the same instruction list.
      std::array<bool, 257> boundary{};
      // Forces a lookup at byte 0, so ns is computed before its first use. The array has 257 slots
      // because a range ending at FF marks slot 256. A state holding just a-c has boundaries 0, 61
      // and 64, hence three closures instead of 256.
      boundary[0] = true;
      for (uint32_t ip : states[s].insts) {
        const Inst& in = prog_[ip];
        if (in.kind != Inst::Kind::Range || in.a > in.b) continue;
        boundary[in.a] = true;
        boundary[in.b + 1] = true;
      }
      uint32_t ns = Regex::kNone;
      for (uint32_t b = 0; b < 256; ++b) {
        if (boundary[b]) {
          // The state's instruction list is the ordered set `cur`; walk it in place.
          next_.clear();
          for (uint32_t ip : states[s].insts) {
            const Inst& in = prog_[ip];
            if (in.kind == Inst::Kind::Range && in.a <= b && b <= in.b) add(next_, ip + 1);
          }
          ns = cached_state(next_);
        }
        // Index states afresh here: cached_state may have grown the vector and moved its elements.
        states[s].next[b] = ns;
        if (ns != Regex::kNone) {
          if (ns >= queued.size()) queued.resize(ns + 1, false);
          if (!queued[ns]) {
            queued[ns] = true;
            work.push_back(ns);
          }
        }
        // Tested for each byte, since expanding a single state can add many. Running out of the
        // instruction budget is reported as the state limit.
        if (states.size() > kDfaStateLimit || stored_insts_ > kDfaInstBudget)
          return RegexError{RegexError::Kind::StateLimitExceeded, {}, kDfaStateLimit};
      }
    }
    return std::nullopt;
  }

 private:
  // Closure, depth first with the first branch of a split before the second.
  void add(SparseSet& set, uint32_t ip) {
    stack_.clear();
    stack_.push_back(ip);
    while (!stack_.empty()) {
      const uint32_t i = stack_.back();
      stack_.pop_back();
      // Besides skipping duplicates, this ends the cycles that nested loops form without consuming
      // a byte, as in (?:a*)*.
      if (set.contains(i)) continue;
      set.insert(i);
      const Inst& in = prog_[i];
      if (in.kind == Inst::Kind::Jump) {
        stack_.push_back(in.a);
      } else if (in.kind == Inst::Kind::Split) {
        // Pushed in reverse, because the stack hands back the last entry first.
        stack_.push_back(in.b);
        stack_.push_back(in.a);
      }
    }
  }

  // Maps a closure to its state, creating the state if the list is new. Jumps and splits are left
  // out, as add has already followed them. The same instructions in another order count as a
  // different state. An empty list is the dead state kNone and takes no slot.
  uint32_t cached_state(const SparseSet& set) {
    key_.clear();
    bool is_match = false;
    for (size_t k = 0; k < set.size(); ++k) {
      const Inst& in = prog_[set[k]];
      if (in.kind == Inst::Kind::Match || in.kind == Inst::Kind::Range) key_.push_back(set[k]);
      is_match |= in.kind == Inst::Kind::Match;
    }
    if (key_.empty()) return Regex::kNone;
    const size_t h = VecHash{}(key_);
    auto [lo, hi] = cache_.equal_range(h);
    for (auto it = lo; it != hi; ++it)
      if (states[it->second].insts == key_) return it->second;
    const uint32_t id = uint32_t(states.size());
    DfaState st;
    st.insts = key_;
    stored_insts_ += key_.size();
    st.next.fill(Regex::kNone);
    st.is_match = is_match;
    states.push_back(std::move(st));
    cache_.emplace(h, id);
    return id;
  }

  const std::vector<Inst>& prog_;
  SparseSet next_;
  std::vector<uint32_t> stack_;
  std::vector<uint32_t> key_;
  // Maps a list's hash to state ids; the lists themselves are stored in states.
  std::unordered_multimap<size_t, uint32_t> cache_;
  size_t stored_insts_ = 0;  // hash of the list → states with it
};

}  // namespace

std::expected<std::shared_ptr<const Regex>, RegexError> Regex::with_size_limit(size_t size_limit,
                                                                               std::string_view pattern) {
  auto hir = regex_syntax::parse(pattern);
  if (!hir) return std::unexpected(RegexError{RegexError::Kind::ParseFailed, hir.error(), 0});
  Compiler c(size_limit);
  if (!c.compile(*hir)) return std::unexpected(*c.error);
  // Placed last, so a path that falls off the end of the compiled pattern lands on it. It is added
  // after the limit check and does not count towards the size.
  c.prog.push_back({Inst::Kind::Match, 0, 0});
  DfaBuilder d(c.prog);
  if (auto err = d.build()) return std::unexpected(*err);
  auto re = std::make_shared<Regex>();
  re->pattern_ = std::string(pattern);
  // The move has to wait until build() is done, because d refers to c.prog.
  re->program_ = std::move(c.prog);
  re->states_ = std::move(d.states);
  return std::shared_ptr<const Regex>(std::move(re));
}

// kNone has no way back to a live state, so the loop can stop there. Empty input is decided by the
// start state alone.
bool Regex::matches(std::string_view bytes) const {
  State s = start();
  for (unsigned char b : bytes) {
    s = accept(s, b);
    if (s == kNone) return false;
  }
  return is_match(s);
}

// A star marks a matching state. Transitions to kNone are left out, so a byte not listed for a
// state is rejected there.
std::string Regex::debug_string() const {
  std::string out = "Regex(" + utf8::debug_quote(pattern_) + ")\n";
  for (size_t i = 0; i < program_.size(); ++i) {
    const Inst& in = program_[i];
    switch (in.kind) {
      case Inst::Kind::Match:
        out += fmt::format("{:03} Match\n", i);
        break;
      case Inst::Kind::Jump:
        out += fmt::format("{:03} JUMP {}\n", i, in.a);
        break;
      case Inst::Kind::Split:
        out += fmt::format("{:03} SPLIT {}, {}\n", i, in.a, in.b);
        break;
      case Inst::Kind::Range:
        out += fmt::format("{:03} RANGE {:X}-{:X}\n", i, in.a, in.b);
        break;
    }
  }
  out += "------------\n";
  for (size_t i = 0; i < states_.size(); ++i) {
    const DfaState& st = states_[i];
    out += fmt::format("{:03}{}[{}]\n", i, st.is_match ? "* " : "  ", fmt::join(st.insts, ", "));
    for (size_t b = 0; b < 256; ++b)
      if (st.next[b] != kNone) out += fmt::format("{:03}   {:X} => {}\n", i, b, st.next[b]);
  }
  return out;
}

}  // namespace skarnel::fst
