// The per-field analyzer selection that the indexer applies to every schema field.
//
// Lives with the schema (not the tokenizer module) because it reads field entries; the tokenizer
// module knows nothing of schemas.
#pragma once

#include <expected>

#include "skarnel/schema/error.h"
#include "skarnel/schema/schema.h"
#include "skarnel/tokenizer/tokenizer_manager.h"

namespace skarnel::schema {

// A text or JSON-object field with indexing options gets the analyzer its options name; every
// other field gets "default". An unregistered name is a SchemaError "Error getting tokenizer for
// field: <name>". Thread-safe as the manager is.
std::expected<tokenizer::TextAnalyzer, EngineError> get_for_field(const tokenizer::TokenizerManager& manager,
                                                                  const FieldEntry& entry);

}  // namespace skarnel::schema
