// Bug: a sanitizer report or crash while tokenizing any bytes (valid UTF-8 or not) with the
// built-in analyzers, or a token whose offsets leave the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skarnel/tokenizer/tokenizer_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skarnel::tokenizer;
  static const TokenizerManager manager = TokenizerManager::make_default();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"default", "whitespace", "raw"}) {
    auto analyzer = manager.get(name);
    auto stream = analyzer->token_stream(text);
    while (stream->advance()) {
      const Token& t = stream->token();
      if (t.offset_from > t.offset_to || t.offset_to > size) std::abort();
    }
  }
  FacetTokenizer facet;
  auto stream = facet.token_stream(text);
  while (stream->advance()) {
    if (stream->token().text.size() > size) std::abort();
  }
  return 0;
}
