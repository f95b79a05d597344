// Bug: a sanitizer report or crash while decoding any ID token.
#include <cstddef>
#include <cstdint>

#include "auth/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvenar::auth::TokenResponse t;
  t.id_token = std::string(reinterpret_cast<const char*>(data), size);
  t.scope = "openid User.Read";
  (void)tolvenar::auth::decode_id_token(t);
  return 0;
}
