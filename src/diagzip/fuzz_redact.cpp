// Bug: a sanitizer report or crash while redacting any bytes for the bundle, or output that is not
// UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "diagzip/diagzip.h"
#include "skarnel/common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool plain : {true, false})
    if (!skarnel::json::is_utf8(tolvenar::diagzip::redact_for_bundle(text, plain))) std::abort();
  (void)tolvenar::diagzip::bundle_pseudonym(text);
  return 0;
}
