// The bit-packed codec: estimator, writer, loader and what the reader types share; the readers of
// u64, i64 and DateTime.
//   body := stats  packed (code - min) / gcd, num_bits each
#include "skarnel/columnar/column_values/bitpacked_reader.h"
#include "skarnel/columnar/column_values/packed_stream.h"

namespace skarnel::columnar {

std::optional<uint64_t> BitpackedSizeEstimator::estimate(const ColumnStats& stats) const {
  const uint64_t num_bits = compute_num_bits(stats.amplitude());
  return stats.num_bytes() + (uint64_t{stats.num_rows} * num_bits + 7) / 8;
}

IoResult<void> BitpackedSizeEstimator::serialize(const ColumnStats& stats, ValueIter<uint64_t>& codes,
                                                 Write& out) const {
  if (auto r = stats.serialize(out); !r) return r;
  const uint32_t num_bits = compute_num_bits(stats.amplitude());
  if (num_bits == 0) return {};
  const ExactDivider divider(stats.gcd);
  PackedStream stream(out);
  while (auto c = codes.next()) {
    if (auto r = stream.write(divider.divide(*c - stats.min_value), num_bits); !r) return r;
  }
  return stream.close();
}

uint64_t BitpackedReaderBase::read_code(uint32_t idx) const {
  return rec_.stats.min_value +
         rec_.stats.gcd * bitpacker::BitUnpacker(rec_.num_bits).get(idx, rec_.data.as_span());
}

void BitpackedReaderBase::search_codes(uint64_t lo, uint64_t hi, RowRange rows,
                                       std::vector<RowId>& hits) const {
  hits.clear();
  const uint64_t min = rec_.stats.min_value, gcd = rec_.stats.gcd;
  if (lo > hi || hi < min) return;
  const uint64_t s = lo < min ? 0 : lo - min;
  const uint64_t e = hi - min;
  const uint64_t plo = s / gcd + (s % gcd != 0 ? 1 : 0);
  const uint64_t phi = e / gcd;
  const uint32_t end = std::min(rows.end, rec_.stats.num_rows);
  bitpacker::BitUnpacker(rec_.num_bits)
      .get_ids_for_value_range(plo, phi, rows.start, end, rec_.data.as_span(), hits);
}

void BitpackedReaderBase::bulk_range(uint32_t s0, std::span<uint64_t> out) const {
  const size_t n = out.size();
  if (n == 0) return;
  const uint32_t w = rec_.num_bits;
  const uint64_t m = rec_.mask;
  const uint8_t* data = rec_.data.data();
  const uint64_t len = rec_.data.len();
  const uint64_t min = rec_.stats.min_value, gcd = rec_.stats.gcd;
  const bitpacker::BitUnpacker unpacker(w);
  if (w == 0) {
    std::fill(out.begin(), out.end(), 0);
  } else if (uint64_t{s0} + n > (uint64_t{1} << 32) || (((uint64_t{s0} + n - 1) * w) >> 3) + 8 > len) {
    // Near the end of the data, or a run whose positions wrap at 2^32: value by value.
    for (size_t i = 0; i < n; ++i) out[i] = unpacker.get(s0 + static_cast<uint32_t>(i), rec_.data.as_span());
  } else {
    using bitpacked_detail::load_u64;
    auto word_at = [&](uint64_t bit) { return load_u64(data + (bit >> 3)) >> (bit & 7); };
    if (n == 64 && w <= 8) {
      const uint64_t first = uint64_t{s0} * w;
      const uint64_t byte0 = first >> 3;
      const uint32_t shift = first & 7;
      for (uint32_t j = 0; j < 8; ++j) {
        const uint64_t word = load_u64(data + byte0 + j * w) >> shift;
        for (uint32_t k = 0; k < 8; ++k) out[8 * j + k] = (word >> (k * w)) & m;
      }
    } else {
      size_t i = 0;
      for (; i + 4 <= n; i += 4) {
        const uint64_t p = (uint64_t{s0} + i) * w;
        if (w <= 14 || w == 16) {
          const uint64_t word = word_at(p);
          out[i] = word & m;
          out[i + 1] = (word >> w) & m;
          out[i + 2] = (word >> (2 * w)) & m;
          out[i + 3] = (word >> (3 * w)) & m;
        } else if (w <= 28 || w == 32) {
          const uint64_t a = word_at(p), b = word_at(p + 2 * w);
          out[i] = a & m;
          out[i + 1] = (a >> w) & m;
          out[i + 2] = b & m;
          out[i + 3] = (b >> w) & m;
        } else {
          for (uint32_t k = 0; k < 4; ++k) out[i + k] = word_at(p + k * w) & m;
        }
      }
      for (; i < n; ++i) out[i] = word_at((uint64_t{s0} + i) * w) & m;
    }
  }
  if (gcd != 1 || min != 0) {
    for (auto& v : out) v = min + gcd * v;
  }
}

std::unique_ptr<ValueIter<uint64_t>> BitpackedReaderBase::code_iter() const {
  return std::make_unique<PositionIter<BitpackedReaderBase, uint64_t>>(*this, rec_.stats.num_rows);
}

template <class T>
IoResult<ColumnValuesPtr<T>> load_bitpacked(SlabRef body) {
  ByteCursor cursor = body.as_span();
  auto stats = ColumnStats::deserialize(cursor);
  if (!stats) return std::unexpected(stats.error());
  BitpackedRecord rec;
  rec.data = body.slice_from(body.len() - cursor.size());
  rec.stats = *stats;
  rec.num_bits = compute_num_bits(stats->amplitude());
  rec.mask = bitpacked_detail::width_mask(rec.num_bits);
  if (auto ok = bitpacker::check_packed_data(rec.num_bits, rec.stats.num_rows, rec.data.len()); !ok) {
    return std::unexpected(ok.error());
  }
  return make_bitpacked_reader<T>(std::move(rec), false);
}

template ColumnValuesPtr<uint64_t> make_bitpacked_reader<uint64_t>(BitpackedRecord, bool);
template ColumnValuesPtr<int64_t> make_bitpacked_reader<int64_t>(BitpackedRecord, bool);
template ColumnValuesPtr<DateTime> make_bitpacked_reader<DateTime>(BitpackedRecord, bool);
template IoResult<ColumnValuesPtr<uint64_t>> load_bitpacked<uint64_t>(SlabRef);
template IoResult<ColumnValuesPtr<int64_t>> load_bitpacked<int64_t>(SlabRef);
template IoResult<ColumnValuesPtr<double>> load_bitpacked<double>(SlabRef);
template IoResult<ColumnValuesPtr<bool>> load_bitpacked<bool>(SlabRef);
template IoResult<ColumnValuesPtr<DateTime>> load_bitpacked<DateTime>(SlabRef);
template IoResult<ColumnValuesPtr<uint32_t>> load_bitpacked<uint32_t>(SlabRef);

}  // namespace skarnel::columnar
