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
int compare_entry(uint64_t keep, std::span<const uint8_t> suffix, std::span<const uint8_t> target, size_t& matched);

}  // namespace skarnel::sstable
