// The regular-expression automaton: a pattern compiled to a byte program and then, by subset
// construction, to a DFA over bytes that FST streams walk (FstReader::search). A term matches when
// the whole term is accepted.
//
// A Regex is immutable after construction and shared between threads without locking.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/fst/fst.h"

namespace skarnel::fst {

// The limit under which the regular-expression query compiles its pattern (10 MiB).
inline constexpr size_t kRegexQuerySizeLimit = 10485760;
inline constexpr size_t kDfaStateLimit = 1000;
inline constexpr size_t kInstSize = 24;  // bytes an instruction counts for the size limit

struct RegexError {
  enum class Kind : uint8_t {
    ParseFailed,
    ProgramTooLarge,
    StateLimitExceeded,
    LazyRepetition,
    EmptyMatchOperator,
    ByteClass,
  };
  Kind kind = Kind::ParseFailed;
  std::string parse_message;  // ParseFailed
  uint64_t limit = 0;         // ProgramTooLarge (bytes), StateLimitExceeded (states)

  std::string message() const;
};

// The text of the regular-expression query's invalid-argument error for `e`.
std::string regex_query_error_text(const RegexError& e);

struct Inst {
  enum class Kind : uint8_t { Match, Jump, Split, Range };
  Kind kind = Kind::Match;
  uint32_t a = 0;  // Jump target, Split first, Range low byte
  uint32_t b = 0;  // Split second, Range high byte
};

struct DfaState {
  std::vector<uint32_t> insts;  // Match and Range instructions, in closure order
  std::array<uint32_t, 256> next;
  bool is_match = false;
};

class Regex final : public Automaton {
 public:
  static constexpr State kNone = UINT32_MAX;

  static std::expected<std::shared_ptr<const Regex>, RegexError> with_size_limit(size_t size_limit,
                                                                                 std::string_view pattern);

  State start() const override { return 0; }
  State accept(State s, uint8_t b) const override { return s == kNone ? kNone : states_[s].next[b]; }
  bool is_match(State s) const override { return s != kNone && states_[s].is_match; }
  bool can_match(State s) const override { return s != kNone; }

  // Whole-input match of `bytes`.
  bool matches(std::string_view bytes) const;

  const std::string& pattern() const { return pattern_; }
  const std::vector<Inst>& program() const { return program_; }
  const std::vector<DfaState>& states() const { return states_; }
  // "Regex(<quoted pattern>)", then the program, a line of hyphens and the states.
  std::string debug_string() const;

 private:
  std::string pattern_;
  std::vector<Inst> program_;
  std::vector<DfaState> states_;
};

}  // namespace skarnel::fst
