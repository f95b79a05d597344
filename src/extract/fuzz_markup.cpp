// Bug: a sanitizer report or crash on any bytes in the sniffer, HTML, RTF or MTEXT readings, or
// output of theirs that is not UTF-8 for UTF-8 input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "extract/drawing.h"
#include "extract/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto text = extract::sniff_text(bytes);
  if (text && !extract::is_utf8(*text)) std::abort();
  std::string input = text ? *text : extract::utf8_lossy(bytes);
  if (!extract::is_utf8(extract::html_to_text(input))) std::abort();
  if (!extract::is_utf8(rtf_to_text(input))) std::abort();
  if (!extract::is_utf8(extract::mtext_plain(input))) std::abort();
  return 0;
}
