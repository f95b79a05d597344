// Bug: a sanitizer report or crash while reading any bytes as a schema, or a schema that reads but
// does not read back equal after being written. Error returns are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skarnel/schema/schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using skarnel::schema::Schema;
  auto schema = Schema::from_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!schema) return 0;
  auto text = schema->to_json(false);
  auto again = Schema::from_json_text(text);
  if (!again || !again->field_entries_eq(*schema) || again->to_json(false) != text) std::abort();
  return 0;
}
