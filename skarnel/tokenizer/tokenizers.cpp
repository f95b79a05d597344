#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>
#include <string>

#include "skarnel/common/panic.h"
#include "skarnel/tokenizer/tokenizer.h"

namespace skarnel::tokenizer {

namespace {

// One character of a UTF-8 text starting at `pos`: its code point (negative for a byte that does
// not start a valid sequence) and the position after it.
struct Char {
  int32_t cp;
  size_t end;
};

Char char_at(std::string_view text, size_t pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return {c, pos + 1};
  int32_t i = static_cast<int32_t>(pos);
  UChar32 cp;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), cp);
  return {cp, static_cast<size_t>(i)};
}

bool icu_alphanumeric(int32_t cp) {
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto cat = u_charType(cp);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    if (U_FAILURE(err) || !m) panic("ICU case map unavailable");
    return m;
  }();
  return map;
}

// One character alone lower-cased (no context rule such as the final sigma can apply); kept as it
// is when the case map fails.
void icu_lower_one(std::string_view one, std::string& out) {
  char buf[32];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(root_case_map(), buf, sizeof buf, one.data(),
                                   static_cast<int32_t>(one.size()), &err);
  if (U_FAILURE(err) || n < 0 || n > static_cast<int32_t>(sizeof buf)) {
    out.append(one);
  } else {
    out.append(buf, static_cast<size_t>(n));
  }
}

// The two-byte characters (Latin, Greek, Cyrillic, …: most of the non-ASCII letters of European
// text) answered from a table filled once from the same ICU calls, instead of asking ICU per
// character.
constexpr int32_t kTableEnd = 0x800;
struct SmallChar {
  bool alphanumeric = false;
  uint8_t lower_len = 0;  // 0: not in the table, ask ICU
  char lower[6] = {};
};

const std::array<SmallChar, kTableEnd>& small_chars() {
  static const auto table = [] {
    std::array<SmallChar, kTableEnd> t{};
    std::string lowered;
    for (int32_t cp = 0x80; cp < kTableEnd; ++cp) {
      const char one[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      t[cp].alphanumeric = icu_alphanumeric(cp);
      lowered.clear();
      icu_lower_one(std::string_view(one, 2), lowered);
      if (!lowered.empty() && lowered.size() <= sizeof t[cp].lower) {
        t[cp].lower_len = static_cast<uint8_t>(lowered.size());
        std::memcpy(t[cp].lower, lowered.data(), lowered.size());
      }
    }
    return t;
  }();
  return table;
}

bool is_alphanumeric(int32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  if (cp < 0) return false;
  if (cp < kTableEnd) return small_chars()[cp].alphanumeric;
  return icu_alphanumeric(cp);
}

bool is_token_char_ws(int32_t cp) {
  return !(cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r' || cp == ' ');
}

class RawStream final : public TokenStream {
 public:
  explicit RawStream(Token& token) : token_(token) {}
  bool advance() override {
    bool result = !done_;
    done_ = true;
    return result;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  Token& token_;
  bool done_ = false;
};

// The next run of characters for which `IsToken` holds, from `cursor` on: its bytes [start, end),
// where the search goes on (the separator after the run is consumed with it), and whether the run
// is all ASCII. False when no run is left. ASCII bytes are tested in place; only other characters
// are decoded.
struct Run {
  size_t start, end, next;
  bool ascii;
};

#if defined(__SSE2__)
// Of 16 bytes: bit i set when byte i is an ASCII letter or digit.
inline unsigned ascii_word_bytes(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Bytes above 0x7f are negative here, so no range below takes them.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, digit)));
}
#endif

template <bool (*IsToken)(int32_t)>
bool next_run(std::string_view text, size_t cursor, Run& run) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t start = cursor;
  while (start < size) {
    if (bytes[start] < 0x80) {
      if (IsToken(bytes[start])) break;
      ++start;
      continue;
    }
    Char c = char_at(text, start);
    if (IsToken(c.cp)) break;
    start = c.end;
  }
  if (start >= size) return false;
  size_t end = start;
