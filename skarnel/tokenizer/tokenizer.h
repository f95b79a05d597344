// tokenizer: tokens, pre-tokenized text, the built-in tokenizers and filters, and the registry of
// analyzers by name.
//
// Owns `Token`/`TokenStream` (token.h), `PreTokenizedString` (tokenized_string.h), the tokenizers
// below and `TokenizerManager` (tokenizer_manager.h). May use skarnel/common and ICU (Unicode
// properties, per-character lower-case mapping); nothing of the schema.
//
// A tokenizer owns one `Token` and reuses it (and its text storage) for every token of every
// stream; starting a stream resets it. So one tokenizer serves one stream at a time: a stream
// borrows the tokenizer and the text and must not outlive either. Tokenizers are
// thread-compatible; give each thread its own clone (`box_clone`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/tokenizer/token.h"

namespace skarnel::tokenizer {

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // REQUIRES: `text` and this tokenizer outlive the stream; no other stream of it is in use.
  virtual std::unique_ptr<TokenStream> token_stream(std::string_view text) = 0;
  // An independent tokenizer with the same configuration and its own token.
  virtual std::unique_ptr<Tokenizer> box_clone() const = 0;
};

// A filter over the stream of the stage before it; it keeps its parameters and working storage.
class TokenFilter {
 public:
  virtual ~TokenFilter() = default;
  // REQUIRES: this filter outlives the returned stream.
  virtual std::unique_ptr<TokenStream> wrap(std::unique_ptr<TokenStream> inner) = 0;
  virtual std::unique_ptr<TokenFilter> box_clone() const = 0;
};

// The whole text as one token (an empty text gives one empty token).
class RawTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<TokenStream> token_stream(std::string_view text) override;
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<RawTokenizer>(); }

 private:
  Token token_;
};

// Runs of alphanumeric characters (Alphabetic property, or general category Nd, Nl, No).
class SimpleTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<TokenStream> token_stream(std::string_view text) override;
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<SimpleTokenizer>(); }

 private:
  Token token_;
};

// Runs of characters other than the five ASCII blanks tab, LF, FF, CR and space.
class WhitespaceTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<TokenStream> token_stream(std::string_view text) override;
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<WhitespaceTokenizer>(); }

 private:
  Token token_;
};

// Over a facet's encoded path (segments joined by 0x00): the root (empty text), then every prefix
// that ends at a segment boundary; all at position 0.
class FacetTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<TokenStream> token_stream(std::string_view text) override;
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<FacetTokenizer>(); }

 private:
  Token token_;
};

// Passes tokens whose text is shorter than `limit` bytes; positions are not renumbered.
class TokenLengthFilter final : public TokenFilter {
 public:
  explicit TokenLengthFilter(uint64_t limit) : limit_(limit) {}
  std::unique_ptr<TokenStream> wrap(std::unique_ptr<TokenStream> inner) override;
  std::unique_ptr<TokenFilter> box_clone() const override {
    return std::make_unique<TokenLengthFilter>(limit_);
  }

 private:
  uint64_t limit_;
};

// Lower-cases each token character by character with the Unicode lower-case mapping, without
// context rules (capital sigma is always U+03C3). Offsets keep pointing at the source.
class LowerCaser final : public TokenFilter {
 public:
  std::unique_ptr<TokenStream> wrap(std::unique_ptr<TokenStream> inner) override;
  std::unique_ptr<TokenFilter> box_clone() const override { return std::make_unique<LowerCaser>(); }

 private:
  std::string buffer_;  // exchanged with the token's text, so no token copies its text
};

// A base tokenizer followed by filters, as one tokenizer.
class FilteredTokenizer final : public Tokenizer {
 public:
  FilteredTokenizer(std::unique_ptr<Tokenizer> base, std::vector<std::unique_ptr<TokenFilter>> filters)
      : base_(std::move(base)), filters_(std::move(filters)) {}
  std::unique_ptr<TokenStream> token_stream(std::string_view text) override;
  std::unique_ptr<Tokenizer> box_clone() const override;

 private:
  std::unique_ptr<Tokenizer> base_;
  std::vector<std::unique_ptr<TokenFilter>> filters_;
};

// One owned tokenizer; copying clones it.
class TextAnalyzer {
 public:
  explicit TextAnalyzer(std::unique_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
  TextAnalyzer(const TextAnalyzer& other) : tokenizer_(other.tokenizer_->box_clone()) {}
  TextAnalyzer& operator=(const TextAnalyzer& other) {
    if (this != &other) tokenizer_ = other.tokenizer_->box_clone();
    return *this;
  }
  TextAnalyzer(TextAnalyzer&&) = default;
  TextAnalyzer& operator=(TextAnalyzer&&) = default;

  // REQUIRES: `text` and this analyzer outlive the stream.
  std::unique_ptr<TokenStream> token_stream(std::string_view text) { return tokenizer_->token_stream(text); }

 private:
  std::unique_ptr<Tokenizer> tokenizer_;
};

inline constexpr uint64_t kDefaultTokenLengthLimit = 40;

// The "default" analyzer: simple tokenizer, tokens shorter than 40 bytes, lower-cased.
TextAnalyzer default_text_analyzer();

}  // namespace skarnel::tokenizer
