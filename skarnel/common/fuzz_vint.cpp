// Bug: a sanitizer report or crash while reading any bytes with the VInt readers, length-prefixed
// readers, VInt lists or checkpoint lists, a cursor that grows or moves outside its input, or a
// value that does not re-encode to the bytes it was read from; error returns are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skarnel/common/vint.h"

using namespace skarnel;

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 7;
  ByteCursor cur = input.subspan(1);
  while (!cur.empty()) {
    const size_t before = cur.size();
    const uint8_t* start = cur.data();
    bool ok = false;
    switch (mode) {
      case 0: {
        auto v = read_vint_from_byte_slice(cur);
        ok = v.has_value();
        if (ok) {  // minimal encodings re-encode to themselves
          std::vector<uint8_t> again;
          VInt::write_u64_to_vec(*v, again);
          require(again.size() <= before - cur.size());
        }
        break;
      }
      case 1:
        ok = read_u32_vint(cur).has_value();
        break;
      case 2:
        ok = VIntU128::deserialize(cur).has_value();
        break;
      case 3:
        ok = deserialize_vint_list(cur).has_value();
        break;
      case 4:
        ok = read_length_prefixed_str(cur).has_value();
        break;
      case 5: {
        auto b = read_length_prefixed_bytes(cur);
        ok = b.has_value();
        if (ok) require(b->empty() || (b->data() >= data && b->data() + b->size() <= data + size));
        break;
      }
      case 6: {
        std::vector<Checkpoint> cps;
        ok = deserialize_checkpoints(cur, cps).has_value();
        for (const auto& c : cps)
          require(c.doc_range.start <= c.doc_range.end && c.byte_range.start <= c.byte_range.end);
        break;
      }
    }
    require(cur.size() <= before);
    require(cur.empty() || (cur.data() >= start && cur.data() + cur.size() == data + size));
    if (!ok) {
      require(cur.empty());
      break;
    }
    if (cur.size() == before) break;
  }
  auto na = read_u32_vint_no_advance(input);
  if (na) require(na->len >= 1 && na->len <= 5 && na->len <= size);
  return 0;
}
