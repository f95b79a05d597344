// tokenize: the content index's word rules: the word splitter, the analyzer "tn" on it, query
// words, the matching rule and the matching lines that become hit snippets.
//
// Uses index's `fold_for_search`, the engine's tokenizer interfaces, ICU (Unicode properties)
// and the German Snowball stemmer. All offsets are byte offsets into UTF-8 text.
// Thread-safe: the free functions share nothing (each thread keeps its own stemmer);
// `TnTokenizer` is thread-compatible, like every tokenizer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fulltext/records.h"
#include "skarnel/tokenizer/tokenizer.h"
#include "skarnel/tokenizer/tokenizer_manager.h"

namespace tolvenar::tokenize {

struct TextWord {
  std::string text;  // folded, commas as full stops
  std::string stem;
  uint32_t start = 0, end = 0;  // slice of the source text
};

struct QueryWord {
  std::string stem, text;
  friend bool operator==(const QueryWord&, const QueryWord&) = default;
};

using fulltext::TextSpot;

// Tokens longer than this (in bytes of the stem) are dropped.
inline constexpr size_t kMaxStemBytes = 64;

std::vector<TextWord> words(std::string_view text);
std::vector<QueryWord> query_words(std::string_view query);
bool word_matches(const TextWord& word, std::span<const QueryWord> query);
// At most `max_spots` spots and the number of all matching lines.
std::pair<std::vector<TextSpot>, uint64_t> matching_lines(std::string_view text,
                                                          std::span<const QueryWord> query,
                                                          std::optional<uint32_t> page, bool ocr,
                                                          size_t max_spots);
std::string collapse_spaces(std::string_view text);

class TnTokenizer final : public skarnel::tokenizer::Tokenizer {
 public:
  std::unique_ptr<skarnel::tokenizer::TokenStream> token_stream(std::string_view text) override;
  std::unique_ptr<skarnel::tokenizer::Tokenizer> box_clone() const override;

 private:
  skarnel::tokenizer::Token token_;
};

class TnTokenStream final : public skarnel::tokenizer::TokenStream {
 public:
  TnTokenStream(std::vector<TextWord> words, skarnel::tokenizer::Token& token)
      : words_(std::move(words)), token_(token) {}
  bool advance() override;
  const skarnel::tokenizer::Token& token() const override { return token_; }
  skarnel::tokenizer::Token& token_mut() override { return token_; }

 private:
  std::vector<TextWord> words_;
  size_t next_ = 0;
  skarnel::tokenizer::Token& token_;
};

// Registers the analyzer "tn": a `TnTokenizer` without filters (folding happens in `words`).
void register_tn(const skarnel::tokenizer::TokenizerManager& manager);

}  // namespace tolvenar::tokenize
