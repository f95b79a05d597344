// Field values between the JSON lines of `skarnel-cli` and the engine's documents: one input line
// becomes a `DefaultDocument` by the schema's field types, and a stored document is written back
// in the same input form (so what `search` prints can be fed to `index` again).
//
// Input forms by field type: text a string; u64, i64 and f64 a number that type holds exactly;
// bool a boolean; date an RFC 3339 text; bytes base64 (standard alphabet, padded); ip_addr IPv4 or
// IPv6 text; facet "/a/b" (a backslash escapes the next character of a step); json_object an
// object. An array gives one value per element. Tie-breaker and custom fields take no input.
//
// Pure functions, thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "skarnel/common/json.h"
#include "skarnel/schema/document.h"
#include "skarnel/schema/schema.h"

namespace skarnel::cli {

// The value of one field entry from its input form; the error says why it does not convert.
std::expected<schema::OwnedValue, std::string> value_from_json(const json::Json& value,
                                                               const schema::FieldEntry& entry);

// A whole input line (a JSON object keyed by field names); the error names the field.
std::expected<schema::DefaultDocument, std::string> document_from_json_line(std::string_view line,
                                                                            const schema::Schema& schema);

// The line as `document_from_json_line` reads it when it is the common kind: one object whose
// members are all strings for text fields. Such a line is read in one pass without building a JSON
// value; anything else (or anything wrong) is none, left to the full reader and its errors.
std::optional<schema::DefaultDocument> text_document_from_json_line(std::string_view line,
                                                                    const schema::Schema& schema);

// Writes one stored value in its input form.
void write_value(json::Writer& w, const schema::ValueView& value);

// {"field":value,...} of a stored document: fields in schema order, an array for a field holding
// several values.
void write_stored_document(json::Writer& w, const schema::DefaultDocument& doc, const schema::Schema& schema);

// Standard base64 with padding.
std::string base64_encode(std::span<const uint8_t> bytes);
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace skarnel::cli
