// Byte-key helpers shared by the writer, the index and the readers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "skarnel/common/io_error.h"

namespace skarnel::sstable {

// A key entry that keeps more bytes than the previous key has (invalid data).
IoError keep_past_previous_key();

size_t common_prefix_len(std::span<const uint8_t> a, std::span<const uint8_t> b);

// "Keys should be increasing. (<previous> > <next>)", both quoted.
std::string keys_out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> next);

// Compares a key given as a key entry with `target`, incrementally: the key shares its first
// `keep` bytes with the previous key, and `matched` is the common prefix length of the previous
// key and `target`. Valid while keys increase and the previous key was below `target` (keep = 0
// compares the whole suffix). Updates `matched` to the key's common prefix with `target` where it
// is known. Returns < 0, 0 or > 0.
inline int compare_entry(uint64_t keep, std::span<const uint8_t> suffix, std::span<const uint8_t> target,
                         size_t& matched) {
  if (keep == 0) {
    matched = common_prefix_len(suffix, target);
  } else if (keep > matched) {
    // The key agrees with the previous key where that one fell below the target.
    return -1;
  } else if (keep < matched) {
    matched = keep;
    return 1;
  } else {
    for (uint8_t b : suffix) {
      if (matched == target.size()) return 1;
      if (b != target[matched]) return b < target[matched] ? -1 : 1;
      ++matched;
    }
    return matched == target.size() ? 0 : -1;
  }
  // Whole key in `suffix`.
  if (matched < suffix.size() && matched < target.size()) return suffix[matched] < target[matched] ? -1 : 1;
  if (suffix.size() == target.size()) return 0;
  return suffix.size() < target.size() ? -1 : 1;
}

}  // namespace skarnel::sstable
