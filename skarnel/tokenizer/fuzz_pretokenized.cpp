// Bug: a sanitizer report or crash while reading any bytes as a stored pre-tokenized text, or a
// value that reads but does not read back equal after being written. Error returns are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skarnel/tokenizer/tokenized_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skarnel::tokenizer;
  skarnel::ByteCursor c(data, size);
  auto v = deserialize_binary(c);
  if (!v) return 0;
  std::vector<uint8_t> out;
  if (!serialize_binary(*v, out)) std::abort();
  skarnel::ByteCursor back(out);
  auto again = deserialize_binary(back);
  if (!again || *again != *v) std::abort();
  PreTokenizedStream s(std::move(*v));
  while (s.advance()) (void)s.token();
  (void)s.token();
  return 0;
}
