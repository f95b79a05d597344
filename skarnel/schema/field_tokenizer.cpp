/*
 * Picks an analyzer name from a field's options and looks it up in the tokenizer manager.
 */
#include "skarnel/schema/field_tokenizer.h"

namespace skarnel::schema {

std::expected<tokenizer::TextAnalyzer, EngineError> get_for_field(const tokenizer::TokenizerManager& manager,
                                                                  const FieldEntry& entry) {
  // Borrows the string held by the field's options, so it is good only while they live; options
  // without indexing leave "default" in place.
  std::string_view name = "default";
  const FieldType& t = entry.field_type();
  if (const auto* o = t.text_options(); o && o->indexing) name = o->indexing->tokenizer;
  if (const auto* o = t.json_object_options(); o && o->indexing) name = o->indexing->tokenizer;
  auto analyzer = manager.get(name);
  if (!analyzer)
    return std::unexpected(EngineError::schema_error("Error getting tokenizer for field: " + entry.name()));
  return std::move(*analyzer);
}

}  // namespace skarnel::schema
