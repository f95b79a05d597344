// tokenize: the content index's word rules: the word splitter, the analyzer "tn" on it, query
// words, the matching rule and the matching lines that become hit snippets.
//
// Uses index's `fold_for_search`, the engine's tokenizer interfaces, ICU (Unicode properties)
// and the German Snowball stemmer. All offsets are byte offsets into UTF-8 text.
// Thread-safe: the free functions share nothing (each thread keeps its own stemmer);
// `TnTokenizer` is thread-compatible, like every tokenizer.
#pragma once

#include <atomic>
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

// The words of a text one at a time: `next` finds a word's slice, `fill` folds and stems it.
class WordCursor {
 public:
  explicit WordCursor(std::string_view text) : text_(text) {}
  bool next(TextWord& w);
  void fill(TextWord& w) const;

 private:
  std::string_view text_;
  size_t at_ = 0;
};

std::vector<TextWord> words(std::string_view text);
std::vector<QueryWord> query_words(std::string_view query);
bool word_matches(const TextWord& word, std::span<const QueryWord> query);
// At most `max_spots` spots and the number of matching lines, read no further than one line past
// the spots (so it is at most `max_spots` + 1).
std::pair<std::vector<TextSpot>, uint64_t> matching_lines(std::string_view text,
                                                          std::span<const QueryWord> query,
                                                          std::optional<uint32_t> page, bool ocr,
                                                          size_t max_spots);
std::string collapse_spaces(std::string_view text);

// `matching_lines` for all pages of one search: each distinct spelling is folded, stemmed and
// judged once per query, not once per page. Thread-compatible; borrows `query` for its lifetime.
class LineMatcher {
 public:
  explicit LineMatcher(std::span<const QueryWord> query) : query_(query) {}
  std::pair<std::vector<TextSpot>, uint64_t> matching_lines(std::string_view text,
                                                            std::optional<uint32_t> page, bool ocr,
                                                            size_t max_spots);

 private:
  // The verdict per source spelling: open addressing over a power-of-two table, the spellings in
  // one buffer. A page is mostly words seen before, so this lookup is the hot path of a search.
  class Judged {
   public:
    // The verdict, or none with `slot` set for `put`.
    std::optional<bool> find(std::string_view spelling, uint64_t hash, size_t& slot) const;
    void put(std::string_view spelling, uint64_t hash, size_t slot, bool verdict);
    size_t size() const { return count_; }
    size_t bytes() const { return spellings_.size(); }
    void clear();

   private:
    struct Slot {
      uint64_t hash = 0;  // 0: empty
      uint32_t at = 0, len = 0;
      bool verdict = false;
    };
    void grow();
    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    std::string spellings_;
    size_t count_ = 0;
  };
  bool matches(std::string_view text, const TextWord& slice);

  std::span<const QueryWord> query_;
  Judged judged_;
  TextWord scratch_;
};

// Set when the writer is dropped without a commit: a long text then ends early, as nothing of
// it would be kept.
using CutFlag = std::shared_ptr<const std::atomic<bool>>;

class TnTokenizer final : public skarnel::tokenizer::Tokenizer {
 public:
  explicit TnTokenizer(CutFlag cut = nullptr) : cut_(std::move(cut)) {}
  std::unique_ptr<skarnel::tokenizer::TokenStream> token_stream(std::string_view text) override;
  std::unique_ptr<skarnel::tokenizer::Tokenizer> box_clone() const override;

 private:
  CutFlag cut_;
  skarnel::tokenizer::Token token_;
};

class TnTokenStream final : public skarnel::tokenizer::TokenStream {
 public:
  // The words are taken as the stream advances, so a long text never holds all of them at once.
  TnTokenStream(std::string_view text, skarnel::tokenizer::Token& token, CutFlag cut = nullptr)
      : cursor_(text), token_(token), cut_(std::move(cut)) {}
  bool advance() override;
  const skarnel::tokenizer::Token& token() const override { return token_; }
  skarnel::tokenizer::Token& token_mut() override { return token_; }

 private:
  WordCursor cursor_;
  TextWord word_;
  skarnel::tokenizer::Token& token_;
  CutFlag cut_;
};

// Registers the analyzer "tn": a `TnTokenizer` without filters (folding happens in `words`).
void register_tn(const skarnel::tokenizer::TokenizerManager& manager, CutFlag cut = nullptr);

}  // namespace tolvenar::tokenize
