// Helpers of the sstable tests: tables built from key lists, streams collected into vectors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "skarnel/sstable/sstable.h"

namespace skarnel::sstable::testing {

inline std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string text(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

inline std::vector<uint8_t> term_table(const std::vector<std::string>& keys) {
  std::vector<uint8_t> out;
  VecWriter sink(out);
  SSTableWriter<SSTableNoValueWriter> w(sink);
  for (const auto& k : keys) EXPECT_TRUE(w.insert(bytes(k)));
  EXPECT_TRUE(w.finish());
  return out;
}

// Keys with contiguous ranges: key i covers [10 * i, 10 * i + 10) shifted by `base`.
inline std::vector<uint8_t> range_table(const std::vector<std::string>& keys, uint64_t base = 0) {
  std::vector<uint8_t> out;
  VecWriter sink(out);
  SSTableWriter<SSTableRangeValueWriter> w(sink);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_TRUE(w.insert(bytes(keys[i]), {base + 10 * i, base + 10 * i + 10}));
  EXPECT_TRUE(w.finish());
  return out;
}

template <class VR>
SSTableDictionary<VR> open_table(const std::vector<uint8_t>& table) {
  auto d = SSTableDictionary<VR>::from_bytes(SlabRef::from_vector(table));
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  return std::move(*d);
}

struct Streamed {
  std::vector<std::pair<std::string, uint64_t>> keys;  // key, ordinal
  std::optional<IoError> error;
};

template <class VR>
Streamed collect(IoResult<SSTableStreamer<VR>> s) {
  Streamed out;
  if (!s) {
    out.error = s.error();
    return out;
  }
  while (s->advance()) out.keys.push_back({text(s->key()), s->term_ord()});
  out.error = s->error();
  return out;
}

// The error of a result; one with the message "<no error>" when it succeeded.
template <class T>
IoError error_of(const IoResult<T>& r) {
  return r ? IoError::other("<no error>") : r.error();
}

inline void append_u64(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline uint64_t read_u64_at(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}

}  // namespace skarnel::sstable::testing
