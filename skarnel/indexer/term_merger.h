// `TermMerger`: the term streams of one field across segments, merged in increasing byte order;
// each term comes with the (input, term ordinal) pairs of the inputs holding it.
//
// Belongs to the one merge thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/fst/fst.h"

namespace skarnel::indexer {

class TermMerger {
 public:
  // One stream per input, whose outputs are term ordinals; `segment_ords[i]` names input i.
  TermMerger(std::vector<std::unique_ptr<fst::KeyStream>> streams, std::vector<uint32_t> segment_ords);

  // False when every stream is exhausted; a stream error ends the merge as invalid data.
  IoResult<bool> advance();
  std::span<const uint8_t> key() const { return key_; }
  // (input index, term ordinal), by input index.
  std::span<const std::pair<size_t, uint64_t>> current() const { return current_; }
  uint32_t segment_ord(size_t input) const { return segment_ords_[input]; }

 private:
  fst::FstUnion union_;
  std::vector<uint32_t> segment_ords_;
  std::vector<uint8_t> key_;
  std::vector<std::pair<size_t, uint64_t>> current_;
};

}  // namespace skarnel::indexer
