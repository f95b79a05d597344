// Bug: a sanitizer report or crash in the bridge's handling of one input line and one answer body
// (first line: the message; the rest: the body, answered as an event stream when the first byte
// is odd), or an output that is not one line per message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "api/bridge.h"

namespace {

class Canned : public tolvenar::api::BridgeHttp {
 public:
  tolvenar::api::BridgeAnswer answer;
  tolvenar::Res<tolvenar::api::BridgeAnswer> post(
      const std::string&, const std::vector<std::pair<std::string, std::string>>& headers, const std::string&,
      long) override {
    for (const auto& [k, v] : headers)
      for (char c : v)
        if (c == '\r' || c == '\n') std::abort();
    return answer;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::api;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t nl = text.find('\n');
  std::string line(text.substr(0, nl));
  Canned http;
  http.answer.status = (data[0] & 2) ? 401 : 200;
  http.answer.content_type = (data[0] & 1) ? "text/event-stream" : "application/json";
  http.answer.body = nl == std::string_view::npos ? "" : std::string(text.substr(nl + 1));
  std::istringstream in(line + "\n");
  std::ostringstream out, err;
  BridgeIo io;
  io.env = [](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "TOLVENAR_TOKEN") return "tnp_x";
    return std::nullopt;
  };
  io.open_entry = [](const std::string&) { return nullptr; };
  io.http = &http;
  io.in = &in;
  io.out = &out;
  io.err = &err;
  mcp_bridge_loop(io);
  std::string o = out.str();
  if (!o.empty() && o.back() != '\n') std::abort();
  for (size_t i = 0; i < o.size(); ++i)
    if (o[i] == '\r') std::abort();
  (void)encode_header_value(line);
  return 0;
}
