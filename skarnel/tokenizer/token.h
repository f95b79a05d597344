// Token and TokenStream: the unit every tokenizer produces and the interface through which tokens
// reach the indexer.
//
// A `Token` is a plain value. A `TokenStream` is pulled one step at a time; the reference that
// `token()` gives stays valid until the next `advance()`. Streams are thread-compatible: one user.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// Tokens handed over several at a time (`TokenStream::advance_many`): their texts back to back,
// and per token where its text ends, its position and position length, each taken modulo 2^32 as
// the postings take them. A text longer than `kMaxBatchedText` bytes (no index keeps one) is not
// copied: the token is listed with an empty text and its length among `long_tokens`. Reused from
// batch to batch; one user.
class TokenBatch {
 public:
  static constexpr size_t kMaxBatchedText = 65530;
  // Readable bytes past the end of the texts: a reader may load 16 bytes from any token's start.
  static constexpr size_t kSlack = 16;
  struct Entry {
    uint32_t text_end;
    uint32_t position;
    uint32_t position_length;
  };

  void clear() {
    text_size_ = 0;
    entries_.clear();
    long_tokens_.clear();
  }
  size_t size() const { return entries_.size(); }
  std::span<const Entry> entries() const { return entries_; }
  // Where token i's text starts; it ends at entries()[i].text_end.
  uint32_t text_start(size_t i) const { return i == 0 ? 0 : entries_[i - 1].text_end; }
  // The texts; valid until the batch next changes.
  const char* text() const { return buf_.data(); }
  // (entry index, text length) of the tokens whose text was too long to copy, in entry order.
  std::span<const std::pair<uint32_t, uint64_t>> long_tokens() const { return long_tokens_; }

  // Room for a text of n bytes (n + kSlack may be written) after the texts so far, for `push`;
  // valid until the batch next changes. REQUIRES: n <= kMaxBatchedText.
  char* room(size_t n) {
    if (buf_.size() < text_size_ + n + kSlack) buf_.resize(2 * (text_size_ + n + kSlack));
    return buf_.data() + text_size_;
  }
  // Adds a token whose n bytes of text were written at `room`.
  void push(size_t n, uint32_t position, uint32_t position_length) {
    text_size_ += n;
    entries_.push_back({static_cast<uint32_t>(text_size_), position, position_length});
  }
  // Adds a copy of `token`.
  void push(const Token& token) {
    const auto position = static_cast<uint32_t>(token.position);
    const auto length = static_cast<uint32_t>(token.position_length);
    if (token.text.size() > kMaxBatchedText) {
      long_tokens_.emplace_back(static_cast<uint32_t>(entries_.size()), token.text.size());
      push(0, position, length);
      return;
    }
    std::memcpy(room(token.text.size()), token.text.data(), token.text.size());
    push(token.text.size(), position, length);
  }

 private:
  std::vector<char> buf_;  // its whole length writable; the texts take the first text_size_ bytes
  size_t text_size_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::pair<uint32_t, uint64_t>> long_tokens_;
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
  // Appends the next tokens to `batch`, at most `max` of them (REQUIRES: max <= 65536, so the
  // batch's texts stay within 32-bit offsets); how many, 0 at the end. The tokens are the ones
  // `advance()` would give, one after another; afterwards `token()` is not to be read before the
  // next `advance()`.
  virtual size_t advance_many(TokenBatch& batch, size_t max) {
    size_t n = 0;
    for (; n < max && advance(); ++n) batch.push(token());
    return n;
  }
};

}  // namespace skarnel::tokenizer