#if defined(__SSE2__)
  // The ASCII letters and digits of a word are passed 16 at a time (a word's length is hard to
  // predict, a byte loop's end mostly mispredicted); the loop below goes on from the first other
  // byte.
  if constexpr (IsToken == is_alphanumeric) {
    for (; end + 16 <= size; end += 16) {
      if (const unsigned stop = ~ascii_word_bytes(bytes + end) & 0xFFFFu) {
        end += static_cast<size_t>(__builtin_ctz(stop));
        // An ASCII byte the mask left out is a separator: the run ends here.
        if (bytes[end] < 0x80) {
          run = {start, end, end + 1, true};
          return true;
        }
        break;
      }
    }
  }
#endif
  size_t next = size;
  bool ascii = true;
  while (end < size) {
    if (bytes[end] < 0x80) {
      if (!IsToken(bytes[end])) {
        next = end + 1;
        break;
      }
      ++end;
      continue;
    }
    Char c = char_at(text, end);
    if (!IsToken(c.cp)) {
      next = c.end;
      break;
    }
    ascii = false;
    end = c.end;
  }
  run = {start, end, next, ascii};
  return true;
}

// A stream over the runs of a text: each step clears the token, counts its position and sets the
// offsets of the next run.
template <bool (*IsToken)(int32_t)>
class RunCursor : public TokenStream {
 public:
  RunCursor(std::string_view text, Token& token) : text_(text), token_(token) {}
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 protected:
  bool step(Run& run) {
    token_.text.clear();
    token_.position += 1;  // wraps from the reset state to 0
    if (!next_run<IsToken>(text_, cursor_, run)) {
      cursor_ = text_.size();
      return false;
    }
    cursor_ = run.next;
    token_.offset_from = run.start;
    token_.offset_to = run.end;
    return true;
  }
  std::string_view word(const Run& run) const { return text_.substr(run.start, run.end - run.start); }

  std::string_view text_;
  Token& token_;
  size_t cursor_ = 0;
};

// The stream of the simple and whitespace tokenizers.
template <bool (*IsToken)(int32_t)>
class RunStream final : public RunCursor<IsToken> {
 public:
  using RunCursor<IsToken>::RunCursor;
  bool advance() override {
    Run run;
    if (!this->step(run)) return false;
    this->token_.text.append(this->word(run));
    return true;
  }
};

class FacetStream final : public TokenStream {
 public:
  FacetStream(std::string_view path, Token& token) : path_(path), token_(token) {}
  bool advance() override {
    switch (state_) {
      case State::kRoot:
        state_ = path_.empty() ? State::kFinished : State::kUpTo;
        pos_ = 0;
        return true;
      case State::kUpTo: {
        size_t q = path_.find('\0', pos_ + 1);
        if (q != std::string_view::npos) {
          token_.text.append(path_.substr(pos_, q - pos_));
          pos_ = q;
        } else {
          token_.text.append(path_.substr(pos_));
          state_ = State::kFinished;
        }
        return true;
      }
      case State::kFinished:
        return false;
    }
    return false;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  enum class State { kRoot, kUpTo, kFinished };
  std::string_view path_;
  Token& token_;
  State state_ = State::kRoot;
  size_t pos_ = 0;
};

class LengthStream final : public TokenStream {
 public:
  LengthStream(std::unique_ptr<TokenStream> inner, uint64_t limit)
      : inner_(std::move(inner)), limit_(limit) {}
  bool advance() override {
    while (inner_->advance()) {
      if (inner_->token().text.size() < limit_) return true;
    }
    return false;
  }
  const Token& token() const override { return inner_->token(); }
  Token& token_mut() override { return inner_->token_mut(); }

 private:
  std::unique_ptr<TokenStream> inner_;
  uint64_t limit_;
};

void lower_into(std::string_view text, std::string& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    Char c = char_at(text, pos);
    std::string_view one = text.substr(pos, c.end - pos);
    if (c.cp < 0x80) {
      // ASCII, or a byte that is not valid UTF-8: kept as it is apart from A-Z.
      for (char b : one) out.push_back((b >= 'A' && b <= 'Z') ? static_cast<char>(b | 0x20) : b);
    } else if (c.cp < kTableEnd && small_chars()[c.cp].lower_len > 0) {
      const SmallChar& sc = small_chars()[c.cp];
      out.append(sc.lower, sc.lower_len);
    } else {
      icu_lower_one(one, out);
    }
    pos = c.end;
  }
}

