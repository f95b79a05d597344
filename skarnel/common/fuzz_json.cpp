// Bug: a sanitizer report or crash while parsing any bytes strictly and reading them back as a
// record; error returns are expected.
#include <cstddef>
#include <cstdint>

#include "skarnel/common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skarnel::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse_strict(text);
  if (!v) return 0;
  std::string a, b;
  RecordReader r(*v, "struct Any", 2);
  r.required("a", a, read_string);
  r.optional("b", b, read_string);
  (void)r.finish();
  std::string out;
  Writer w(out);
  w.json(*v);
  return 0;
}
