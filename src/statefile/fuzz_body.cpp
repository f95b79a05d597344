// Bug: a sanitizer report or crash in the body checks of the state store, or a disagreement with
// the full JSON parser: text it reads as exactly one object must pass the object test, and the
// UTF-8 check must agree with the JSON layer's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skarnel/common/json.h"
#include "statefile/body.h"
#include "statefile/statefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::statefile;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool object = is_json_object(text);
  const bool utf8 = !utf8_error(text);
  if (utf8 != skarnel::json::is_utf8(text)) std::abort();
  // The parser ends its input at a NUL byte, so it is no oracle for text that holds one.
  if (utf8 && text.find('\0') == std::string_view::npos) {
    auto parsed = skarnel::json::parse(text);
    if (parsed && parsed->is_object() && !object) std::abort();
  }
  (void)read_seq_line(text);
  (void)complete_lines(text);
  (void)is_blank(text);
  return 0;
}
