// What the state store reads from a request before it touches a file: the body in its three forms,
// the sequence number header, the JSON object test of a state and the `Seq` of a journal line.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/text.h"
#include "skarnel/common/json.h"

namespace tolvenar::statefile {

// A request body as the command layer hands it over: parsed JSON, or the raw bytes.
using RawBody = std::variant<skarnel::json::Json, std::string>;
// Request headers by lower-case name.
using Headers = std::map<std::string, std::string>;

// The bytes of a body: raw bytes, a JSON array of numbers 0..255, or an object whose "text" is a
// string; anything else fails with "Zustand als Rohdaten erwartet." / "Expected state as raw data.".
Res<std::string> state_body_bytes(const RawBody& body);
// The same without copying a raw body: the view is into `body` or into `storage`.
Res<std::string_view> state_body_view(const RawBody& body, std::string& storage);

// The value of "x-tolvenar-seq": an optional "+" and decimal digits within 64 bits; otherwise none.
std::optional<uint64_t> parse_seq_header(const Headers& headers);

// One or more JSON objects, separated by optional white space, checked as syntax only.
bool is_json_object(std::string_view bytes);

// One member of a JSON object: its key as written between the quotes, its value as raw text.
struct Member {
  std::string_view key;
  std::string_view value;
};
// The members of `bytes` when it is one JSON object (white space around it aside), read as syntax
// only: no value is built, so a state of any size costs a few views. None for anything else.
std::optional<std::vector<Member>> object_members(std::string_view bytes);
// The value of the last member named `key` (of two equal keys the last counts, as in `parse`).
std::optional<std::string_view> member(const std::vector<Member>& members, std::string_view key);

// The platform's description of the first invalid UTF-8 sequence, or none for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);
// The length of the longest valid UTF-8 prefix (a sequence cut by the end is not valid).
size_t utf8_valid_prefix(std::string_view bytes);

// The "seq" of one journal line (without its line feed; one trailing "\r" is dropped), read as the
// record `Seq`; none for anything else.
std::optional<uint64_t> read_seq_line(std::string_view line);

// True for a line that holds nothing but JSON white space.
bool is_blank(std::string_view line);

}  // namespace tolvenar::statefile
