/*
 * Converts a `TermInfo` to and from a 28-byte little-endian record: the document frequency, then a
 * 64-bit start and a 32-bit length for each of the two ranges. Writer and reader must agree on the
 * field offsets 0, 4, 12, 16 and 24.
 */
#include "skarnel/termdict/term_info.h"

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::termdict {
namespace {

void put_le(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t get_le(std::span<const uint8_t> b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}
// An inverted range counts as empty, so the subtraction cannot wrap; a length over 32 bits panics
// instead of being cut.
uint32_t range_len(const ByteRange64& r) {
  const uint64_t len = r.end > r.start ? r.end - r.start : 0;
  if (len > UINT32_MAX) panic(fmt::format("term byte range of {} bytes does not fit 32 bits", len));
  return static_cast<uint32_t>(len);
}

}  // namespace

void TermInfo::serialize_into(std::vector<uint8_t>& out) const {
  put_le(out, doc_freq, 4);
  put_le(out, postings_range.start, 8);
  put_le(out, range_len(postings_range), 4);
  put_le(out, positions_range.start, 8);
  put_le(out, range_len(positions_range), 4);
}

// REQUIRES: `b` holds at least 28 bytes. Ends are rebuilt as start plus length.
TermInfo TermInfo::deserialize(std::span<const uint8_t> b) {
  TermInfo t;
  t.doc_freq = static_cast<uint32_t>(get_le(b, 0, 4));
  t.postings_range.start = get_le(b, 4, 8);
  t.postings_range.end = t.postings_range.start + get_le(b, 12, 4);
  t.positions_range.start = get_le(b, 16, 8);
  t.positions_range.end = t.positions_range.start + get_le(b, 24, 4);
  return t;
}

}  // namespace skarnel::termdict
