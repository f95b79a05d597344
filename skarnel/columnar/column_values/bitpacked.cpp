// The bit-packed codec: estimator, writer, loader and what the reader types share; the readers of
// u64, i64 and DateTime.
//   body := stats  packed (code - min) / gcd, num_bits each
#include "skarnel/columnar/column_values/bitpacked_reader.h"
#include "skarnel/columnar/column_values/packed_stream.h"

namespace skarnel::columnar {

// Mirrors `serialize`: the statistics, then the packed bits rounded up to whole bytes. For 1000,
// 3000, 7000 the gcd is 2000 and the amplitude 3, so 3 rows of 2 bits fill one byte.
std::optional<uint64_t> BitpackedSizeEstimator::estimate(const ColumnStats& stats) const {
  const uint64_t num_bits = compute_num_bits(stats.amplitude());
  return stats.num_bytes() + (uint64_t{stats.num_rows} * num_bits + 7) / 8;
}

IoResult<void> BitpackedSizeEstimator::serialize(const ColumnStats& stats, ValueIter<uint64_t>& codes,
                                                 Write& out) const {
  if (auto r = stats.serialize(out); !r) return r;
  const uint32_t num_bits = compute_num_bits(stats.amplitude());
  // With an amplitude of 0 each code equals the minimum, so the statistics alone restore the
  // column and `codes` is left unread.
  if (num_bits == 0) return {};
  const ExactDivider divider(stats.gcd);
  PackedStream stream(out);
  while (auto c = codes.next()) {
    // The minimum comes off before the division: what is left must be a multiple of gcd, which
    // holds when `stats` was collected from these same codes.
    if (auto r = stream.write(divider.divide(*c - stats.min_value), num_bits); !r) return r;
  }
  // The last code may end inside a byte: 10 codes of 3 bits make 30 bits, stored as 4 bytes. A
  // failure here is the writer's result too.
  return stream.close();
}

uint64_t BitpackedReaderBase::read_code(uint32_t idx) const {
  return rec_.stats.min_value +
         rec_.stats.gcd * bitpacker::BitUnpacker(rec_.num_bits).get(idx, rec_.data.as_span());
}

// Searches without unpacking to codes: the bounds are moved into the packed domain and compared
// there. Rows must hold (code - min) / gcd for this to work.
void BitpackedReaderBase::search_codes(uint64_t lo, uint64_t hi, RowRange rows,
                                       std::vector<RowId>& hits) const {
  // Cleared before the early return, so an empty result also replaces what the caller had in
  // `hits`.
  hits.clear();
  const uint64_t min = rec_.stats.min_value, gcd = rec_.stats.gcd;
  // Without the `hi < min` test, `hi - min` below would wrap to a huge upper bound.
  if (lo > hi || hi < min) return;
  const uint64_t s = lo < min ? 0 : lo - min;
  const uint64_t e = hi - min;
  // The lower bound rounds up and the upper one down. With min 100 and gcd 10, codes 105 to 134
  // become 1 to 3; with min 0, codes 3 to 7 become 1 to 0, which matches no row.
  const uint64_t plo = s / gcd + (s % gcd != 0 ? 1 : 0);
  const uint64_t phi = e / gcd;
  const uint32_t end = std::min(rows.end, rec_.stats.num_rows);
  bitpacker::BitUnpacker(rec_.num_bits)
      .get_ids_for_value_range(plo, phi, rows.start, end, rec_.data.as_span(), hits);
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
  // Deserializing moves the cursor past the statistics, so its remaining size tells where the
  // packed data starts.
  rec.data = body.slice_from(body.len() - cursor.size());
  rec.stats = *stats;
  // The width is not stored in the body; it is derived from the amplitude just as in `serialize`,
  // so both sides must keep using the same function.
  rec.num_bits = compute_num_bits(stats->amplitude());
  rec.mask = bitpacked_detail::width_mask(rec.num_bits);
  // Has to come before a reader is built: the readers compute byte positions from the row index
  // and rely on the data being long enough for num_rows codes.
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
