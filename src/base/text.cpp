/*
 * Words errno values and passes panic messages to a replaceable process-wide sink, or to standard
 * error while none is set.
 */
#include "base/text.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tolvenar {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

namespace {
std::atomic<PanicSink> g_panic_sink{nullptr};
}

void set_panic_sink(PanicSink sink) { g_panic_sink.store(sink); }

void report_panic(std::string_view message) {
  if (auto sink = g_panic_sink.load()) {
    sink(message);
    return;
  }
  // The length is passed explicitly because a string_view need not end in a null byte.
  std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace tolvenar
