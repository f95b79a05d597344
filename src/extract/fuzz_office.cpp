// Bug: a sanitizer report or crash while reading any bytes as an office or OpenDocument zip, or
// a page text that is not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "extract/office.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::extract;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static constexpr struct {
    ContentKind kind;
    const char* name;
  } kinds[] = {{ContentKind::kWord, "a.docx"},        {ContentKind::kExcel, "a.xlsx"},
               {ContentKind::kPowerpoint, "a.pptx"},  {ContentKind::kOpendocument, "a.ods"},
               {ContentKind::kOpendocument, "a.odp"}, {ContentKind::kOpendocument, "a.odt"}};
  for (const auto& k : kinds) {
    auto r = office_bytes_text(bytes, k.kind, k.name, 16u << 20);
    if (!r) continue;
    for (const auto& p : r->pages)
      if (!is_utf8(p.text)) std::abort();
  }
  return 0;
}
