// Parser of the regular-expression syntax into the syntax tree. Recursive over groups and classes
// only, both bounded by the nesting limit, so hostile patterns cannot exhaust the stack.
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "skarnel/common/hex.h"
#include "skarnel/common/utf8.h"
#include "skarnel/fst/regex_syntax.h"

namespace skarnel::fst::regex_syntax {
namespace {

constexpr uint32_t kMaxScalar = 0x10FFFF;

// Establishes the form the other set functions rely on: sorted ranges with a gap between
// neighbours. Inclusive ranges that overlap or merely touch are joined, so a-c and d-f become a-f.
Ranges normalize(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (auto [lo, hi] : r) {
    if (!out.empty() && lo <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, hi);
    } else {
      out.push_back({lo, hi});
    }
  }
  return out;
}

// Walks the gaps between ranges, so r must be sorted and disjoint. For 61-7A with max FF the
// result is 0-60 and 7B-FF. An empty r gives the full range, and a range ending at max leaves no
// tail.
Ranges complement(const Ranges& r, uint32_t max) {
  Ranges out;
  uint32_t next = 0;
  for (auto [lo, hi] : r) {
    if (lo > next) out.push_back({next, lo - 1});
    next = hi + 1;
  }
  if (next <= max) out.push_back({next, max});
  return out;
}

// Surrogates are not scalar values and have no UTF-8 form. A range across them is split, so
// 0-10FFFF becomes 0-D7FF and E000-10FFFF; a range wholly inside them vanishes, which can leave
// the set empty.
Ranges without_surrogates(const Ranges& r) {
  Ranges out;
  for (auto [lo, hi] : r) {
    if (hi < 0xD800 || lo > 0xDFFF) {
      out.push_back({lo, hi});
      continue;
    }
    if (lo < 0xD800) out.push_back({lo, 0xD7FF});
    if (hi > 0xDFFF) out.push_back({0xE000, hi});
  }
  return out;
}

// Appending b breaks the order, hence the normalizing step.
Ranges unite(const Ranges& a, const Ranges& b) {
  Ranges r = a;
  r.insert(r.end(), b.begin(), b.end());
  return normalize(std::move(r));
}

// Merges two sorted lists in one pass. The range that ends first cannot meet anything further on,
// so its side advances. a-m with c-d and k-z gives c-d and k-m.
Ranges intersect(const Ranges& a, const Ranges& b) {
  Ranges out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const uint32_t lo = std::max(a[i].first, b[j].first);
    const uint32_t hi = std::min(a[i].second, b[j].second);
    if (lo <= hi) out.push_back({lo, hi});
    (a[i].second < b[j].second) ? ++i : ++j;
  }
  return out;
}

Ranges subtract(const Ranges& a, const Ranges& b) { return intersect(a, complement(b, kMaxScalar)); }

// ICU keeps its ranges sorted and disjoint, so only the surrogates need removing.
Ranges from_icu(const icu::UnicodeSet& set) {
  Ranges r;
  for (int32_t i = 0; i < set.getRangeCount(); ++i)
    r.push_back({uint32_t(set.getRangeStart(i)), uint32_t(set.getRangeEnd(i))});
  return without_surrogates(r);
}

// None means that ICU rejected the pattern, for instance over an unknown property name;
// unicode_class turns that into a parse error.
std::optional<Ranges> icu_set(const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
  if (U_FAILURE(status)) return std::nullopt;
  return from_icu(set);
}

// Simple case folding closure of a set (the multi-character foldings ICU adds are dropped).
Ranges case_fold(const Ranges& r) {
  // Going through a UnicodeSet also restores order and joins what the folding adds. Closing over
  // ß, for example, adds the string "ss", which a set of single characters cannot hold.
  icu::UnicodeSet set;
  for (auto [lo, hi] : r) set.add(UChar32(lo), UChar32(hi));
  set.closeOver(USET_CASE_INSENSITIVE);
  set.removeAllStrings();
  return from_icu(set);
}

