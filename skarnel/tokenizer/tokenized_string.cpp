/*
 * Turns pre-tokenized texts into compact JSON and back, wraps that JSON in a length-prefixed
 * binary form, and replays the tokens as a stream. Writing builds the whole JSON string first and
 * copies it out once that has succeeded. Reading takes the prefixed string, parses it strictly,
 * checks the nesting depth and then fills the value field by field. The stream is an index into
 * the value it owns, with a spare token for reads past the end.
 */
#include "skarnel/tokenizer/tokenized_string.h"

#include "skarnel/common/json.h"
#include "skarnel/common/panic.h"

namespace skarnel::tokenizer {

namespace {

using json::Json;

// On failure `out` keeps the half-written record, so the caller has to drop the whole string.
bool write_token(std::string& out, const Token& t) {
  out += "{\"offset_from\":";
  out += std::to_string(t.offset_from);
  out += ",\"offset_to\":";
  out += std::to_string(t.offset_to);
  out += ",\"position\":";
  out += std::to_string(t.position);
  out += ",\"text\":";
  if (!json::append_string(out, t.text)) return false;
  out += ",\"position_length\":";
  out += std::to_string(t.position_length);
  out += '}';
  return true;
}

// A scalar counts 0 and an empty array 1; {"a":[1]} gives 2, one for the array and one for the
// object.
int depth_of(const Json& v) {
  if (!v.is_structured()) return 0;
  int inner = 0;
  for (const auto& e : v) inner = std::max(inner, depth_of(e));
  return inner + 1;
}

// The value of a known key of an object record: present exactly once.
const Json* member(const Json& obj, std::string_view key) {
  // A repeated key gives the same null as a missing one, and the read helpers refuse null.
  if (json::has_duplicate_key(obj, key)) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool read_u64(const Json* v, uint64_t& out) {
  // Plain non-negative integers only: "-0", fractions and exponents are floats or signed here.
  if (!v || !v->is_number_unsigned()) return false;
  out = v->get<uint64_t>();
  return true;
}

bool read_text(const Json* v, std::string& out) {
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool read_token(const Json& v, Token& t) {
  if (v.is_array()) {
    // The elements are read by fixed index up to 4, so the length has to be settled first.
    if (v.size() != 5) return false;
    return read_u64(&v[0], t.offset_from) && read_u64(&v[1], t.offset_to) && read_u64(&v[2], t.position) &&
           read_text(&v[3], t.text) && read_u64(&v[4], t.position_length);
  }
  if (!v.is_object()) return false;
  return read_u64(member(v, "offset_from"), t.offset_from) && read_u64(member(v, "offset_to"), t.offset_to) &&
         read_u64(member(v, "position"), t.position) && read_text(member(v, "text"), t.text) &&
         read_u64(member(v, "position_length"), t.position_length);
}

bool read_pretok(const Json& v, PreTokenizedString& out) {
  const Json* text = nullptr;
  const Json* tokens = nullptr;
  if (v.is_array()) {
    if (v.size() != 2) return false;
    text = &v[0];
    tokens = &v[1];
  } else if (v.is_object()) {
    text = member(v, "text");
    tokens = member(v, "tokens");
  } else {
    return false;
  }
  if (!read_text(text, out.text) || !tokens || !tokens->is_array()) return false;
  out.tokens.reserve(tokens->size());
  for (const auto& e : *tokens) {
    Token t;
    if (!read_token(e, t)) return false;
    out.tokens.push_back(std::move(t));
  }
  return true;
}

}  // namespace

IoResult<std::string> to_json_text(const PreTokenizedString& value) {
  std::string out;
  out.reserve(kPreTokJsonInitialCapacity);
  out += "{\"text\":";
  bool ok = json::append_string(out, value.text);
  out += ",\"tokens\":[";
  for (size_t i = 0; ok && i < value.tokens.size(); ++i) {
    if (i) out += ',';
    ok = write_token(out, value.tokens[i]);
  }
  out += "]}";
  if (!ok) return std::unexpected(IoError::other(std::string(kPreTokDumpFailed)));
  return out;
}

IoResult<PreTokenizedString> from_json_text(std::string_view text) {
  auto fail = [] { return std::unexpected(IoError::other(std::string(kPreTokParseFailed))); };
  auto v = json::parse_strict(text);
  // Depth is taken over the whole value, so deep nesting under an unknown key is refused too,
  // though `read_pretok` would skip it.
  if (!v || depth_of(*v) > kMaxPreTokenizedDepth) return fail();
  PreTokenizedString out;
  if (!read_pretok(*v, out)) return fail();
  return out;
}

IoResult<void> serialize_binary(const PreTokenizedString& value, std::vector<uint8_t>& out) {
  // The JSON is complete before `out` is touched, which is what keeps `out` unchanged on failure.
  auto text = to_json_text(value);
  if (!text) return std::unexpected(text.error());
  serialize_length_prefixed_str(*text, out);
  return {};
}

IoResult<void> serialize_binary(const PreTokenizedString& value, Write& out) {
  std::vector<uint8_t> buf;
  if (auto r = serialize_binary(value, buf); !r) return r;
  return out.write_all(buf);
}

IoResult<PreTokenizedString> deserialize_binary(ByteCursor& cursor) {
  auto text = read_length_prefixed_str(cursor);
  if (!text) return std::unexpected(text.error());
  return from_json_text(*text);
}

bool PreTokenizedStream::advance() {
  // The index stops at n: two tokens give -1, 0, 1, 2 and then it stays at 2. With no tokens the
  // first call goes from -1 to 0, which is already the end. The size is cast to signed because -1
  // compared with an unsigned size would count as huge.
  auto n = static_cast<int64_t>(value_.tokens.size());
  if (current_token_ < n) ++current_token_;
  if (current_token_ < n) return true;
  // Wipes what a caller may have written through `token_mut` after the end.
  past_end_.reset();
  return false;
}

const Token& PreTokenizedStream::token() const {
  if (current_token_ < 0) panic("TokenStream not initialized. You should call advance() at least once.");
  if (current_token_ >= static_cast<int64_t>(value_.tokens.size())) return past_end_;
  return value_.tokens[static_cast<size_t>(current_token_)];
}

Token& PreTokenizedStream::token_mut() {
  if (current_token_ < 0) panic("TokenStream not initialized. You should call advance() at least once.");
  if (current_token_ >= static_cast<int64_t>(value_.tokens.size())) return past_end_;
  return value_.tokens[static_cast<size_t>(current_token_)];
}

}  // namespace skarnel::tokenizer
