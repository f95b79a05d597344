// The fast-field writer of one segment: decides per schema field whether it becomes a column, under
// which name and type, and records each document's values as one row.
//
// Values with no fast-field form (custom values; facets, byte strings, IPv6 addresses and
// pre-tokenized texts inside JSON objects) and numbers that the field's declared numerical type
// cannot hold exactly are skipped with a warning; they never fail a document.
//
// Thread-compatible: belongs to the one thread that indexes its segment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "skarnel/columnar/columnar.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/common/json_path.h"
#include "skarnel/schema/document.h"
#include "skarnel/schema/schema.h"
#include "skarnel/tokenizer/tokenizer_manager.h"

namespace skarnel::fastfield {

inline constexpr uint32_t kJsonDepthLimit = 20;

class FastFieldsWriter {
 public:
  // InvalidArgument "Tokenizer `name` not found" (JSON fields: the name in double quotes) when a
  // fast-field tokenizer is not registered.
  static std::expected<FastFieldsWriter, EngineError> from_schema(
      const schema::Schema& schema, const tokenizer::TokenizerManager& tokenizers);

  // Records every value of the document as row num_docs(), then counts the document.
  std::expected<void, EngineError> add_document(const schema::DefaultDocument& document);
  std::expected<void, EngineError> record_value(uint32_t doc, schema::Field field,
                                                const schema::ValueView& value);
  uint64_t mem_usage() const { return columnar_writer_.mem_usage(); }
  uint32_t num_docs() const { return num_docs_; }
  // Writes the columnar file, through the old-to-new row mapping when given.
  IoResult<void> serialize(Write& out, const std::vector<columnar::RowId>* old_to_new_row_ids);
  const columnar::ColumnarWriter& columnar_writer() const { return columnar_writer_; }

 private:
  void record_leaf(uint32_t doc, schema::Field field, const std::string& name,
                   const schema::ValueView& value);
  void record_text(uint32_t doc, std::string_view column, std::string_view text, schema::Field field);
  void record_json_object(uint32_t doc, const schema::ValueView& object, uint32_t depth, schema::Field field);
  void record_json_value(uint32_t doc, const schema::ValueView& value, uint32_t depth, schema::Field field);

  columnar::ColumnarWriter columnar_writer_;
  std::vector<std::optional<std::string>> fast_field_names_;
  std::vector<std::optional<tokenizer::TextAnalyzer>> per_field_tokenizer_;
  std::vector<schema::DateTimePrecision> date_precisions_;
  std::vector<bool> expand_dots_;
  std::vector<std::optional<columnar::NumericalType>> declared_numerical_;
  JsonPathWriter json_path_writer_;
  uint32_t num_docs_ = 0;
};

}  // namespace skarnel::fastfield
