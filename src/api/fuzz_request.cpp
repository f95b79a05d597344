// Bug: a sanitizer report or crash while parsing any bytes as a request head and handling it
// (Host, Origin, Authorization, routing, the body, the log target), or an answer that would write
// a header with a line break.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "api/http.h"
#include "api/server.h"

namespace {

class Quiet : public tolvenar::Emitter {
 public:
  bool emit(std::string_view, std::string) override { return true; }
};

tolvenar::api::ApiState& state() {
  static auto s = [] {
    static char tmpl[] = "/tmp/tv-fuzz-api-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::atexit([] { std::filesystem::remove_all(tmpl); });
    tolvenar::api::ApiState::Options o;
    o.env = [](const char*) { return std::nullopt; };
    // Not attached: forwarded requests and pairings answer 503 at once.
    return tolvenar::api::ApiState::create(dir, "1.0.0", std::make_shared<Quiet>(), o);
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::api;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find("\r\n\r\n");
  std::string_view head_text = split == std::string_view::npos ? text : text.substr(0, split + 4);
  std::string body(split == std::string_view::npos ? std::string_view() : text.substr(split + 4));
  auto head = parse_request_head(head_text);
  if (!head) return 0;
  if (auto a = find_header(head->headers, "authorization")) (void)bearer_token(*a);
  HttpRequest rq;
  rq.head = std::move(*head);
  rq.read_body = [&](size_t limit) -> tolvenar::Res<std::string> { return body.substr(0, limit + 1); };
  HttpAnswer answer = handle_api_request(state(), rq, 47821);
  for (const auto& [k, v] : answer.headers)
    if (!header_ok(k, v)) std::abort();
  (void)mcp_log_target("mcp", "/mcp", text);
  return 0;
}