class LowerStream final : public TokenStream {
 public:
  LowerStream(std::unique_ptr<TokenStream> inner, std::string& buffer)
      : inner_(std::move(inner)), buffer_(buffer) {}
  bool advance() override {
    if (!inner_->advance()) return false;
    std::string& text = inner_->token_mut().text;
    // One pass for the common ASCII token; lowering its ASCII letters again below changes nothing.
    bool ascii = true;
    for (char& b : text) {
      if (static_cast<unsigned char>(b) >= 0x80) {
        ascii = false;
        break;
      }
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b | 0x20);
    }
    if (ascii) return true;
    buffer_.clear();
    buffer_.reserve(50);
    lower_into(text, buffer_);
    std::swap(text, buffer_);
    return true;
  }
  const Token& token() const override { return inner_->token(); }
  Token& token_mut() override { return inner_->token_mut(); }

 private:
  std::unique_ptr<TokenStream> inner_;
  std::string& buffer_;
};

// The default analyzer's three stages in one stream: the simple tokenizer's runs, runs of 40 bytes
// or more dropped (their positions stay used), then lower-cased; ASCII runs are lowered as they
// are copied, so a token takes one call and one pass over its bytes.
class DefaultStream final : public RunCursor<is_alphanumeric> {
 public:
  DefaultStream(std::string_view text, Token& token, std::string& buffer)
      : RunCursor(text, token), buffer_(buffer) {}
  bool advance() override {
    Run run;
    while (step(run)) {
      if (run.end - run.start >= kDefaultTokenLengthLimit) continue;
      const std::string_view w = word(run);
      if (run.ascii) {
        // Room for whole sixteens is asked for, the length set to the token's.
        const size_t n = w.size();
        token_.text.resize_and_overwrite((n + 15) & ~size_t{15}, [&](char* out, size_t) {
          lower_ascii(w, run.start, out);
          return n;
        });
      } else {
        buffer_.clear();
        lower_into(w, buffer_);
        token_.text.swap(buffer_);
      }
      return true;
    }
    return false;
  }
  // The same tokens as `advance` gives, each lowered straight into the batch. Where 64 bytes of
  // text are left, their letters and digits are found for all 64 at once and the words that end
  // inside them taken from the mask; a word that reaches past them or a byte above 0x7f (which
  // may be a letter) goes one step at a time.
  size_t advance_many(TokenBatch& batch, size_t max) override {
    size_t n = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t size = text_.size();
    while (n < max) {
#if defined(__SSE2__)
      if (cursor_ + 64 <= size) {
        const size_t base = cursor_;
        uint64_t words = 0, high = 0;
        for (int k = 0; k < 4; ++k) {
          const unsigned char* at = bytes + base + 16 * k;
          words |= uint64_t{ascii_word_bytes(at)} << (16 * k);
          high |= uint64_t{static_cast<unsigned>(
                      _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))))}
                  << (16 * k);
        }
        // Only the words before the first byte above 0x7f are taken here.
        const size_t limit = high ? static_cast<size_t>(__builtin_ctzll(high)) : 64;
        if (limit < 64) words &= (uint64_t{1} << limit) - 1;
        bool step_next = false;
        while (n < max) {
          if (words == 0) {
            cursor_ = base + limit;
            step_next = limit < 64;
            break;
          }
          const auto start = static_cast<size_t>(__builtin_ctzll(words));
          const uint64_t rest = ~(words >> start);
          const size_t end = rest ? start + static_cast<size_t>(__builtin_ctzll(rest)) : 64;
          if (end >= limit) {
            // Decided one step at a time from the word's start.
            cursor_ = base + start;
            step_next = true;
            break;
          }
          // The byte at `end` is an ASCII separator: the word ends there.
          token_.position += 1;
          cursor_ = base + end + 1;
          words &= ~uint64_t{0} << end;
          if (end - start >= kDefaultTokenLengthLimit) continue;
          const std::string_view w = text_.substr(base + start, end - start);
          lower_ascii(w, base + start, batch.room(w.size()));
          batch.push(w.size(), static_cast<uint32_t>(token_.position), 1);
          ++n;
        }
        if (!step_next) continue;
      }
