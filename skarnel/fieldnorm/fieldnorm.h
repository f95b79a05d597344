// fieldnorm: the per-document field lengths of a segment, one byte per document and field.
//
// Owns the 256-step field-norm scale (`fieldnorm_id_of_count`, `fieldnorm_count_of_id`), the
// writer that collects ids while documents are indexed and writes one section per field into the
// ".fieldnorm" composite file, and the readers of those sections. May use skarnel/common,
// skarnel/directory (composite files) and skarnel/schema.
//
// Section of field f: exactly max_doc bytes, byte d the id of doc d (0 for a doc without a value).
// Scale: ids 0..40 stand for themselves; id 41 + n stands for 24 + (9 + n mod 8) * 2^(n div 8 + 1).
//
// The writer belongs to one segment writer's thread; readers are immutable and shareable.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/directory/composite_file.h"
#include "skarnel/schema/schema.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel::fieldnorm {

extern const std::array<uint32_t, 256> kFieldNormScale;

// The largest id whose value is at most count.
uint8_t fieldnorm_id_of_count(uint32_t count);
inline uint32_t fieldnorm_count_of_id(uint8_t id) { return kFieldNormScale[id]; }

class FieldNormsWriter {
 public:
  // A buffer for every field that records field norms; none for the others.
  explicit FieldNormsWriter(const schema::Schema& schema);
  // Records the count of a field in doc; a field without buffer is ignored. A doc not past the
  // field's buffer stops the program ("Cannot register a given fieldnorm twice").
  void record(uint32_t doc, uint32_t field, uint32_t count);
  // Every buffer to exactly max_doc bytes.
  void fill_to_max_doc(uint32_t max_doc);
  // The capacities of the buffers, in bytes.
  size_t mem_usage() const {
    size_t n = 0;
    for (const auto& b : buffers_) n += b ? b->capacity() : 0;
    return n;
  }
  // One section per field with a buffer, ascending, then closes the composite write. With
  // `new_to_old`, byte j of a section is the recorded byte of old doc new_to_old[j].
  IoResult<void> serialize(directory::CompositeWrite write, const std::vector<uint32_t>* new_to_old) const;

 private:
  std::vector<std::optional<std::vector<uint8_t>>> buffers_;
};

class FieldNormReader {
 public:
  static FieldNormReader from_bytes(SlabRef bytes) { return FieldNormReader(std::move(bytes)); }
  // Every doc gets fieldnorm_id_of_count(count).
  static FieldNormReader uniform(uint32_t doc_count, uint32_t count);

  uint32_t doc_count() const { return bytes_ ? static_cast<uint32_t>(bytes_->len()) : doc_count_; }
  // REQUIRES: doc < doc_count() for a bytes reader (else stops).
  uint8_t id_of_doc(uint32_t doc) const;
  uint32_t length_of_doc(uint32_t doc) const { return fieldnorm_count_of_id(id_of_doc(doc)); }
  // The constant id of a uniform reader.
  std::optional<uint8_t> constant_id() const { return bytes_ ? std::nullopt : std::optional<uint8_t>(id_); }

 private:
  explicit FieldNormReader(SlabRef bytes) : bytes_(std::move(bytes)) {}
  FieldNormReader(uint32_t doc_count, uint8_t id) : doc_count_(doc_count), id_(id) {}
  std::optional<SlabRef> bytes_;
  uint32_t doc_count_ = 0;
  uint8_t id_ = 0;
};

class FieldNormReaders {
 public:
  static std::expected<FieldNormReaders, EngineError> open(const FileSlice& body);
  // None when the file has no section for the field.
  std::expected<std::optional<FieldNormReader>, EngineError> field_reader(uint32_t field) const;

 private:
  explicit FieldNormReaders(std::shared_ptr<const directory::CompositeFile> file) : file_(std::move(file)) {}
  std::shared_ptr<const directory::CompositeFile> file_;
};

}  // namespace skarnel::fieldnorm
