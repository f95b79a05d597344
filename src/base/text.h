// The application's base layer: German/English message pairs, the process-wide language flag,
// the event emitter interface, and injectable clock and environment. Used by every subsystem;
// uses nothing of the application.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>

#include "base/lang.h"

namespace tolvenar {

// A command's failure: one message text, already in the user's language.
using Error = std::string;
template <class T>
using Res = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(std::move(text)); }

// Picks the wording of the language that holds now.
inline std::string tr(std::string_view de, std::string_view en) {
  return std::string(ui_prefers_english() ? en : de);
}

// Picks the wording and fills its {} placeholders (same placeholders in both wordings).
template <class... Args>
std::string trf(fmt::format_string<Args...> de, fmt::format_string<Args...> en, Args&&... args) {
  return ui_prefers_english() ? fmt::format(en, std::forward<Args>(args)...)
                              : fmt::format(de, std::forward<Args>(args)...);
}

}  // namespace tolvenar

namespace tolvenar {

// The system's text for an errno value, as the platform reports it: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Where a thread's escaped exception or a fatal error is reported; the application log installs
// its writer at start-up (level "panic"), until then it goes to standard error.
using PanicSink = void (*)(std::string_view message);
void set_panic_sink(PanicSink sink);
void report_panic(std::string_view message);

}  // namespace tolvenar