// Adds the other case for the part of each range that lies within a-z or A-Z; the remaining
// characters stay as they are. For X-c, the piece a-c adds A-C and X-Z adds x-z. The loop reads r,
// not the growing out. A negative shift works through unsigned wrap-around.
Ranges ascii_case_fold(const Ranges& r) {
  Ranges out = r;
  for (auto [lo, hi] : r) {
    const auto add_shifted = [&](uint32_t a, uint32_t z, int32_t shift) {
      const uint32_t l = std::max(lo, a), h = std::min(hi, z);
      if (l <= h) out.push_back({l + shift, h + shift});
    };
    add_shifted('a', 'z', 'A' - 'a');
    add_shifted('A', 'Z', 'a' - 'A');
  }
  return normalize(std::move(out));
}

// Expects the lower-case letter; anything but d and s selects the word set. The sets are built
// through ICU on first use and then shared by all parsers.
const Ranges& unicode_perl(char c) {
  static const Ranges kDigit = *icu_set("[\\p{Nd}]");
  static const Ranges kSpace = *icu_set("[\\p{White_Space}]");
  static const Ranges kWord = *icu_set("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]");
  return c == 'd' ? kDigit : c == 's' ? kSpace : kWord;
}

const Ranges& ascii_perl(char c) {
  static const Ranges kDigit = {{'0', '9'}};
  static const Ranges kSpace = {{'\t', '\r'}, {' ', ' '}};
  static const Ranges kWord = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  return c == 'd' ? kDigit : c == 's' ? kSpace : kWord;
}

// The tables are written in sorted order because callers use them without normalizing. None means
// an unknown name.
std::optional<Ranges> posix_class(std::string_view name) {
  static const std::vector<std::pair<std::string_view, Ranges>> kClasses = {
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0, 0x7F}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0, 0x1F}, {0x7F, 0x7F}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  };
  for (const auto& [n, r] : kClasses)
    if (n == name) return r;
  return std::nullopt;
}

void append_utf8(std::string& out, uint32_t c) {
  uint8_t buf[4];
  out.append(reinterpret_cast<const char*>(buf), utf8::encode(c, buf));
}

// Switches in force at the cursor. Unicode mode is on unless a pattern turns it off. Being a plain
// value, the whole set can be saved and restored around a group.
struct Flags {
  bool i = false, m = false, s = false, U = false, u = true, x = false, R = false;
};

// Error inside the parser. offset counts bytes of the pattern, not code points.
struct Fail {
  size_t offset;
  std::string what;
};

// One escape: a character, a set of characters, or a look-around.
struct Escape {
  enum class Kind { Char, Set, Look } kind = Kind::Char;
  uint32_t c = 0;
  bool byte = false;  // \xNN above 0x7F with Unicode off: a raw byte
  Ranges set;
};

// Recursive descent over code points. run() first decodes the whole pattern into cps_, with
// offsets_ leading back to byte positions; the parse methods then share the cursor pos_ and the
// current flags_. A method that fails returns a Fail, which callers pass up to run() to be
// formatted. pos_, flags_ and names_ are not reset, so one Parser serves one pattern.
class Parser {
 public:
  explicit Parser(std::string_view pattern) : text_(pattern) {}

  std::expected<Hir, std::string> run() {
    if (!decode()) return std::unexpected(std::string("regex parse error: pattern is not valid UTF-8"));
    auto h = parse_alternation(0);
    // parse_alternation stops at the end or at a ')' it leaves in place. At the top level no group
    // is open, so a leftover can only be a stray ')'.
    if (h && !eof()) h = fail("unopened group");
    if (!h) {
      return std::unexpected(
          fmt::format("regex parse error at offset {}: {}", h.error().offset, h.error().what));
    }
    return std::move(*h);
  }

 private:
  using R = std::expected<Hir, Fail>;

  bool decode() {
    const auto* s = reinterpret_cast<const uint8_t*>(text_.data());
    size_t i = 0;
    while (i < text_.size()) {
      uint32_t cp;
      // The offset is noted before next_scalar moves i past the character.
      offsets_.push_back(i);
      if (!utf8::next_scalar(s, text_.size(), i, cp)) return false;
      cps_.push_back(cp);
    }
    // One entry more than cps_, so that an error at the end of the pattern has an offset too.
    offsets_.push_back(text_.size());
    return true;
  }

