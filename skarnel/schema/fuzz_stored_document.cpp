// Bug: a sanitizer report, crash or hang while reading any bytes as a stored document (first byte:
// the store version) and walking and re-encoding what was read. Error returns are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skarnel/schema/stored_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skarnel::schema;
  if (size == 0) return 0;
  uint32_t version = data[0] % 3;
  auto doc = read_stored_document(std::span<const uint8_t>(data + 1, size - 1), version);
  if (!doc) return 0;
  for (const auto& [field, view] : doc->field_values()) {
    OwnedValue owned = view.to_owned();
    std::vector<uint8_t> out;
    if (!serialize_value(out, owned)) continue;
    skarnel::ByteCursor c(out);
    auto t = read_value_type_code(c);
    if (!t) std::abort();
    auto back = deserialize_any(c, *t, kStoreVersion);
    std::vector<uint8_t> again;
    if (!back || !serialize_value(again, *back) || again != out) std::abort();
  }
  return 0;
}
