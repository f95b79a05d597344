/*
 * Assigns terms dense arrival ids while indexing, turns those ids into byte-order ranks when the
 * column is written, and opens the written form again. Recording goes through get_or_allocate_id;
 * both table builders then start from sorted_terms, and serialize also streams the terms out in
 * that order. Reading works from the end, since the last four bytes say where the dictionary stops
 * and the ordinals begin.
 */
#include "skarnel/columnar/dictionary/dictionary.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace skarnel::columnar {

ArrivalId TermIdTable::get_or_allocate_id(std::span<const uint8_t> term, stacker::MemoryArena& arena) {
  // Taken before the insert, so a new term gets the current count as its id and ids stay dense
  // from 0: recording b, a, b gives 0, 1, 0.
  const ArrivalId next = static_cast<ArrivalId>(map_.len());
  return map_.mutate_or_create<ArrivalId>(
      term, arena, [&](std::optional<ArrivalId> present) { return present.value_or(next); });
}

std::vector<std::pair<std::span<const uint8_t>, ArrivalId>> TermIdTable::sorted_terms(
    const stacker::MemoryArena& arena) const {
  std::vector<std::pair<std::span<const uint8_t>, ArrivalId>> terms;
  terms.reserve(map_.len());
  auto it = map_.iter(arena);
  while (auto e = it.next()) terms.emplace_back(e->key, arena.read<ArrivalId>(e->value_addr));
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
  });
  return terms;
}

// The table is indexed by arrival id. For b with id 0 and a with id 1 the sorted order is a, b, so
// the result is {1, 0}.
std::vector<uint32_t> TermIdTable::unordered_to_ordinal(const stacker::MemoryArena& arena) const {
  auto terms = sorted_terms(arena);
  std::vector<uint32_t> table(terms.size(), 0);
  for (uint32_t k = 0; k < terms.size(); ++k) table[terms[k].second] = k;
  return table;
}

IoResult<std::vector<uint32_t>> TermIdTable::serialize(const stacker::MemoryArena& arena, Write& out) const {
  auto terms = sorted_terms(arena);
  std::vector<uint32_t> table(terms.size(), 0);
  sstable::SSTableWriter<sstable::SSTableNoValueWriter> writer(out);
  for (uint32_t k = 0; k < terms.size(); ++k) {
    table[terms[k].second] = k;
    if (auto r = writer.insert(terms[k].first); !r) return std::unexpected(r.error());
  }
  if (auto r = writer.finish(); !r) return std::unexpected(r.error());
  return table;
}

IoResult<BytesColumn> open_column_bytes(SlabRef bytes, uint32_t format_version) {
  if (bytes.len() < 4)
    return std::unexpected(IoError::invalid_data("Damaged dictionary column: shorter than 4 bytes"));
  uint32_t d;
  std::memcpy(&d, bytes.data() + bytes.len() - 4, 4);
  // The length test above keeps this subtraction from wrapping. With 100 bytes and d = 60, the
  // dictionary takes bytes 0 to 60, the ordinal column 60 to 96 and the length the last 4.
  if (d > bytes.len() - 4) {
    return std::unexpected(IoError::invalid_data("Damaged dictionary column: dictionary length " +
                                                 std::to_string(d) + " past the column"));
  }
  auto dictionary = TermDictionary::from_bytes(bytes.slice(0, d));
  if (!dictionary) return std::unexpected(dictionary.error());
  auto ordinals = open_column<uint64_t>(bytes.slice(d, bytes.len() - 4), format_version);
  if (!ordinals) return std::unexpected(ordinals.error());
  // Ordinals past the dictionary would name no term.
  if (ordinals->values->num_vals() > 0 && ordinals->values->max_value() >= dictionary->num_terms()) {
    return std::unexpected(
        IoError::invalid_data("Damaged dictionary column: term ordinal past the dictionary"));
  }
  return BytesColumn{std::make_shared<const TermDictionary>(std::move(*dictionary)), std::move(*ordinals), d};
}

}  // namespace skarnel::columnar
