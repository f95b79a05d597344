// Iterates the keys of a key range of a table in increasing order, with their values and their
// ordinals in the whole table.
//
// A streamer owns its bytes (the blocks that can hold the range), its bounds and its position;
// the current key is a view into its own buffer, valid until the next advance. Thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/fst/fst.h"
#include "skarnel/sstable/delta.h"
#include "skarnel/sstable/value.h"

namespace skarnel::sstable {

// Unbounded, Included(key) or Excluded(key), owning the key.
using KeyBound = fst::StreamBound;
using BoundKind = fst::StreamBound::Kind;

template <class ValueReader>
class SSTableStreamer {
 public:
  using Value = typename ValueReader::Value;

  // `first_ordinal` is the ordinal of the first key in `blocks`.
  SSTableStreamer(SlabRef blocks, uint64_t first_ordinal, KeyBound lower, KeyBound upper);

  // True when a key inside the range is current; false at the end of the range, and from then on.
  // A block that cannot be read ends the stream too: check error() after the first false.
  bool advance();

  std::span<const uint8_t> key() const { return key_; }
  const Value& value() const { return reader_.value(); }
  // REQUIRES: the last advance returned true.
  uint64_t term_ord() const { return *term_ord_; }
  // What ended the stream early, if anything.
  const std::optional<IoError>& error() const { return error_; }

 private:
  // The next entry of the delta reader; false at the end or on an error (kept in error_).
  bool next_entry();
  bool skip_to_lower_bound();
  bool below_upper(int cmp) const;

  SSTableDeltaReader<ValueReader> reader_;
  std::vector<uint8_t> key_;
  std::optional<uint64_t> term_ord_;
  KeyBound lower_;
  KeyBound upper_;
  size_t upper_matched_ = 0;
  bool passed_lower_;
  bool done_ = false;
  std::optional<IoError> error_;
};

extern template class SSTableStreamer<SSTableRangeValueReader>;
extern template class SSTableStreamer<SSTableNoValueReader>;

}  // namespace skarnel::sstable