  bool eof() const { return pos_ >= cps_.size(); }
  // The cursor must not be at the end; callers test eof() or at() first.
  uint32_t cur() const { return cps_[pos_]; }
  bool at(uint32_t c) const { return !eof() && cps_[pos_] == c; }
  bool at2(uint32_t a, uint32_t b) const {
    return pos_ + 1 < cps_.size() && cps_[pos_] == a && cps_[pos_ + 1] == b;
  }
  bool eat(uint32_t c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }
  std::unexpected<Fail> fail(std::string what) const {
    return std::unexpected(Fail{offsets_[std::min(pos_, cps_.size())], std::move(what)});
  }

  // Acts only under the x flag and drops white space and comments from '#' to the end of the line.
  // The newline itself goes in the next round, as white space. Classes call this too, so blanks in
  // them are dropped as well.
  void skip_space() {
    if (!flags_.x) return;
    while (!eof()) {
      if (u_isUWhiteSpace(UChar32(cur()))) {
        ++pos_;
      } else if (cur() == '#') {
        while (!eof() && cur() != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  static Hir make(Hir::Kind k) {
    Hir h;
    h.kind = k;
    return h;
  }

  // Simplifies a sequence: empty items vanish, nested sequences are spliced in and adjacent
  // literals join, so a, b, c becomes the single literal abc. It runs after repetitions have been
  // attached, otherwise ab* would repeat both letters. A sequence of one item is returned without
  // a wrapper.
  static Hir concat(std::vector<Hir> items) {
    std::vector<Hir> out;
    for (Hir& h : items) {
      if (h.kind == Hir::Kind::Empty) continue;
      if (h.kind == Hir::Kind::Concat) {
        for (Hir& s : h.subs) out.push_back(std::move(s));
        continue;
      }
      if (h.kind == Hir::Kind::Literal && !out.empty() && out.back().kind == Hir::Kind::Literal) {
        out.back().literal += h.literal;
        continue;
      }
      out.push_back(std::move(h));
    }
    if (out.empty()) return make(Hir::Kind::Empty);
    if (out.size() == 1) return std::move(out[0]);
    Hir h = make(Hir::Kind::Concat);
    h.subs = std::move(out);
    return h;
  }

  // A set of scalar values as a node: a byte class when Unicode is off.
  std::expected<Hir, Fail> class_node(Ranges r) const {
    if (!flags_.u) {
      // A lone byte above 0x7F is not valid UTF-8. (?-u:[^a]) fails here, as its negation reaches
      // up to FF.
      if (!r.empty() && r.back().second > 0x7F) return fail("pattern can match invalid UTF-8");
      Hir h = make(Hir::Kind::ClassBytes);
      h.ranges = std::move(r);
      return h;
    }
    Hir h = make(Hir::Kind::Class);
    h.ranges = std::move(r);
    return h;
  }

  // Must run before negation. Under the i flag, [^a] has to exclude A as well; folding after
  // negation would bring a back through A.
  Ranges fold(Ranges r) const {
    if (!flags_.i) return r;
    return flags_.u ? case_fold(r) : ascii_case_fold(r);
  }

  // The universe is all scalar values in Unicode mode and the 256 bytes otherwise, so the same set
  // has a different complement in each mode.
  Ranges negate(const Ranges& r) const {
    return flags_.u ? without_surrogates(complement(r, kMaxScalar)) : complement(r, 0xFF);
  }

  std::expected<Hir, Fail> literal_node(uint32_t c, bool byte) const {
    if (byte) return fail("pattern can match invalid UTF-8");
    // With Unicode off, only ASCII characters have case variants. A character that folding changes
    // becomes a class, such as A and a; one without variants, such as 1, remains a literal.
    if (flags_.i && (flags_.u || c < 0x80)) {
      Ranges r = fold({{c, c}});
      if (r.size() != 1 || r[0] != std::pair(c, c)) return class_node(std::move(r));
    }
    Hir h = make(Hir::Kind::Literal);
    append_utf8(h.literal, c);
    return h;
  }

  // Collects atoms into items and closes a branch at each '|'. It returns at ')' or at the end
  // without consuming either and leaves the caller to judge: parse_group needs the ')', run() the
  // end. A branch may be empty, so a| matches a or nothing.
  R parse_alternation(uint32_t depth) {
    std::vector<Hir> branches;
    std::vector<Hir> items;
    for (;;) {
      skip_space();
      if (eof() || at(')')) break;
      if (eat('|')) {
        branches.push_back(concat(std::move(items)));
        items.clear();
        continue;
      }
      std::optional<Hir> atom;
      const uint32_t c = cur();
      if (c == '(') {
        auto g = parse_group(depth);
        if (!g) return std::unexpected(g.error());
        // parse_group has already changed flags_. The change lasts to the end of the enclosing
        // group and carries across '|': in a(?i)b|c both b and c ignore case.
        if (!*g) continue;  // a flag group: nothing to repeat
        atom = std::move(**g);
      } else if (c == '[') {
        ++pos_;
        auto r = parse_class(depth + 1);
        if (!r) return std::unexpected(r.error());
        auto h = class_node(std::move(*r));
        if (!h) return h;
        atom = std::move(*h);
      } else if (c == '.') {
        ++pos_;
        if (!flags_.u) return fail("pattern can match invalid UTF-8");
        Ranges all = {{0, kMaxScalar}};
        // Without the s flag the dot leaves out the newline, and with R the carriage return too.
        // The default is therefore 0-9, B-D7FF and E000-10FFFF.
        if (!flags_.s)
          all = subtract(all, flags_.R ? Ranges{{'\n', '\n'}, {'\r', '\r'}} : Ranges{{'\n', '\n'}});
        auto h = class_node(without_surrogates(all));
        if (!h) return h;
        atom = std::move(*h);
      } else if (c == '^' || c == '$') {
        ++pos_;
        // The node keeps no record of which assertion it was, as Compiler refuses every Look.
        atom = make(Hir::Kind::Look);
      } else if (c == '*' || c == '+' || c == '?') {
        return fail("repetition operator missing expression");
      } else if (c == '{' && pos_ + 1 < cps_.size() && cps_[pos_ + 1] >= '0' && cps_[pos_ + 1] <= '9') {
        // Where an atom is due, '{' is taken as an operator only if a digit follows. Otherwise it
        // falls through to the literal case, so {a matches those two characters.
        return fail("repetition operator missing expression");
      } else if (c == '\\') {
        auto e = parse_escape(false);
        if (!e) return std::unexpected(e.error());
        if (e->kind == Escape::Kind::Look) {
          atom = make(Hir::Kind::Look);
        } else if (e->kind == Escape::Kind::Set) {
          auto h = class_node(std::move(e->set));
          if (!h) return h;
          atom = std::move(*h);
        } else {
          auto h = literal_node(e->c, e->byte);
          if (!h) return h;
          atom = std::move(*h);
        }
      } else {
        ++pos_;
        auto h = literal_node(c, false);
        if (!h) return h;
        atom = std::move(*h);
      }
      // Literals are still single characters at this point, so an operator applies to the last one
      // alone: in ab* only b repeats.
      auto rep = parse_repetitions(std::move(*atom), depth);
      if (!rep) return rep;
      items.push_back(std::move(*rep));
    }
    branches.push_back(concat(std::move(items)));
    if (branches.size() == 1) return std::move(branches[0]);
    Hir h = make(Hir::Kind::Alternation);
    h.subs = std::move(branches);
    return h;
  }

  // Returns none without an error if no digit follows, and the caller decides: it is an error
  // before the comma and means no upper bound after it.
  std::expected<std::optional<uint32_t>, Fail> parse_decimal() {
    skip_space();
    if (eof() || cur() < '0' || cur() > '9') return std::optional<uint32_t>();
    uint64_t v = 0;
    while (!eof() && cur() >= '0' && cur() <= '9') {
      v = v * 10 + (cur() - '0');
      // Checked after each digit, so v never comes near the 64-bit range and the narrowing below
      // is exact.
      if (v > UINT32_MAX) return fail("repetition count is too large");
      ++pos_;
    }
    skip_space();
    return std::optional<uint32_t>(uint32_t(v));
  }

  // Wraps the atom once for each operator that follows, so a+* is a star over a plus. Returns the
  // atom unchanged if there is none.
  R parse_repetitions(Hir atom, uint32_t depth) {
    uint32_t stacked = 0;
    for (;;) {
      skip_space();
      if (eof()) break;
      uint32_t min = 0;
      std::optional<uint32_t> max;
      const uint32_t c = cur();
      if (c == '*') {
        ++pos_;
      } else if (c == '+') {
        ++pos_;
        min = 1;
      } else if (c == '?') {
        ++pos_;
        max = 1;
      } else if (c == '{') {
        const size_t start = pos_;
        ++pos_;
        auto lo = parse_decimal();
        if (!lo) return std::unexpected(lo.error());
        if (!*lo) {
          // Moves back to the brace, so that the error points at it.
          pos_ = start;
          return fail("repetition quantifier expects a valid decimal");
        }
        min = **lo;
        // {2} means exactly two. A comma replaces max with what follows it: {2,5} gives 5 and {2,}
        // gives none, which stands for unbounded.
        max = min;
        if (eat(',')) {
          auto hi = parse_decimal();
          if (!hi) return std::unexpected(hi.error());
          max = *hi;
        }
        if (!eat('}')) return fail("unclosed counted repetition");
        if (max && *max < min) return fail("invalid repetition count range, the start must be <= the end");
      } else {
        break;
      }
      // A trailing '?' makes the operator lazy, and the U flag reverses the meaning of both forms.
      bool greedy = !eat('?');
      if (flags_.U) greedy = !greedy;
      // Each stacked operator adds a level to the tree just as a group does, so it counts towards
      // the nesting limit together with the depth.
      if (depth + ++stacked > kNestLimit)
        return fail(fmt::format("exceed the maximum number of nested parentheses/brackets ({})", kNestLimit));
      Hir h = make(Hir::Kind::Repetition);
      h.min = min;
      h.max = max;
      h.greedy = greedy;
      h.subs.push_back(std::move(atom));
      atom = std::move(h);
    }
    return atom;
  }

  // Parses "(...)". Returns none for a group of flags alone, which changes the enclosing group.
  std::expected<std::optional<Hir>, Fail> parse_group(uint32_t depth) {
    const size_t open = pos_;
    ++pos_;
    if (depth + 1 > kNestLimit)
      return fail(fmt::format("exceed the maximum number of nested parentheses/brackets ({})", kNestLimit));
    bool capture = true;
    Flags inner = flags_;
    if (eat('?')) {
      capture = false;
      // (?P<n>...) and (?<n>...) both name a group. (?<= and (?<! begin the same way and are left
      // to the look-around error.
      if (at('P') || (at('<') && !at2('<', '=') && !at2('<', '!'))) {
        if (eat('P') && at('=')) return fail("backreferences are not supported");
        if (!eat('<')) return fail("invalid capture group name");
        std::string name;
        while (!eof() && cur() != '>') {
          const uint32_t c = cur();
          // Accepted characters are all ASCII, so the conversion to char loses nothing. Digits,
          // dots and brackets may not come first.
          const bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (!name.empty() && ((c >= '0' && c <= '9') || c == '.' || c == '[' || c == ']'));
          if (!ok) return fail("invalid capture group character");
          name += char(c);
          ++pos_;
        }
        if (!eat('>')) return fail("unclosed capture group name");
        if (name.empty()) return fail("empty capture group name");
        // names_ spans the whole pattern, so a name cannot be reused in another group or branch.
        if (!names_.insert(name).second) return fail("duplicate capture group name");
        capture = true;
      } else if (at('=') || at('!') || at2('<', '=') || at2('<', '!')) {
        return fail("look-around, including look-ahead and look-behind, is not supported");
      } else {
        bool negate = false, any = false, after_negation = false;
        // A flag may appear once in the group, on either side of the '-', so (?i-i) is a
        // duplicate.
        std::set<uint32_t> seen;
        for (;;) {
          if (eof()) return fail("unclosed group");
          const uint32_t c = cur();
          if (c == ':' || c == ')') break;
          ++pos_;
          if (c == '-') {
            if (negate) return fail("repeated negation");
            negate = true;
            after_negation = true;
            continue;
          }
          bool* flag = c == 'i'   ? &inner.i
                       : c == 'm' ? &inner.m
                       : c == 's' ? &inner.s
                       : c == 'U' ? &inner.U
                       : c == 'u' ? &inner.u
                       : c == 'x' ? &inner.x
                       : c == 'R' ? &inner.R
                                  : nullptr;
          if (!flag) return fail("unrecognized flag");
          if (!seen.insert(c).second) return fail("duplicate flag");
          *flag = !negate;
          any = true;
          after_negation = false;
        }
        if (after_negation) return fail("flag negation operator must be followed by a flag");
        // (?) is refused, while (?:...) without flags is an ordinary non-capturing group.
        if (!any && !negate && at(')')) return fail("empty flag group");
        if (eat(')')) {
          // Set for good rather than saved and restored, so the flags apply to what follows in the
          // enclosing group.
          flags_ = inner;
          return std::optional<Hir>();
        }
        ++pos_;  // ':'
      }
    }
    // The group's flags, and any that its body changes through (?i) and the like, end with the
    // group. They are restored before the result is examined, so a failure restores them too.
    const Flags saved = flags_;
    flags_ = inner;
    auto body = parse_alternation(depth + 1);
    flags_ = saved;
    if (!body) return std::unexpected(body.error());
    if (!eat(')')) {
      // Points the error at the opening parenthesis instead of the end of the pattern.
      pos_ = open;
      return fail("unclosed group");
    }
    if (!capture) return std::optional<Hir>(std::move(*body));
    Hir h = make(Hir::Kind::Capture);
    h.subs.push_back(std::move(*body));
    return std::optional<Hir>(std::move(h));
  }

  // Reads either exactly `digits` characters or a braced form of one to eight, for which `digits`
  // is ignored. Whether the value is a valid character is left to parse_escape.
  std::expected<uint32_t, Fail> parse_hex(size_t digits) {
    std::string hex;
    if (eat('{')) {
      while (!eof() && cur() != '}') {
        // Non-ASCII characters become '?', because cutting one down to a byte could produce a
        // digit: U+0130 would turn into '0'.
        hex += char(cur() < 0x80 ? cur() : '?');
        ++pos_;
      }
      if (!eat('}')) return fail("unclosed hexadecimal literal");
      // Eight digits fill 32 bits, so v cannot overflow.
      if (hex.empty() || hex.size() > 8) return fail("invalid hexadecimal literal");
    } else {
      for (size_t k = 0; k < digits; ++k) {
        if (eof()) return fail("incomplete hexadecimal literal");
        hex += char(cur() < 0x80 ? cur() : '?');
        ++pos_;
      }
    }
    uint32_t v = 0;
    for (char h : hex) {
      const int d = hex_digit_value(h);
      if (d < 0) return fail("invalid hexadecimal digit");
      v = v * 16 + uint32_t(d);
    }
    return v;
  }

  std::expected<Ranges, Fail> unicode_class(bool negated) {
    std::string name;
    if (eat('{')) {
      while (!eof() && cur() != '}') {
        const uint32_t c = cur();
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        c == '_' || c == ' ' || c == '-' || c == '=' || c == '.' || c == '!' || c == '^' ||
                        c == ':';
        // The name is pasted into an ICU set pattern below, so brackets, braces, backslashes and
        // '&' must not get through, where they would change its structure.
        if (!ok) return fail("Unicode property not found");
        name += char(c);
        ++pos_;
      }
      if (!eat('}')) return fail("unclosed Unicode class literal");
    } else {
      if (eof()) return fail("incomplete escape sequence");
      if (cur() >= 0x80) return fail("Unicode property not found");
      name = char(cur());
      ++pos_;
    }
    if (!name.empty() && name[0] == '^') {
      // Negations cancel in pairs: \P{^L} is the same set as \p{L}. The "!=" form below flips the
      // result once more.
      negated = !negated;
      name.erase(0, 1);
    }
    std::string property = name;
    if (auto ne = name.find("!="); ne != std::string::npos) {
      negated = !negated;
      property = name.substr(0, ne) + "=" + name.substr(ne + 2);
    } else if (auto colon = name.find(':'); colon != std::string::npos) {
      property[colon] = '=';
    }
    // One leading '^' and one operator have been taken out by now, so whatever is left of these
    // characters makes the name malformed.
    if (property.find_first_of("!^:") != std::string::npos || property.empty())
      return fail("Unicode property not found");
    auto r = icu_set("[\\p{" + property + "}]");
    if (!r) return fail("Unicode property not found");
    // Folded before negation, so that under the i flag \P{Lu} excludes lower-case partners such as
    // a as well.
    Ranges set = fold(std::move(*r));
    return negated ? negate(set) : set;
  }

  // After a backslash; `in_class` refuses look-arounds.
  std::expected<Escape, Fail> parse_escape(bool in_class) {
    // The cursor is on the backslash. It ends up past the whole escape, including any braces.
    ++pos_;
    if (eof()) return fail("incomplete escape sequence");
    const uint32_t c = cur();
    ++pos_;
    Escape e;
    auto ch = [&](uint32_t v) {
      e.c = v;
      return e;
    };
    switch (c) {
      case 'n':
        return ch('\n');
      case 't':
        return ch('\t');
      case 'r':
        return ch('\r');
      case 'f':
        return ch('\f');
      case 'v':
        return ch('\v');
      case 'a':
        return ch('\a');
      case 'x':
      case 'u':
      case 'U': {
        auto v = parse_hex(c == 'x' ? 2 : c == 'u' ? 4 : 8);
        if (!v) return std::unexpected(v.error());
        // Surrogates and values above 10FFFF cannot be encoded as UTF-8 and are refused in every
        // mode.
        if (*v > kMaxScalar || (*v >= 0xD800 && *v <= 0xDFFF)) return fail("invalid Unicode scalar value");
        e.byte = c == 'x' && !flags_.u && *v > 0x7F;
        return ch(*v);
      }
      case 'd':
      case 's':
      case 'w':
      case 'D':
      case 'S':
      case 'W': {
        const char lower = char(c | 0x20);
        Ranges r = flags_.u ? unicode_perl(lower) : ascii_perl(lower);
        r = fold(std::move(r));
        e.kind = Escape::Kind::Set;
        // An upper-case letter is the negation of its lower-case set, taken after folding.
        e.set = c == uint32_t(lower) ? std::move(r) : negate(r);
        return e;
      }
      case 'p':
      case 'P': {
        if (!flags_.u) return fail("Unicode not allowed here");
        auto r = unicode_class(c == 'P');
        if (!r) return std::unexpected(r.error());
        e.kind = Escape::Kind::Set;
        e.set = std::move(*r);
        return e;
      }
      case 'A':
      case 'z':
      case 'b':
      case 'B':
      case '<':
      case '>':
        if (in_class) return fail("unrecognized escape sequence");
        // \b{start} and similar forms: the braces are skipped without looking at the name, as any
        // assertion leads to the same node.
        if (c == 'b' && at('{')) {
          while (!eof() && cur() != '}') ++pos_;
          if (!eat('}')) return fail("unclosed word boundary");
        }
        e.kind = Escape::Kind::Look;
        return e;
      default:
        break;
    }
    if (c >= '0' && c <= '9') return fail("backreferences are not supported");
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Any other ASCII character that is not a letter or digit stands for itself. Unknown letters
    // are errors rather than literals.
    if (c < 0x80 && !alnum) return ch(c);
    return fail("unrecognized escape sequence");
  }

  // One class item that is a single character (for range ends).
  std::expected<std::optional<uint32_t>, Fail> class_char() {
    if (eof()) return fail("unclosed character class");
    if (at('\\')) {
      const size_t start = pos_;
      auto e = parse_escape(true);
      if (!e) return std::unexpected(e.error());
      if (e->kind != Escape::Kind::Char) {
        // A set such as \d cannot be the end of a range. Moving back lets the caller's error point
        // at the escape.
        pos_ = start;
        return std::optional<uint32_t>();
      }
      if (e->byte) return fail("pattern can match invalid UTF-8");
      return std::optional<uint32_t>(e->c);
    }
    const uint32_t c = cur();
    ++pos_;
    return std::optional<uint32_t>(c);
  }

  // Only the doubled characters are operators. A single '&' or '~' is an ordinary member, and a
  // single '-' may form a range.
  bool at_set_op() const { return at2('&', '&') || at2('-', '-') || at2('~', '~'); }

  // Gathers items up to the closing ']' or a set operator and leaves that for parse_class to
  // consume. outer_start is true for the first operand only, where a leading ']' is a member: []a]
  // holds ']' and a. After an operator ']' closes at once, so [a&&] intersects with nothing and is
  // empty.
  std::expected<Ranges, Fail> parse_class_union(uint32_t depth, bool outer_start) {
    Ranges r;
    bool first = outer_start;
    for (;;) {
      skip_space();
      if (eof()) return fail("unclosed character class");
      if (at(']') && !first) break;
      // At the very start a doubled character is not an operator, as there is no left operand yet;
      // [&&a] holds '&' and a.
      if (!first && at_set_op()) break;
      if (at('[')) {
        const size_t start = pos_;
        if (at2('[', ':')) {
          pos_ += 2;
          const bool neg = eat('^');
          std::string name;
          while (!eof() && cur() >= 'a' && cur() <= 'z') name += char(cps_[pos_++]);
          if (at2(':', ']')) {
            pos_ += 2;
            auto p = posix_class(name);
            if (!p) return fail("invalid ASCII character class");
            Ranges set = fold(std::move(*p));
            r = unite(r, neg ? negate(set) : set);
            first = false;
            continue;
          }
          // No ":]" follows the name, so this is a nested class that merely starts with a colon:
          // [[:a]] holds ':' and a.
          pos_ = start;
        }
        ++pos_;
        auto nested = parse_class(depth + 1);
        if (!nested) return nested;
        r = unite(r, *nested);
        first = false;
        continue;
      }
      if (at('\\')) {
        const size_t start = pos_;
        auto e = parse_escape(true);
        if (!e) return std::unexpected(e.error());
        if (e->kind == Escape::Kind::Set) {
          r = unite(r, e->set);
          first = false;
          continue;
        }
        // A single character may begin a range, so the cursor goes back and class_char reads the
        // escape again.
        pos_ = start;
      }
      auto lo = class_char();
      if (!lo) return std::unexpected(lo.error());
      uint32_t hi = **lo;
      skip_space();
      // A '-' right before ']' is a plain member, as in [a-], and "--" is the difference operator.
      if (at('-') && !at2('-', ']') && !at2('-', '-') && pos_ + 1 < cps_.size()) {
        ++pos_;
        skip_space();
        auto h = class_char();
        if (!h) return std::unexpected(h.error());
        if (!*h) return fail("invalid range boundary, must be a literal");
        hi = **h;
        if (hi < **lo) return fail("invalid character class range, the start must be <= the end");
      }
      if (!flags_.u && hi > 0x7F) return fail("pattern can match invalid UTF-8");
      // Both ends are valid characters, but the range between them may cross the surrogates.
      // Folding is done item by item, so the set operations and the final negation work on folded
      // sets.
      r = unite(r, fold(without_surrogates({{**lo, hi}})));
      first = false;
    }
    return r;
  }

  // After '['; returns the set (negation and set operations applied).
  std::expected<Ranges, Fail> parse_class(uint32_t depth) {
    if (depth > kNestLimit)
      return fail(fmt::format("exceed the maximum number of nested parentheses/brackets ({})", kNestLimit));
    // Applied last, to the result of all the operators: [^a-z&&b] is everything but b.
    const bool negated = eat('^');
    auto acc = parse_class_union(depth, true);
    if (!acc) return acc;
    // Operators have equal rank and apply from left to right, each to everything gathered so far.
    // [a-z&&b-e--c] first gives b-e, then b and d-e. '~' keeps what is in exactly one of the two
    // operands.
    for (;;) {
      skip_space();
      char op = 0;
      if (at2('&', '&'))
        op = '&';
      else if (at2('-', '-'))
        op = '-';
      else if (at2('~', '~'))
        op = '~';
      if (!op) break;
      pos_ += 2;
      auto rhs = parse_class_union(depth, false);
      if (!rhs) return rhs;
      if (op == '&')
        *acc = intersect(*acc, *rhs);
      else if (op == '-')
        *acc = subtract(*acc, *rhs);
      else
        *acc = subtract(unite(*acc, *rhs), intersect(*acc, *rhs));
    }
    if (!eat(']')) return fail("unclosed character class");
    return negated ? negate(*acc) : std::move(*acc);
  }

  std::string_view text_;
  std::vector<uint32_t> cps_;
  std::vector<size_t> offsets_;
  size_t pos_ = 0;
  Flags flags_;
  std::set<std::string> names_;
};

}  // namespace

// Each call has its own Parser, so calls share nothing but the constant tables of character
// classes.
std::expected<Hir, std::string> parse(std::string_view pattern) { return Parser(pattern).run(); }

}  // namespace skarnel::fst::regex_syntax
