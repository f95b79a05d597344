// The JSON query trees of `skarnel-cli search`, turned into engine queries:
//   {"term":{"field":F,"text":T}}   T one token, not analysed
//   {"all":{}}                      every document, score 1.0
//   {"bool":[...]}, {"regex":{...}}, {"range":{...}}   answered "unsupported query kind"
// One parse function per kind; a tree is one object with exactly one key, the kind.
//
// Pure functions, thread-safe; the queries made belong to the caller.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "skarnel/common/json.h"
#include "skarnel/schema/schema.h"
#include "skarnel/schema/term.h"
#include "skarnel/skarnel.h"

namespace skarnel::cli {

using QueryBox = std::unique_ptr<query::Query>;

// The query of a JSON text; the error is a query error for the user.
std::expected<QueryBox, std::string> parse_query(std::string_view text, const schema::Schema& schema);

// The query of one parsed tree (for kinds that nest trees).
std::expected<QueryBox, std::string> parse_query_value(const json::Json& tree, const schema::Schema& schema);

// The term of a text field as it is stored: the text taken as one token.
std::expected<schema::Term, std::string> text_term(const schema::Schema& schema, std::string_view field,
                                                   std::string_view text);

}  // namespace skarnel::cli
