#include "skarnel/columnar/column_values/line.h"

namespace skarnel::columnar {

namespace {
constexpr uint64_t kHalfRange = uint64_t{1} << 63;
constexpr uint64_t kMaxMagnitude = 0x7FFFFFFF;
}  // namespace

Line Line::train(std::span<const uint64_t> values) {
  const size_t n = values.size();
  const uint64_t first = values.front();
  const uint64_t last = values.back();
  if (n == 1) return Line{};
  const uint64_t dy = last - first;
  const bool rises = dy <= kHalfRange;
  const uint64_t magnitude = rises ? dy : first - last;
  Line line;
  if (magnitude <= kMaxMagnitude) {
    const uint64_t s = (magnitude << 32) / (n - 1);
    line.slope = rises ? s : ~s;
  }
  // Keys measured from just below the first value: a value up to 2^32 - 1 under the line through
  // the first one still gets a small residual; the smallest key becomes the intercept.
  const uint64_t shift = first - 0xFFFFFFFFull;
  uint64_t best_key = UINT64_MAX;
  uint64_t best_r = 0;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t r = values[i] - line.eval(static_cast<uint32_t>(i));
    const uint64_t key = r - shift;
    if (!any || key < best_key) {
      best_key = key;
      best_r = r;
      any = true;
    }
  }
  line.intercept = best_r;
  return line;
}

void Line::serialize(std::vector<uint8_t>& out) const {
  VInt::write_u64_to_vec(slope, out);
  VInt::write_u64_to_vec(intercept, out);
}

IoResult<Line> Line::deserialize(ByteCursor& cursor) {
  auto slope = read_vint_from_byte_slice(cursor);
  if (!slope) return std::unexpected(slope.error());
  auto intercept = read_vint_from_byte_slice(cursor);
  if (!intercept) return std::unexpected(intercept.error());
  return Line{*slope, *intercept};
}

}  // namespace skarnel::columnar
