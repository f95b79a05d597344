// Bug: a sanitizer report or crash while reading any token endpoint answer, or an error answer
// read as a success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "auth/oauth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)tolvenar::auth::read_token_answer(200, body);
  if (tolvenar::auth::read_token_answer(400, body)) std::abort();
  return 0;
}
