// Bug: a sanitizer report or crash while preparing any bytes as a log message, output that is not
// UTF-8, or a prepared message longer than the cut allows (6,000 bytes and " …").
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "applog/redact.h"
#include "skarnel/common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::applog;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = prepare_message(text);
  if (out.size() > kMaxMessageBytes + 4 || !skarnel::json::is_utf8(out)) std::abort();
  if (!skarnel::json::is_utf8(mask_emails(text))) std::abort();
  (void)redact_secrets(text);
  return 0;
}
