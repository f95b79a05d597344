// The regular-expression syntax (private to the module): a parser from pattern text into a
// syntax tree, and the split of code-point ranges into UTF-8 byte-range sequences.
//
// Syntax: literals and escapes (\n \t \r \f \v \a, \x7F, \x{10FFFF}, \u…, \U…, escaped
// punctuation), '.', classes [..] with ranges, negation, nesting, [:posix:] names and the set
// operations && -- ~~, Perl classes \d \s \w (Unicode unless the u flag is off), Unicode classes
// \pL \p{Greek} \p{Script=Greek} \P{..} \p{^..} (from ICU), groups ( ) (?: ) (?P<n> ) (?<n> ),
// flags i m s U u x R, repetition * + ? {n} {n,} {n,m} with lazy forms, alternation, anchors and
// word boundaries (parsed as look-arounds). Nesting of groups, classes and repetitions is limited
// to 250.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skarnel::fst::regex_syntax {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;  // sorted, disjoint, inclusive

struct Hir {
  enum class Kind : uint8_t {
    Empty,
    Literal,     // `literal` holds UTF-8 bytes
    Class,       // `ranges` over Unicode scalar values (may be empty: matches nothing)
    ClassBytes,  // `ranges` over bytes
    Look,        // anchor or word boundary
    Repetition,  // min, max (none = unbounded), greedy; subs[0]
    Capture,     // subs[0]
    Concat,
    Alternation,
  };
  Kind kind = Kind::Empty;
  std::string literal;
  Ranges ranges;
  uint32_t min = 0;
  std::optional<uint32_t> max;
  bool greedy = true;
  std::vector<Hir> subs;
};

inline constexpr uint32_t kNestLimit = 250;

// Parses with the default settings; the error is the parser's message.
std::expected<Hir, std::string> parse(std::string_view pattern);

struct Utf8Sequence {
  uint8_t len = 0;
  std::pair<uint8_t, uint8_t> ranges[4];
};

// Appends the byte-range sequences that together match exactly the UTF-8 encodings of the scalar
// values in [lo, hi] (surrogates left out), in increasing order.
void utf8_sequences(uint32_t lo, uint32_t hi, std::vector<Utf8Sequence>& out);

}  // namespace skarnel::fst::regex_syntax
