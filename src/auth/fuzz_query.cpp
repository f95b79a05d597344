// Bug: a sanitizer report or crash while decoding any query, or a decoded name or value that is
// not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "auth/redirect.h"
#include "skarnel/common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [k, v] : tolvenar::auth::parse_query_pairs(text))
    if (!skarnel::utf8::is_valid(k) || !skarnel::utf8::is_valid(v)) std::abort();
  if (!skarnel::utf8::is_valid(tolvenar::auth::form_decode(text))) std::abort();
  return 0;
}
