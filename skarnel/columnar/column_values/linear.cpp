// The linear codec: one line through the column, the residuals above it bit-packed.
#include <fmt/format.h>

#include "skarnel/columnar/column_values/packed_stream.h"
#include "skarnel/columnar/column_values/reader_bodies.h"
#include "skarnel/columnar/column_values/u64_codecs.h"
#include "skarnel/common/panic.h"

namespace skarnel::columnar {

namespace {
// Distances are measured from the middle of the u64 range so that codes below the line fit too.
constexpr uint64_t kMidpoint = (uint64_t{1} << 63) - 1;
}  // namespace

// Holds codes back until kBlockLen have arrived, trains the line on those, then measures them and
// each later code as it comes. A column that ends sooner never gets a line, so estimate returns
// nothing and serialize panics.
void LinearSizeEstimator::collect(uint64_t code) {
  if (line_) {
    measure(code);
    return;
  }
  buffer_.push_back(code);
  if (buffer_.size() == kBlockLen) {
    line_ = Line::train(buffer_);
    // Replayed in arrival order, because measure takes a code's row from num_rows_.
    for (uint64_t c : buffer_) measure(c);
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
}

void LinearSizeEstimator::measure(uint64_t code) {
  // A code on the line gives 2^63 - 1 and one 3 below it gives 2^63 - 4, so min and max compare
  // correctly; the bare difference would wrap to almost 2^64 for codes below the line.
  const uint64_t d = code - line_->eval(num_rows_) + kMidpoint;
  min_distance_ = std::min(min_distance_, d);
  max_distance_ = std::max(max_distance_, d);
  ++num_rows_;
}

// Shifts the intercept so that the lowest distance becomes residual 0: a minimum of kMidpoint - 3
// lowers it by 3, modulo 2^64. Must run once, after the last collect and before serialize; a
// second call would shift the line again.
void LinearSizeEstimator::finalize() {
  if (line_) line_->intercept += min_distance_ - kMidpoint;
}

std::optional<uint64_t> LinearSizeEstimator::estimate(const ColumnStats& stats) const {
  if (!line_) return std::nullopt;
  const uint64_t num_bits = compute_num_bits(max_distance_ - min_distance_);
  // One byte for the width, then the residual bits rounded up to whole bytes: 10 rows of 7 bits
  // take (70 + 7) / 8 = 9.
  return stats.num_bytes() + line_->num_bytes() + 1 + (num_bits * stats.num_rows + 7) / 8;
}

// Second pass over the column: `codes` must repeat what collect saw, in the same order, since line
// and width were fitted to it.
IoResult<void> LinearSizeEstimator::serialize(const ColumnStats& stats, ValueIter<uint64_t>& codes,
                                              Write& out) const {
  if (!line_) panic("linear writer: asked to write a column it has no estimate for");
  std::vector<uint8_t> head;
  stats.serialize(head);
  line_->serialize(head);
  const uint32_t num_bits = compute_num_bits(max_distance_ - min_distance_);
  head.push_back(static_cast<uint8_t>(num_bits));
  if (auto r = out.write_all(head); !r) return r;
  PackedStream stream(out);
  uint32_t i = 0;
  while (auto c = codes.next()) {
    // The wrapped difference fits num_bits only because finalize has lowered the line to the
    // smallest distance.
    if (auto r = stream.write(*c - line_->eval(i++), num_bits); !r) return r;
  }
  return stream.close();
}

namespace {

struct LinearRecord {
  SlabRef data;
  ColumnStats stats;
  Line line;
  bitpacker::BitUnpacker unpacker{0};
};

template <class T>
class LinearReader final : public CodecReader<LinearReader<T>, T> {
 public:
  explicit LinearReader(LinearRecord rec) : rec_(std::move(rec)) {}
  // The sum wraps modulo 2^64 as the subtraction in serialize did, which restores the code
  // exactly.
  uint64_t read_code(uint32_t idx) const {
    return rec_.line.eval(idx) + rec_.unpacker.get(idx, rec_.data.as_span());
  }
  T min_value() const override { return from_u64<T>(rec_.stats.min_value); }
  T max_value() const override { return from_u64<T>(rec_.stats.max_value); }
  uint32_t num_vals() const override { return rec_.stats.num_rows; }

 private:
  LinearRecord rec_;
};

}  // namespace

template <class T>
IoResult<ColumnValuesPtr<T>> load_linear(SlabRef body) {
  ByteCursor cursor = body.as_span();
  LinearRecord rec;
  auto stats = ColumnStats::deserialize(cursor);
  if (!stats) return std::unexpected(stats.error());
  auto line = Line::deserialize(cursor);
  if (!line) return std::unexpected(line.error());
  // The width byte has no decoder of its own to report a body that ends after the line.
  if (cursor.empty()) return std::unexpected(IoError::unexpected_eof(std::string(kFillBuffer)));
  const uint32_t num_bits = cursor[0];
  cursor = cursor.subspan(1);
  auto unpacker = bitpacker::BitUnpacker::from_stored(num_bits);
  if (!unpacker) return std::unexpected(unpacker.error());
  rec.data = body.slice_from(body.len() - cursor.size());
  // Checked once at load, since read_code has no way to return an error.
  if (auto ok = bitpacker::check_packed_data(num_bits, stats->num_rows, rec.data.len()); !ok) {
    return std::unexpected(ok.error());
  }
  rec.stats = *stats;
  rec.line = *line;
  rec.unpacker = *unpacker;
  return std::make_shared<LinearReader<T>>(std::move(rec));
}

// The template is defined in this .cpp, so a value type without an instantiation here fails at
// link time.
template IoResult<ColumnValuesPtr<uint64_t>> load_linear<uint64_t>(SlabRef);
template IoResult<ColumnValuesPtr<int64_t>> load_linear<int64_t>(SlabRef);
template IoResult<ColumnValuesPtr<double>> load_linear<double>(SlabRef);
template IoResult<ColumnValuesPtr<bool>> load_linear<bool>(SlabRef);
template IoResult<ColumnValuesPtr<DateTime>> load_linear<DateTime>(SlabRef);
template IoResult<ColumnValuesPtr<uint32_t>> load_linear<uint32_t>(SlabRef);

}  // namespace skarnel::columnar
