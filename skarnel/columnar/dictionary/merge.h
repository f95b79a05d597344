// The merge of dictionary-encoded columns: one sorted dictionary from the inputs' dictionaries and
// the inputs' term ordinals renumbered into it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/columnar/column_index/merge.h"
#include "skarnel/columnar/dictionary/dictionary.h"

namespace skarnel::columnar {

inline constexpr std::string_view kMergedDictionaryTooLarge = "merged dictionary size exceeds u32::MAX bytes";

// Per input slot: merged ordinal of each of its terms (empty for an absent slot).
using TermOrdRemap = std::vector<std::vector<uint64_t>>;

// Writes the merged dictionary, the term-ordinal column over `index` and the dictionary length.
// `inputs` has one entry per input, null when absent. In a shuffled merge a term survives when an
// input without deletions holds it or a surviving row uses it. A damaged input (keys out of order,
// a term count or ordinal its dictionary does not have) fails with invalid data and its slot in
// `damaged`.
IoResult<void> merge_bytes_or_str_columns(const PendingColumnIndex& index,
                                          std::span<const BytesColumn* const> inputs, const MergeOrder& order,
                                          Write& out, std::optional<size_t>* damaged = nullptr);

// The renumbering onto the byte-ordered union of all input dictionaries; nothing is written.
IoResult<TermOrdRemap> merge_term_ordinals(std::span<const BytesColumn* const> inputs,
                                           std::optional<size_t>* damaged = nullptr);

}  // namespace skarnel::columnar
