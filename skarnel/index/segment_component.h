// `SegmentComponent`: the kind of one file of a segment, and the suffix that names it after the
// segment's 32-digit id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skarnel::index {

struct SegmentComponent {
  enum class Kind : uint8_t {
    Postings,
    Positions,
    FastFields,
    FieldNorms,
    Terms,
    Store,
    TempStore,
    Delete,
    Custom
  };

  Kind kind = Kind::Postings;
  std::string extension;  // Custom only, without the leading dot

  static SegmentComponent postings() { return {Kind::Postings, {}}; }
  static SegmentComponent positions() { return {Kind::Positions, {}}; }
  static SegmentComponent fast_fields() { return {Kind::FastFields, {}}; }
  static SegmentComponent field_norms() { return {Kind::FieldNorms, {}}; }
  static SegmentComponent terms() { return {Kind::Terms, {}}; }
  static SegmentComponent store() { return {Kind::Store, {}}; }
  static SegmentComponent temp_store() { return {Kind::TempStore, {}}; }
  static SegmentComponent delete_file() { return {Kind::Delete, {}}; }
  static SegmentComponent custom(std::string extension) { return {Kind::Custom, std::move(extension)}; }

  // ".idx", ".pos", ".fast", ".fieldnorm", ".term", ".store", ".store.temp", ".<opstamp>.del", ".<ext>".
  std::string suffix(uint64_t delete_opstamp) const;
};

}  // namespace skarnel::index
