/*
 * Compresses field lengths to one byte through a 256-step scale, collects those bytes per field
 * during indexing and reads them back per document. The scale is exact up to 40 and coarser above,
 * so a length read back can be smaller than the one recorded. On the writing side, record comes
 * first, then fill_to_max_doc, then serialize.
 */
#include "skarnel/fieldnorm/fieldnorm.h"

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::fieldnorm {

namespace {
constexpr std::array<uint32_t, 256> make_scale() {
  std::array<uint32_t, 256> t{};
  for (uint32_t id = 0; id < 256; ++id) {
    if (id <= 40) {
      t[id] = id;
    } else {
      const uint32_t n = id - 41;
      // Eight steps share one power of two, then the step width doubles: id 41 gives 24 + 9 * 2 =
      // 42, id 48 gives 56 and id 49 gives 24 + 9 * 4 = 60.
      t[id] = 24 + (9 + n % 8) * (uint32_t{1} << (n / 8 + 1));
    }
  }
  return t;
}
}  // namespace

const std::array<uint32_t, 256> kFieldNormScale = make_scale();

uint8_t fieldnorm_id_of_count(uint32_t count) {
  // Binary search that keeps kFieldNormScale[id] <= count. The steps add at most 127, so id ends
  // at 255 or lower. A count of 51 ends at id 45, which reads back as 50.
  uint32_t id = count >= kFieldNormScale[128] ? 128 : 0;
  for (uint32_t step = 64; step > 0; step /= 2) {
    if (kFieldNormScale[id + step] <= count) id += step;
  }
  return static_cast<uint8_t>(id);
}

FieldNormsWriter::FieldNormsWriter(const schema::Schema& schema) {
  buffers_.resize(schema.num_fields());
  for (uint32_t f = 0; f < schema.num_fields(); ++f) {
    const auto& entry = schema.get_field_entry(schema::Field{f});
    if (entry.is_indexed() && entry.has_fieldnorms()) {
      buffers_[f].emplace();
      buffers_[f]->reserve(1000);
    }
  }
}

void FieldNormsWriter::record(uint32_t doc, uint32_t field, uint32_t count) {
  if (field >= buffers_.size() || !buffers_[field]) return;
  auto& buf = *buffers_[field];
  // Must precede the resize, which would otherwise cut off norms already recorded. Skipped docs
  // get 0: with 2 bytes present, doc 5 adds three zeros and then its own byte.
  if (buf.size() > doc) panic("Cannot register a given fieldnorm twice");
  buf.resize(doc, 0);
  buf.push_back(fieldnorm_id_of_count(count));
}

void FieldNormsWriter::fill_to_max_doc(uint32_t max_doc) {
  for (auto& b : buffers_) {
    if (b) b->resize(max_doc, 0);
  }
}

IoResult<void> FieldNormsWriter::serialize(directory::CompositeWrite write,
                                           const std::vector<uint32_t>* new_to_old) const {
  std::vector<uint8_t> remapped;
  for (uint32_t f = 0; f < buffers_.size(); ++f) {
    if (!buffers_[f]) continue;
    std::span<const uint8_t> bytes = *buffers_[f];
    // This mapping runs from new to old, the opposite direction to the one
    // FastFieldsWriter::serialize takes.
    if (new_to_old) {
      remapped.clear();
      for (uint32_t old : *new_to_old) {
        if (old >= bytes.size())
          panic(fmt::format("doc id mapping names old doc {} beyond {} field norms", old, bytes.size()));
        remapped.push_back(bytes[old]);
      }
      bytes = remapped;
    }
    if (auto r = write.write_field(f, bytes); !r) return r;
  }
  return std::move(write).close();
}

FieldNormReader FieldNormReader::uniform(uint32_t doc_count, uint32_t count) {
  return FieldNormReader(doc_count, fieldnorm_id_of_count(count));
}

uint8_t FieldNormReader::id_of_doc(uint32_t doc) const {
  // A uniform reader answers for any doc, without a bounds check.
  if (!bytes_) return id_;
  if (doc >= bytes_->len()) panic(fmt::format("field norm of doc {} asked of {} docs", doc, bytes_->len()));
  return (*bytes_)[doc];
}

std::expected<FieldNormReaders, EngineError> FieldNormReaders::open(const FileSlice& body) {
  auto f = directory::CompositeFile::open_component(body);
  if (!f) return std::unexpected(std::move(f.error()));
  return FieldNormReaders(std::move(*f));
}

std::expected<std::optional<FieldNormReader>, EngineError> FieldNormReaders::field_reader(
    uint32_t field) const {
  auto bytes = directory::CompositeFile::read_field_bytes(*file_, field);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::optional<FieldNormReader>();
  return std::optional<FieldNormReader>(FieldNormReader::from_bytes(std::move(**bytes)));
}

}  // namespace skarnel::fieldnorm
