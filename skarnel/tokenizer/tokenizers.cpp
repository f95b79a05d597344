#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>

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

bool is_alphanumeric(int32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  if (cp < 0) return false;
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto cat = u_charType(cp);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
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

// The stream of the simple and whitespace tokenizers: runs of characters for which `IsToken`
// holds; the separator after a run is consumed with it.
template <bool (*IsToken)(int32_t)>
class RunStream final : public TokenStream {
 public:
  RunStream(std::string_view text, Token& token) : text_(text), token_(token) {}
  bool advance() override {
    token_.text.clear();
    token_.position += 1;  // wraps from the reset state to 0
    // ASCII bytes are tested in place; only other characters are decoded.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t size = text_.size();
    size_t start = cursor_;
    while (start < size) {
      if (bytes[start] < 0x80) {
        if (IsToken(bytes[start])) break;
        ++start;
        continue;
      }
      Char c = char_at(text_, start);
      if (IsToken(c.cp)) break;
      start = c.end;
    }
    if (start >= size) {
      cursor_ = size;
      return false;
    }
    size_t end = start;
    size_t next = size;
    while (end < size) {
      if (bytes[end] < 0x80) {
        if (!IsToken(bytes[end])) {
          next = end + 1;
          break;
        }
        ++end;
        continue;
      }
      Char c = char_at(text_, end);
      if (!IsToken(c.cp)) {
        next = c.end;
        break;
      }
      end = c.end;
    }
    cursor_ = next;
    token_.offset_from = start;
    token_.offset_to = end;
    token_.text.append(text_.substr(start, end - start));
    return true;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  std::string_view text_;
  Token& token_;
  size_t cursor_ = 0;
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

const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    if (U_FAILURE(err) || !m) panic("ICU case map unavailable");
    return m;
  }();
  return map;
}

void lower_into(std::string_view text, std::string& out) {
  const UCaseMap* map = root_case_map();
  size_t pos = 0;
  while (pos < text.size()) {
    Char c = char_at(text, pos);
    std::string_view one = text.substr(pos, c.end - pos);
    if (c.cp < 0x80) {
      // ASCII, or a byte that is not valid UTF-8: kept as it is apart from A-Z.
      for (char b : one) out.push_back((b >= 'A' && b <= 'Z') ? static_cast<char>(b | 0x20) : b);
    } else {
      // Each character alone, so no context rule (final sigma) can apply.
      char buf[32];
      UErrorCode err = U_ZERO_ERROR;
      int32_t n =
          ucasemap_utf8ToLower(map, buf, sizeof buf, one.data(), static_cast<int32_t>(one.size()), &err);
      if (U_FAILURE(err) || n < 0 || n > static_cast<int32_t>(sizeof buf)) {
        out.append(one);
      } else {
        out.append(buf, static_cast<size_t>(n));
      }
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

TextAnalyzer default_text_analyzer() {
  std::vector<std::unique_ptr<TokenFilter>> filters;
  filters.push_back(std::make_unique<TokenLengthFilter>(kDefaultTokenLengthLimit));
  filters.push_back(std::make_unique<LowerCaser>());
  return TextAnalyzer(
      std::make_unique<FilteredTokenizer>(std::make_unique<SimpleTokenizer>(), std::move(filters)));
}

}  // namespace skarnel::tokenizer
