// Feeding calls through the real dispatcher without a window: the library form of the test tool
// `tolvenar-invoke`. One call per JSON line, answered in call order.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "lib/app.h"

namespace tolvenar::lib {

// Runs one call and waits for its answer; returns "ok <JSON>", "raw <hex>" or "err <text>".
// `line` is {"name": "...", "body": <JSON>} or {"name": "...", "bodyHex": "...", "headers": {...}}.
std::string invoke_line(App& app, const std::string& line);

// Reads lines until the end of `in`, writes one answer line per call to `out`.
void invoke_stream(App& app, std::istream& in, std::ostream& out);

}  // namespace tolvenar::lib
