// PreTokenizedString: a text with tokens cut by the caller, its JSON and binary forms, and the
// stream that replays its tokens.
//
// Binary form:   vint(byte length of json) json
// JSON form:     {"text":<string>,"tokens":[<token>,…]}
//   token        {"offset_from":u64,"offset_to":u64,"position":u64,"text":<string>,"position_length":u64}
// Written compact with the members in exactly this order. Read: object or array form (5 elements
// for a token, 2 for the string), keys in any order, unknown keys skipped, each known key once
// and required, the numbers plain non-negative integers, white space around the value, at most
// kMaxPreTokenizedDepth levels of nesting.
//
// No invariant is enforced: offsets, positions and texts are kept exactly as the caller made them.
// Plain values; thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/vint.h"
#include "skarnel/common/write.h"
#include "skarnel/tokenizer/token.h"

namespace skarnel::tokenizer {

inline constexpr std::string_view kPreTokDumpFailed = "Failed to dump PreTokenizedString to json.";
inline constexpr std::string_view kPreTokParseFailed = "Failed to parse string data as PreTokenizedString.";
inline constexpr int kMaxPreTokenizedDepth = 128;
inline constexpr size_t kPreTokJsonInitialCapacity = 128;

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  friend bool operator==(const PreTokenizedString&, const PreTokenizedString&) = default;
};

// The compact JSON text; fails (kind other, kPreTokDumpFailed) when a text is not UTF-8.
IoResult<std::string> to_json_text(const PreTokenizedString& value);
// Parses the JSON form; every fault is kind other, kPreTokParseFailed.
IoResult<PreTokenizedString> from_json_text(std::string_view json);

// Appends the binary form; nothing is appended on failure.
IoResult<void> serialize_binary(const PreTokenizedString& value, std::vector<uint8_t>& out);
IoResult<void> serialize_binary(const PreTokenizedString& value, Write& out);
// Reads the binary form at the cursor and advances it. Errors of the length-prefixed text pass
// through as they are.
IoResult<PreTokenizedString> deserialize_binary(ByteCursor& cursor);

// Replays the tokens of a pre-tokenized string it owns, untouched, in list order.
class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(PreTokenizedString value) : value_(std::move(value)) {}

  bool advance() override;
  // Stops the program with "TokenStream not initialized. You should call advance() at least
  // once." before the first advance; after the end gives an empty token in reset state.
  const Token& token() const override;
  Token& token_mut() override;

 private:
  PreTokenizedString value_;
  int64_t current_token_ = -1;
  Token past_end_;
};

}  // namespace skarnel::tokenizer
