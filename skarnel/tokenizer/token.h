// Token and TokenStream: the unit every tokenizer produces and the interface through which tokens
// reach the indexer.
//
// A `Token` is a plain value. A `TokenStream` is pulled one step at a time; the reference that
// `token()` gives stays valid until the next `advance()`. Streams are thread-compatible: one user.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace skarnel::tokenizer {

struct Token {
  uint64_t offset_from = 0;  // byte offset of the first byte in the source text
  uint64_t offset_to = 0;    // byte offset just past the last byte
  // Reset state is all bits set, so a stream that adds 1 (with wrap-around) before each token
  // starts at position 0.
  uint64_t position = std::numeric_limits<uint64_t>::max();
  std::string text;
  uint64_t position_length = 1;

  // Back to the reset state; the text keeps its storage for reuse.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = std::numeric_limits<uint64_t>::max();
    text.clear();
    position_length = 1;
  }

  friend bool operator==(const Token&, const Token&) = default;
};

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token: true when there is one, false at the end and on every later call.
  virtual bool advance() = 0;
  // The current token. REQUIRES: `advance()` was called; after the end the stream gives a token
  // that carries no data, never memory outside the stream.
  virtual const Token& token() const = 0;
  virtual Token& token_mut() = 0;

  // `advance()`, then the current token, or nullptr at the end.
  const Token* next() { return advance() ? &token() : nullptr; }
  // Hands every remaining token to `sink`.
  void process(const std::function<void(const Token&)>& sink) {
    while (advance()) sink(token());
  }
};

}  // namespace skarnel::tokenizer
