// Bug: a sanitizer report or crash while reading any request head, in pieces of any size, or a
// target that is empty or longer than the request line may be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "auth/redirect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of each read, so line ends fall across buffer edges.
  const size_t step = size_t(data[0]) + 1;
  size_t at = 1;
  auto reader = [&](char* buf, size_t n) -> long {
    size_t k = std::min({n, step, size - at});
    std::memcpy(buf, data + at, k);
    at += k;
    return long(k);
  };
  auto target = tolvenar::auth::read_request_target(reader);
  if (target && (target->empty() || target->size() > tolvenar::auth::kMaxRequestLine)) std::abort();
  return 0;
}
