/*
 * Builds per-field size records and folds them into one map keyed by field name. Sections are
 * recorded one by one into a growing list of optional sizes, and the map's constructor adds up
 * entries that repeat a name, keeping a grand total alongside.
 */
#include "skarnel/space_usage/space_usage.h"

#include <cstdio>
#include <cstdlib>

namespace skarnel::space_usage {

void FieldUsage::add_field_idx(size_t idx, uint64_t size) {
  // Index 2 on an empty list makes three slots; slots 0 and 1 stay empty, which differs from a
  // recorded size of 0.
  if (sub_num_bytes.size() < idx + 1) sub_num_bytes.resize(idx + 1);
  if (sub_num_bytes[idx]) {
    std::fputs("skarnel: assertion failed: self.sub_num_bytes[idx].is_none()\n", stderr);
    std::abort();
  }
  sub_num_bytes[idx] = size;
  num_bytes += size;
}

FieldUsage FieldUsage::for_column(std::string name, ColumnSpaceUsage usage) {
  FieldUsage f;
  f.field_name = std::move(name);
  f.num_bytes = usage.column_num_bytes + usage.dictionary_num_bytes.value_or(0);
  f.column_num_bytes = usage;
  return f;
}

PerFieldSpaceUsage::PerFieldSpaceUsage(std::vector<FieldUsage> fields) {
  for (FieldUsage& f : fields) {
    // Counted before merging, so repeated names add to the total too.
    total_ += f.num_bytes;
    auto [it, inserted] = fields_.try_emplace(f.field_name, f);
    if (inserted) continue;
    FieldUsage& present = it->second;
    present.num_bytes += f.num_bytes;
    if (present.sub_num_bytes.size() < f.sub_num_bytes.size())
      present.sub_num_bytes.resize(f.sub_num_bytes.size());
    for (size_t i = 0; i < f.sub_num_bytes.size(); ++i) {
      if (f.sub_num_bytes[i])
        present.sub_num_bytes[i] = present.sub_num_bytes[i].value_or(0) + *f.sub_num_bytes[i];
    }
    if (!present.column_num_bytes) {
      present.column_num_bytes = f.column_num_bytes;
    } else if (f.column_num_bytes) {
      ColumnSpaceUsage& c = *present.column_num_bytes;
      c.column_num_bytes += f.column_num_bytes->column_num_bytes;
      if (c.dictionary_num_bytes && f.column_num_bytes->dictionary_num_bytes) {
        *c.dictionary_num_bytes += *f.column_num_bytes->dictionary_num_bytes;
      } else if (!c.dictionary_num_bytes) {
        // Takes over the incoming dictionary size, which may itself be absent; an absent size
        // never erases a present one.
        c.dictionary_num_bytes = f.column_num_bytes->dictionary_num_bytes;
      }
    }
  }
}

}  // namespace skarnel::space_usage
