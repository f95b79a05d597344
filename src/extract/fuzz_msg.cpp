// Bug: a sanitizer report or crash while reading any bytes as a compound-file mail, or text that
// is not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "extract/extract.h"
#include "extract/mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::extract;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto text = msg_bytes_text(bytes);
  if (text && !is_utf8(*text)) std::abort();
  if (!is_utf8(eml_bytes_text(bytes))) std::abort();
  return 0;
}
