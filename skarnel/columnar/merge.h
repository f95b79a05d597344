// The merge of the columnar files of several segments into one, in a stacked or shuffled row order.
//
// One column is written per (name, type category) that an input has or the caller requires;
// numerical columns of one name are brought to one type. Runs on the calling merge thread; the
// inputs are only read.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skarnel/columnar/column_index/merge.h"
#include "skarnel/columnar/columnar_reader.h"

namespace skarnel::columnar {

inline constexpr std::string_view kRequiredColumnConflict =
    "Required column conflicts with another required column of the same type category.";

// The row counts of the inputs, stacked one after the other.
StackMergeOrder stack_merge_order(std::span<const ColumnarReader* const> inputs);

// The column as another numerical type, or none when its values do not fit.
std::optional<DynamicColumn> coerce_numerical(const DynamicColumn& column, NumericalType to);

// Writes the merged file. Errors: the inputs' listing and opening errors, invalid input for
// conflicting required types and failed coercions, the merged-dictionary size error, output errors.
// When the error lies in one input's data, its slot goes to `damaged`.
IoResult<void> merge_columnar(std::span<const ColumnarReader* const> inputs,
                              std::span<const std::pair<std::string, ColumnType>> required_columns,
                              const MergeOrder& order, Write& out, std::optional<size_t>* damaged = nullptr);

}  // namespace skarnel::columnar
