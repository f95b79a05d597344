// The "--mcp-stdio" mode: relays one JSON-RPC message per line between standard input/output and
// the "/mcp" route of the running application, with the token from the environment, the
// credential store or a pairing, and turns every failure into a JSON-RPC error line.
//
// One thread; the pieces below are pure except `mcp_bridge_loop` and `bridge_pair`.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/keyring.h"
#include "base/lang.h"
#include "base/text.h"
#include "base/url.h"
#include "skarnel/common/json.h"

namespace tolvenar::api {

struct BridgeAnswer {
  long status = 0;
  std::string content_type;  // the header's value as sent, empty when absent
  std::string body;
};

// A blocking HTTP POST; error statuses are answers, a transport failure is the client's text.
class BridgeHttp {
 public:
  virtual ~BridgeHttp() = default;
  virtual Res<BridgeAnswer> post(const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& body, long timeout_seconds) = 0;
};
std::unique_ptr<BridgeHttp> curl_http();

// What the bridge talks to; the real process uses the environment, the Secret Service and libcurl.
struct BridgeIo {
  EnvFn env = process_env;
  std::function<std::unique_ptr<TokenEntry>(const std::string& account)> open_entry =
      [](const std::string& a) { return open_secret_entry(std::string(kBridgeService), a); };
  BridgeHttp* http = nullptr;
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

int run_mcp_stdio();
// Runs until the input ends; always 0.
int mcp_bridge_loop(BridgeIo& io);

// The token of one pairing exchange with its prompt on standard error, stored unless
// TOLVENAR_NO_KEYRING is set; or the error message.
Res<std::string> bridge_pair(BridgeIo& io, const std::string& base_url);

// The base address: TOLVENAR_API_URL when it is a loopback http address, else the port of
// "api.json" in the data folder. Writes a line to `err` when it ignores TOLVENAR_API_URL.
std::string bridge_base_url(const EnvFn& env, std::ostream& err);

using tolvenar::is_loopback_http_url;

// A protocol version as it may be sent: a date "YYYY-MM-DD".
bool is_protocol_version(std::string_view v);
std::string encode_header_value(std::string_view text);
std::string jsonrpc_error(const skarnel::json::Json& id, std::string_view message);
// The output lines for the answer items of one request (`id` absent: no id).
std::vector<std::string> bridge_jsonrpc_reply(const std::vector<std::string>& items,
                                              const std::optional<skarnel::json::Json>& id);
// The next data payload of an event stream from `rest` on (which it advances), none at its end.
std::optional<std::string> sse_first_data_line(std::string_view& rest);

}  // namespace tolvenar::api
