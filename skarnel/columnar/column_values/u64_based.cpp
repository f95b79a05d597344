// The block of 64-bit column values: codec byte, then the body of the codec with the smallest
// estimate among those the caller allows.
//   block := codec:u8 (0 bit-packed, 1 linear, 2 blockwise linear) body
#include "skarnel/columnar/column_values/reader_bodies.h"
#include "skarnel/columnar/column_values/u64_codecs.h"

namespace skarnel::columnar {

// Each call builds a fresh estimator, because the linear and blockwise ones gather state over the
// codes of a single column.
std::unique_ptr<CodecSizeEstimator> new_estimator(CodecType codec) {
  switch (codec) {
    case CodecType::Bitpacked:
      return std::make_unique<BitpackedSizeEstimator>();
    case CodecType::Linear:
      return std::make_unique<LinearSizeEstimator>();
    case CodecType::BlockwiseLinear:
      return std::make_unique<BlockwiseLinearSizeEstimator>();
  }
  return nullptr;
}

// Takes the list by value because the winner's estimator is moved out and later writes the body. A
// codec whose estimate is nullopt is passed over. With sizes 900, 700 and 700 the second candidate
// wins: a later one must be strictly smaller to replace it, so ties go to the caller's order. With
// no usable candidate the result is nullopt.
std::optional<CodecCandidate> cheapest_codec(std::vector<CodecCandidate> candidates,
                                             const ColumnStats& stats) {
  std::optional<CodecCandidate> best;
  uint64_t best_size = 0;
  for (auto& candidate : candidates) {
    const std::optional<uint64_t> size = candidate.second->estimate(stats);
    if (!size) continue;
    if (!best || *size < best_size) {
      best = std::move(candidate);
      best_size = *size;
    }
  }
  return best;
}

// Iterates the values twice, first to size the codecs and then to write, so `values` must yield
// the same sequence from both boxed_iter() calls.
template <class T>
IoResult<void> serialize_u64_based_column_values(const Iterable<T>& values, std::span<const CodecType> codecs,
                                                 Write& out) {
  std::vector<CodecCandidate> candidates;
  for (CodecType codec : codecs) candidates.emplace_back(codec, new_estimator(codec));
  ColumnStatsCollector collector;
  {
    auto it = values.boxed_iter();
    while (auto v = it->next()) {
      const uint64_t code = to_u64(*v);
      collector.collect(code);
      for (auto& c : candidates) c.second->collect(code);
    }
  }
  // Tells the estimators that the codes have ended, so it must follow the last collect and precede
  // the estimates.
  for (auto& c : candidates) c.second->finalize();
  const ColumnStats stats = collector.stats();
  auto best = cheapest_codec(std::move(candidates), stats);
  // Nothing has reached `out` yet at this point. Linear as the sole allowed codec with 100 values
  // ends here, as does an empty codec list.
  if (!best) return std::unexpected(IoError::invalid_data(std::string(kNoApplicableCodec)));
  const uint8_t codec_byte = static_cast<uint8_t>(best->first);
  if (auto r = out.write_all(std::span<const uint8_t>(&codec_byte, 1)); !r) return r;
  // uint64_t values are their own codes. Other types are mapped again on the fly, so the codec
  // writes the codes it was sized on.
  if constexpr (std::is_same_v<T, uint64_t>) {
    auto codes = values.boxed_iter();
    return best->second->serialize(stats, *codes, out);
  } else {
    ConvertingIter<T, uint64_t, &MappableToU64<T>::to_u64> codes(values.boxed_iter());
    return best->second->serialize(stats, codes, out);
  }
}

template <class T>
IoResult<ColumnValuesPtr<T>> load_u64_based_column_values(SlabRef bytes) {
  // The emptiness test must come before bytes[0] is read.
  if (bytes.is_empty() || bytes[0] > 2)
    return std::unexpected(IoError::invalid_data(std::string(kBadCodecType)));
  const auto codec = static_cast<CodecType>(bytes[0]);
  SlabRef body = bytes.slice_from(1);
  switch (codec) {
    case CodecType::Bitpacked:
      return load_bitpacked<T>(std::move(body));
    case CodecType::Linear:
      return load_linear<T>(std::move(body));
    case CodecType::BlockwiseLinear:
      return load_blockwise_linear<T>(std::move(body));
  }
  return std::unexpected(IoError::invalid_data(std::string(kBadCodecType)));
}

#define SKARNEL_U64_BASED(T)                                                                        \
  template IoResult<void> serialize_u64_based_column_values<T>(const Iterable<T>&,                  \
                                                               std::span<const CodecType>, Write&); \
  template IoResult<ColumnValuesPtr<T>> load_u64_based_column_values<T>(SlabRef);
SKARNEL_U64_BASED(uint64_t)
SKARNEL_U64_BASED(int64_t)
SKARNEL_U64_BASED(double)
SKARNEL_U64_BASED(bool)
SKARNEL_U64_BASED(DateTime)
SKARNEL_U64_BASED(uint32_t)
#undef SKARNEL_U64_BASED

}  // namespace skarnel::columnar
