// Feeding calls through the real dispatcher without a window: the library form of the test tool
// `tolvenar-invoke`. One call per JSON line, answered in call order.
#pragma once

#include <istream>
#include <mutex>
#include <ostream>
#include <string>

#include "lib/app.h"

namespace tolvenar::lib {

// Runs one call and waits for its answer; returns "ok <JSON>", "raw <hex>" or "err <text>".
// `line` is {"name": "...", "body": <JSON>} or {"name": "...", "bodyHex": "...", "headers": {...}}.
std::string invoke_line(App& app, const std::string& line);

// Reads lines until the end of `in`, writes one answer line per call to `out`.
void invoke_stream(App& app, std::istream& in, std::ostream& out);

// Writes every event as a line "event <name> <JSON>" to the stream that `invoke_stream` answers
// on, between its answer lines, so a harness can hand them to a page as the shell does.
class LineEmitter : public Emitter {
 public:
  explicit LineEmitter(std::ostream& out) : out_(out) {}
  bool emit(std::string_view event, std::string payload_json) override;
  void write_line(const std::string& line);

 private:
  std::ostream& out_;
  std::mutex mu_;
};

// As `invoke_stream`, the answer lines written through `lines` beside its events.
void invoke_stream(App& app, std::istream& in, LineEmitter& lines);

}  // namespace tolvenar::lib
