// Bug: a sanitizer report or crash while reading any bytes as a `Reply` or a `PairAnswer`, or a
// Reply read back that changes when written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::api;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = skarnel::json::parse_strict(text);
  if (!v) return 0;
  if (auto r = read_reply(*v)) {
    skarnel::json::Json again = {{"status", r->status}, {"body", r->body}};
    if (r->content_type) again["contentType"] = *r->content_type;
    auto back = read_reply(again);
    if (!back || back->status != r->status || back->body != r->body || back->content_type != r->content_type)
      std::abort();
  }
  (void)read_pair_answer(*v);
  (void)read_client(*v);
  return 0;
}
