// Bug: a sanitizer report or crash in any term operation on bytes that start with a valid type
// code. Error returns and missing values are expected.
#include <cstddef>
#include <cstdint>

#include "skarnel/schema/term.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skarnel::schema;
  if (size == 0 || !type_from_code(data[0])) return 0;
  Term t(Field{0}, std::vector<uint8_t>(data, data + size));
  (void)t.debug_string();
  (void)t.as_fast_value();
  (void)t.json_path();
  (void)t.leaf_value_bytes();
  if (t.typ() == Type::Json) (void)t.json_value_bytes();
  return 0;
}
