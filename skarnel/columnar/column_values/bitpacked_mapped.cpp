// The bit-packed readers of f64, bool and RowId (apart from the other value types, so the two
// halves of the 84 reader types compile in parallel).
#include "skarnel/columnar/column_values/bitpacked_reader.h"

namespace skarnel::columnar {

template ColumnValuesPtr<double> make_bitpacked_reader<double>(BitpackedRecord, bool);
template ColumnValuesPtr<bool> make_bitpacked_reader<bool>(BitpackedRecord, bool);
template ColumnValuesPtr<uint32_t> make_bitpacked_reader<uint32_t>(BitpackedRecord, bool);

}  // namespace skarnel::columnar
