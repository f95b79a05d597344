// Fixtures shared by the store tests: stores in a RAM-backed managed directory, generated document
// bytes, and a store body assembled by hand from blocks and a skip index.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "skarnel/directory/managed_directory.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/store/store.h"

namespace skarnel::store::testing {

inline directory::ManagedDirectory ram_dir() {
  return *directory::ManagedDirectory::wrap(std::make_unique<directory::RamDirectory>());
}

// Document i: a length that varies with i, bytes derived from i.
inline std::vector<uint8_t> doc_bytes(uint32_t i) {
  // Lengths run from 0 to 299, and document 0 is empty, as is every 300th after it; document 102
  // has 3774 % 300 = 174 bytes.
  std::vector<uint8_t> out((i * 37) % 300);
  // The text repeats every 22 bytes, shifted by i. Adding i at each seventh byte tells apart
  // documents whose numbers differ by 22 and so share a shift.
  for (size_t k = 0; k < out.size(); ++k)
    out[k] = static_cast<uint8_t>("lorem ipsum dolor sit "[(i + k) % 22] + (k % 7 == 0 ? i : 0));
  return out;
}

// Documents from, from + 1 and so on: docs(12, 40) gives documents 40 to 51.
inline std::vector<std::vector<uint8_t>> docs(uint32_t n, uint32_t from = 0) {
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(doc_bytes(from + i));
  return out;
}

// Tests fill this by position, as in {c, 300, false}, so the field order matters.
struct StoreOptions {
  Compressor compressor = Compressor::Lz4;
  size_t block_size = 16384;
  bool thread = false;
};

// Returns void because ASSERT_TRUE needs that; a failure leaves this helper but not the calling
// test.
inline void write_store(const directory::ManagedDirectory& dir, const std::string& path,
                        const std::vector<std::vector<uint8_t>>& documents, StoreOptions o = {}) {
  auto w = StoreWriter::create(*dir.open_write(path), o.compressor, o.block_size, o.thread);
  ASSERT_TRUE(w);
  for (const auto& d : documents) ASSERT_TRUE(w->store_bytes(d));
  // Closing writes the last, partly filled block and completes the store.
  auto r = std::move(*w).close();
  ASSERT_TRUE(r) << r.error().message;
}

inline StoreReader open_store(const directory::ManagedDirectory& dir, const std::string& path,
                              size_t cache = 4) {
  auto body = dir.open_read(path);
  EXPECT_TRUE(body);
  auto r = StoreReader::open(*body, cache);
  EXPECT_TRUE(r) << r.error().message;
  return std::move(*r);
}

inline std::vector<uint8_t> body_bytes(const directory::ManagedDirectory& dir, const std::string& path) {
  auto s = dir.open_read(path)->read_bytes();
  return {s->data(), s->data() + s->len()};
}

inline std::vector<Checkpoint> all_checkpoints(const StoreReader& r) {
  std::vector<Checkpoint> out;
  CheckpointIter it = r.checkpoints();
  // Stops quietly at a walk error, so a damaged index gives a shorter list.
  while (auto c = it.next()) {
    if (!*c) break;
    out.push_back(**c);
  }
  return out;
}

inline std::vector<uint8_t> to_vec(const SlabRef& s) { return {s.data(), s.data() + s.len()}; }

// A store body: the block area, the skip index bytes and a footer.
inline std::vector<uint8_t> assemble(const std::vector<uint8_t>& area, const std::vector<uint8_t>& index,
                                     Compressor c, uint32_t version = kDocStoreVersion) {
  // The footer's index offset is the area size, so the index follows directly. Nothing else is
  // checked, which lets tests pass damaged parts.
  std::vector<uint8_t> out = area;
  out.insert(out.end(), index.begin(), index.end());
  DocStoreFooter{version, area.size(), c}.serialize_into(out);
  return out;
}

// Hands back the result unopened, so tests can examine a failure.
inline IoResult<StoreReader> open_bytes(std::vector<uint8_t> bytes, size_t cache = 2) {
  return StoreReader::open(FileSlice(SlabRef::from_vector(std::move(bytes))), cache);
}

// Takes the builder by value, as serializing consumes it.
inline std::vector<uint8_t> serialize_index(SkipIndexBuilder b) {
  std::vector<uint8_t> out;
  VecWriter w(out);
  EXPECT_TRUE(std::move(b).serialize_into(w));
  return out;
}

}  // namespace skarnel::store::testing