#endif
      Run run;
      if (!step(run)) break;
      if (run.end - run.start >= kDefaultTokenLengthLimit) continue;
      const std::string_view w = word(run);
      const auto position = static_cast<uint32_t>(token_.position);
      if (run.ascii) {
        lower_ascii(w, run.start, batch.room(w.size()));
        batch.push(w.size(), position, 1);
      } else {
        buffer_.clear();
        lower_into(w, buffer_);
        std::memcpy(batch.room(buffer_.size()), buffer_.data(), buffer_.size());
        batch.push(buffer_.size(), position, 1);
      }
      ++n;
    }
    return n;
  }

 private:
  // The ASCII word `w` at `start` of the text, lowered into `out`: 16 bytes at a time where the
  // text has 16 bytes to read from there, so `out` needs room for whole sixteens.
  void lower_ascii(std::string_view w, size_t start, char* out) const {
    const size_t n = w.size();
    size_t i = 0;
#if defined(__SSE2__)
    for (; i < n && start + i + 16 <= text_.size(); i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.data() + i));
      const __m128i upper =
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
    }
#endif
    for (; i < n; ++i) out[i] = (w[i] >= 'A' && w[i] <= 'Z') ? static_cast<char>(w[i] | 0x20) : w[i];
  }

  std::string& buffer_;
};

class DefaultTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<TokenStream> token_stream(std::string_view text) override {
    token_.reset();
    return std::make_unique<DefaultStream>(text, token_, buffer_);
  }
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<DefaultTokenizer>(); }

 private:
  Token token_;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<TokenStream> RawTokenizer::token_stream(std::string_view text) {
  token_.reset();
  token_.position = 0;
  token_.offset_from = 0;
  token_.offset_to = text.size();
  token_.text.assign(text);
  return std::make_unique<RawStream>(token_);
}

std::unique_ptr<TokenStream> SimpleTokenizer::token_stream(std::string_view text) {
  token_.reset();
  return std::make_unique<RunStream<is_alphanumeric>>(text, token_);
}

std::unique_ptr<TokenStream> WhitespaceTokenizer::token_stream(std::string_view text) {
  token_.reset();
  return std::make_unique<RunStream<is_token_char_ws>>(text, token_);
}

std::unique_ptr<TokenStream> FacetTokenizer::token_stream(std::string_view text) {
  token_.reset();
  token_.position = 0;
  return std::make_unique<FacetStream>(text, token_);
}

std::unique_ptr<TokenStream> TokenLengthFilter::wrap(std::unique_ptr<TokenStream> inner) {
  return std::make_unique<LengthStream>(std::move(inner), limit_);
}

std::unique_ptr<TokenStream> LowerCaser::wrap(std::unique_ptr<TokenStream> inner) {
  buffer_.clear();
  return std::make_unique<LowerStream>(std::move(inner), buffer_);
}

std::unique_ptr<TokenStream> FilteredTokenizer::token_stream(std::string_view text) {
  auto stream = base_->token_stream(text);
  for (auto& f : filters_) stream = f->wrap(std::move(stream));
  return stream;
}

std::unique_ptr<Tokenizer> FilteredTokenizer::box_clone() const {
  std::vector<std::unique_ptr<TokenFilter>> filters;
  filters.reserve(filters_.size());
  for (const auto& f : filters_) filters.push_back(f->box_clone());
  return std::make_unique<FilteredTokenizer>(base_->box_clone(), std::move(filters));
}

TextAnalyzer default_text_analyzer() { return TextAnalyzer(std::make_unique<DefaultTokenizer>()); }

}  // namespace skarnel::tokenizer
