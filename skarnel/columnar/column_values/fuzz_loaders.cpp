// Bug: a sanitizer report or crash while loading a stored block of column values and reading every
// position through every read path, or read paths that disagree with get_val. Refused blocks are
// expected errors. Byte 0 picks the loader: 0..5 the 64-bit value types, 6 addresses, 7 compact codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "skarnel/columnar/column_values/column_values.h"

using namespace skarnel;
using namespace skarnel::columnar;

namespace {

constexpr uint32_t kReadCap = 4096;  // zero-width columns may announce billions of rows

template <class T>
bool same(const T& a, const T& b) {
  if constexpr (U64Mappable<T>) {
    return to_u64(a) == to_u64(b);
  } else {
    return a == b;
  }
}

template <class T>
void exercise(const ColumnValues<T>& col, const uint8_t* data, size_t size) {
  const uint32_t n = std::min(col.num_vals(), kReadCap);
  std::vector<uint32_t> idx(n);
  for (uint32_t i = 0; i < n; ++i) idx[i] = n - 1 - i;
  auto vals = std::make_unique<T[]>(n);
  auto run = std::make_unique<T[]>(n);
  std::vector<std::optional<T>> opt(n);
  col.get_vals(idx, std::span<T>(vals.get(), n));
  col.get_vals_opt(idx, opt);
  col.get_range(0, std::span<T>(run.get(), n));
  auto it = col.iter();
  for (uint32_t i = 0; i < n; ++i) {
    const T v = col.get_val(i);
    auto next = it->next();
    if (!same(vals[n - 1 - i], v) || !opt[n - 1 - i] || !same(*opt[n - 1 - i], v) || !same(run[i], v) ||
        !next || !same(*next, v)) {
      std::abort();
    }
  }
  // Searches with bounds taken from the input; only their safety is checked here.
  T low = col.min_value(), high = col.max_value();
  if (n > 0 && size > 2) {
    low = col.get_val(data[size - 1] % n);
    high = col.get_val(data[size - 2] % n);
  }
  std::vector<RowId> hits;
  col.get_row_ids_for_value_range({low, high}, {0, n}, hits);
  // The end clipped by the reader itself, where the column is small enough to find every row.
  const RowId end = col.num_vals() <= kReadCap ? UINT32_MAX : n;
  col.get_row_ids_for_value_range({col.min_value(), col.max_value()}, {n / 2, end}, hits);
  if (n > 0) (void)it->nth(0);
}

template <class T>
void load_u64(SlabRef bytes, const uint8_t* data, size_t size) {
  auto col = load_u64_based_column_values<T>(std::move(bytes));
  if (col) exercise(**col, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // An allocation of exactly the block's length, so a read past it is reported.
  SlabRef bytes = SlabRef::from_vector(std::vector<uint8_t>(data + 1, data + size));
  switch (data[0] % 8) {
    case 0:
      load_u64<uint64_t>(bytes, data, size);
      break;
    case 1:
      load_u64<int64_t>(bytes, data, size);
      break;
    case 2:
      load_u64<double>(bytes, data, size);
      break;
    case 3:
      load_u64<bool>(bytes, data, size);
      break;
    case 4:
      load_u64<DateTime>(bytes, data, size);
      break;
    case 5:
      load_u64<uint32_t>(bytes, data, size);
      break;
    case 6:
      if (auto col = load_u128_based_column_values(bytes)) exercise(**col, data, size);
      break;
    case 7:
      if (auto col = load_u128_compact_codes(bytes)) exercise(**col, data, size);
      break;
  }
  return 0;
}
