// space_usage: the records of the per-segment space report — bytes per field and section, and the
// per-field maps that combine them.
//
// Owns `FieldUsage`, `ColumnSpaceUsage`, `PerFieldSpaceUsage`, `StoreSpaceUsage` and
// `ComponentSpaceUsage`. May use the standard library.
// Plain values; thread-compatible.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace skarnel::space_usage {

struct ColumnSpaceUsage {
  uint64_t column_num_bytes = 0;
  std::optional<uint64_t> dictionary_num_bytes;
  friend bool operator==(const ColumnSpaceUsage&, const ColumnSpaceUsage&) = default;
};

struct FieldUsage {
  std::string field_name;
  uint64_t num_bytes = 0;
  std::vector<std::optional<uint64_t>> sub_num_bytes;
  std::optional<ColumnSpaceUsage> column_num_bytes;

  // Records the size of one section; a section counted twice stops the program.
  void add_field_idx(size_t idx, uint64_t size);
  // A fast-field column: its column bytes plus its dictionary bytes.
  static FieldUsage for_column(std::string name, ColumnSpaceUsage usage);
  friend bool operator==(const FieldUsage&, const FieldUsage&) = default;
};

class PerFieldSpaceUsage {
 public:
  // Entries of one name are combined: totals and sections added, column usages merged.
  explicit PerFieldSpaceUsage(std::vector<FieldUsage> fields);
  const std::map<std::string, FieldUsage>& fields() const { return fields_; }
  uint64_t total() const { return total_; }

 private:
  std::map<std::string, FieldUsage> fields_;
  uint64_t total_ = 0;
};

// The two parts of a document store: its compressed blocks and its skip index.
struct StoreSpaceUsage {
  uint64_t block_area_bytes = 0;
  uint64_t skip_index_bytes = 0;
  friend bool operator==(const StoreSpaceUsage&, const StoreSpaceUsage&) = default;
};

// One component of a segment: per field, or a document store.
using ComponentSpaceUsage = std::variant<PerFieldSpaceUsage, StoreSpaceUsage>;

}  // namespace skarnel::space_usage
