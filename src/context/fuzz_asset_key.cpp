// Request addresses from the web view to asset keys. A bug is a sanitizer report, or a key that
// does not begin with "/", holds an empty segment, or is not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "context/serve.h"
#include "skarnel/common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  std::string key = tolvenar::context::asset_key(url, "tolvenar://localhost");
  if (key.empty() || key[0] != '/' || key.find("//") != std::string::npos || key.back() == '/')
    std::abort();
  if (!skarnel::json::is_utf8(key)) std::abort();
  (void)tolvenar::context::content_type_for(url, key);
  return 0;
}
