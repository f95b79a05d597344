/*
 * Relays JSON-RPC messages between line-based streams and a local HTTP API: an input line becomes
 * a POST to /mcp, and the messages in the answer go out one per line. Notices for the user go to
 * the error stream, so that the output stream carries nothing but protocol. The bearer token comes
 * from the environment, else from the keychain, else from a pairing request the user approves in
 * the app. The loop keeps the token and the negotiated protocol version between lines, and handles
 * one request at a time, so answers keep the order of the input.
 */
#include "api/bridge.h"

#include <curl/curl.h>

#include <filesystem>
#include <iostream>

#include "api/codec.h"
#include "api/records.h"

namespace tolvenar::api {

namespace fs = std::filesystem;
using skarnel::json::Json;

namespace {

// A variable that is set and valid UTF-8.
std::optional<std::string> env_text(const EnvFn& env, const char* name) {
  auto v = env(name);
  // Text that is not UTF-8 counts as unset, so the callers' fallbacks apply.
  if (!v || !json::is_utf8(*v)) return std::nullopt;
  return v;
}

std::string message_line(std::string_view text) { return fmt::format("Tolvenar Doraduza: {}\n", text); }

std::string without_line_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

// A control character other than tab, or a byte outside ASCII, rules the value out. The prefix
// test lets parameters follow, as in "text/event-stream; charset=utf-8".
bool is_event_stream(std::string_view content_type) {
  for (unsigned char c : content_type)
    if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
  return content_type.starts_with("text/event-stream");
}

// The result points into `v` and is valid only while `v` lives unchanged. A missing path gives
// null, and so does one that makes the library throw.
const Json* pointer(const Json& v, const char* ptr) {
  try {
    Json::json_pointer p(ptr);
    return v.contains(p) ? &v.at(p) : nullptr;
  } catch (const Json::exception&) {
    return nullptr;
  }
}

// Uses a fresh handle per request, so no option or connection carries over. Only a transport
// failure is returned as a failure; an HTTP status such as 401 or 500 is an ordinary answer for
// the caller to judge.
class CurlHttp : public BridgeHttp {
 public:
  Res<BridgeAnswer> post(const std::string& url,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body, long timeout_seconds) override {
    CURL* h = curl_easy_init();
    if (!h) return fail("curl_easy_init failed");
    BridgeAnswer a;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    // curl would drop an empty value ("Authorization: Bearer " stays, but keep the rule general).
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl does not copy the body, so it must live until the transfer ends. The explicit size
    // below keeps curl from measuring it with strlen.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_seconds);
    // Keeps curl from using signals for its timeouts, which would act on the whole process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // the local API is never reached through a proxy
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
    // The unary plus turns the lambda into a plain function pointer, which the variadic setopt
    // needs. curl may deliver the body in several pieces, hence the append; returning another
    // count than it passed would abort the transfer.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t sz, size_t n, void* ud) {
          static_cast<std::string*>(ud)->append(p, sz * n);
          return sz * n;
        });
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
      char* ct = nullptr;
      // The string behind `ct` belongs to the handle and is gone after curl_easy_cleanup.
      if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) a.content_type = ct;
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(h);
    // errbuf holds the more detailed text but may stay empty; then the generic text for the code
    // is used.
    if (rc != CURLE_OK) return fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    return a;
  }
};

// The first usable variable wins. An explicit folder is taken as it stands, without a subfolder; a
// relative XDG_DATA_HOME is passed over and HOME tried instead.
std::optional<fs::path> data_folder(const EnvFn& env) {
  if (auto d = env("TOLVENAR_DATA_DIR")) return fs::path(*d);
  if (auto x = env("XDG_DATA_HOME"); x && fs::path(*x).is_absolute())
    return fs::path(*x) / "app.tolvenar.doraduza";
  if (auto home = env("HOME"); home && !home->empty())
    return fs::path(*home) / ".local/share/app.tolvenar.doraduza";
  return std::nullopt;
}

struct BridgeState {
  std::string base_url, token;
  // True once the token came from the keychain or from pairing: a 401 may then replace it. A token
  // from the environment leaves this false.
  bool repair_allowed = false;
  std::optional<std::string> protocol_version;
  bool bad_version_noted = false;
};

// A version that may go into a header; anything else is left out, and said once.
bool usable_version(BridgeState& st, std::ostream& err, const std::string& v) {
  if (is_protocol_version(v)) return true;
  if (!st.bad_version_noted) {
    // Cut short and written as a JSON string, so quotes and control characters show up escaped;
    // invalid bytes are replaced instead of throwing.
    std::string shown = Json(cut_chars(v, 80)).dump(-1, ' ', false, Json::error_handler_t::replace);
    err << message_line(trf("Protokollversion {} ist ungültig und wird nicht gesendet.",
                            "Protocol version {} is not valid and is not sent.", shown));
    st.bad_version_noted = true;
  }
  return false;
}

std::string client_name(const EnvFn& env) {
  return env_text(env, "TOLVENAR_CLIENT_NAME").value_or("MCP-Client (stdio)");
}
// Selects the keychain entry, so clients with different names keep separate tokens. Changing the
// fallback would leave tokens already stored under it unfound.
std::string account_name(const EnvFn& env) {
  return env_text(env, "TOLVENAR_CLIENT_NAME").value_or("mcp-stdio");
}

}  // namespace

std::unique_ptr<BridgeHttp> curl_http() { return std::make_unique<CurlHttp>(); }

// The result has no trailing slash, because callers append paths that begin with one. A rejected
// variable is reported and the port from the settings is used instead.
std::string bridge_base_url(const EnvFn& env, std::ostream& err) {
  if (auto url = env_text(env, "TOLVENAR_API_URL")) {
    std::string u = *url;
    while (!u.empty() && u.back() == '/') u.pop_back();
    if (is_loopback_http_url(u)) return u;
    err << message_line(
        trf("TOLVENAR_API_URL wird nicht verwendet, nur lokale http-Adressen sind erlaubt: {}",
            "TOLVENAR_API_URL is not used, only local http addresses are allowed: {}", *url));
  }
  uint16_t port = kDefaultPort;
  if (auto dir = data_folder(env)) port = read_api_settings(*dir).port;
  return fmt::format("http://127.0.0.1:{}", port);
}

// Checks the shape only: four digits, two and two, joined by dashes, so "0000-99-99" passes. No
// line break or other character can get into a header this way.
bool is_protocol_version(std::string_view v) {
  if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
  for (size_t i = 0; i < v.size(); ++i)
    if (i != 4 && i != 7 && (v[i] < '0' || v[i] > '9')) return false;
  return true;
}

// Printable ASCII goes through unchanged. Text with a space at either end is encoded, since HTTP
// would strip it, and so is text that already looks encoded, or the receiver would decode it by
// mistake. For example " ab" becomes "=?base64?IGFi?=".
std::string encode_header_value(std::string_view text) {
  if (text.empty()) return {};
  bool plain = text.front() != ' ' && text.back() != ' ' &&
               !(text.size() >= 9 && text.starts_with("=?base64?") && text.ends_with("?="));
  for (unsigned char c : text) plain &= c >= 0x20 && c <= 0x7E;
  if (plain) return std::string(text);
  return "=?base64?" + base64_standard(text) + "?=";
}

std::string jsonrpc_error(const Json& id, std::string_view message) {
  Json v = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", std::string(message)}}}};
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);  // keys sorted: error, id, jsonrpc
}

// With an id, anything that is not a JSON-RPC object is turned into an error for that id:
// {"error":"x"} gives the message "x", other content is quoted whole. Without an id there is
// nobody to address an error to, so invalid JSON is dropped and valid JSON passed on.
std::vector<std::string> bridge_jsonrpc_reply(const std::vector<std::string>& items,
                                              const std::optional<Json>& id) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (item.empty()) continue;
    Json v = Json::parse(item, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) {
      if (id) out.push_back(jsonrpc_error(*id, item));
      continue;
    }
    if ((v.is_object() && v.contains("jsonrpc")) || !id) {
      // One message per line: line breaks in valid JSON are only white space.
      out.push_back(without_line_breaks(item));
      continue;
    }
    const Json* e = v.is_object() && v.contains("error") ? &v["error"] : nullptr;
    out.push_back(jsonrpc_error(*id, e && e->is_string() ? e->get<std::string>() : item));
  }
  return out;
}

// Moves `rest` past the line it returns, so the caller repeats the call until it gets nothing.
// With "event: message\ndata: {}\n\n" the first call returns "{}" and leaves "\n"; the second
// finds no data line.
std::optional<std::string> sse_first_data_line(std::string_view& rest) {
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    std::string_view payload = trim_unicode(line.substr(5));
    if (!payload.empty()) return std::string(payload);
  }
  return std::nullopt;
}

Res<std::string> bridge_pair(BridgeIo& io, const std::string& base_url) {
  std::string name = client_name(io.env);
  *io.err << trf("Tolvenar Doraduza: Bitte den Zugriff für „{}“ in der App freigeben …\n",
                 "Tolvenar Doraduza: Please approve access for “{}” in the app …\n", name);
  // The request below blocks until the app answers, so the prompt has to be visible before it.
  io.err->flush();
  std::string body;
  json::Writer(body)
      .begin_object()
      .field("name", name)
      .key("scopes")
      .begin_array()
      .value("read")
      .value("write")
      .end_array()
      .end_object();
  auto answer = io.http->post(base_url + "/api/v1/pair", {{"Content-Type", "application/json"}}, body, 125);
  if (!answer)
    return fail(trf("App nicht erreichbar ({}): {}", "App not reachable ({}): {}", base_url, answer.error()));
  Json v = Json::parse(answer->body, nullptr, false);
  // Null fails the object tests below, so an unreadable body ends in the generic messages.
  if (v.is_discarded()) v = nullptr;
  if (answer->status != 200) {
    if (v.is_object() && v.contains("error") && v["error"].is_string())
      return fail(v["error"].get<std::string>());
    return fail(tr("Freigabe fehlgeschlagen", "Approval failed"));
  }
  if (!v.is_object() || !v.contains("token") || !v["token"].is_string())
    return fail(tr("Antwort ohne Token", "Response without token"));
  std::string token = v["token"];
  // Only the variable's presence counts, not its value. A keychain failure is reported but not
  // fatal: the token is still returned and serves this run.
  if (!io.env("TOLVENAR_NO_KEYRING")) {
    std::optional<std::string> reason;
    auto entry = io.open_entry(account_name(io.env));
    if (!entry)
      reason = tr("kein Schlüsselbund", "no keychain");
    else if (auto w = entry->write(token); !w)
      reason = w.error();
    if (reason)
      *io.err << message_line(
          trf("Token nicht im Schlüsselbund gespeichert ({}); beim nächsten Start erneut freigeben.",
              "Token not saved in the keychain ({}); approve again on next start.", *reason));
  }
  return token;
}

int mcp_bridge_loop(BridgeIo& io) {
  BridgeState st;
  st.base_url = bridge_base_url(io.env, *io.err);
  // A blank value counts as unset. Otherwise this token wins and the keychain is not opened.
  if (auto t = env_text(io.env, "TOLVENAR_TOKEN"); t && !trim_unicode(*t).empty()) {
    st.token = trim_unicode(*t);
  } else if (!io.env("TOLVENAR_NO_KEYRING")) {
    if (auto entry = io.open_entry(account_name(io.env)))
      if (auto secret = entry->read()) {
        st.token = *secret;
        st.repair_allowed = true;
      }
  }
  // If pairing fails, the loop still starts with an empty token and repair stays off, so a later
  // 401 is passed on without asking the user again.
  if (st.token.empty() && !st.repair_allowed) {
    if (auto paired = bridge_pair(io, st.base_url)) {
      st.token = *paired;
      st.repair_allowed = true;
    } else {
      *io.err << message_line(paired.error());
    }
  }

  std::string line;
  while (std::getline(*io.in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!json::is_utf8(line)) break;  // counts as a read failure
    if (trim_unicode(line).empty()) continue;
    Json request = Json::parse(line, nullptr, false);
    std::vector<std::string> out;
    if (request.is_discarded()) {
      out.push_back(R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
    } else {
      // Stays empty for a notification and for a batch array; the error replies below are sent
      // only when it is set. An explicit null id counts as set.
      std::optional<Json> id;
      if (request.is_object() && request.contains("id")) id = request["id"];
      std::optional<std::string> method;
      if (request.is_object() && request.contains("method") && request["method"].is_string())
        method = request["method"].get<std::string>();
      bool retry = true;
      // Runs at most twice: the one `continue` needs `retry`, which it clears. The headers are
      // built inside so that the second round carries the new token.
      for (;;) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Content-Type", "application/json"},
            {"Authorization", "Bearer " + st.token},
            {"Accept", "application/json, text/event-stream"}};
        // "~1" is the JSON Pointer escape for "/". A version string in the message takes
        // precedence; if it is unusable, no header is sent, not even the remembered version.
        const Json* v = pointer(request, "/params/_meta/io.modelcontextprotocol~1protocolVersion");
        if (v && v->is_string()) {
          if (usable_version(st, *io.err, v->get<std::string>()))
            headers.emplace_back("MCP-Protocol-Version", v->get<std::string>());
        } else if (st.protocol_version)
          headers.emplace_back("MCP-Protocol-Version", *st.protocol_version);
        if (method) {
          headers.emplace_back("Mcp-Method", encode_header_value(*method));
          if (*method == "tools/call" || *method == "resources/read" || *method == "prompts/get") {
            const Json* n = pointer(request, "/params/name");
            if (!n) n = pointer(request, "/params/uri");
            if (n && n->is_string())
              headers.emplace_back("Mcp-Name", encode_header_value(n->get<std::string>()));
          }
        }
        // The line is sent as received rather than serialized again, so number formats and key
        // order survive.
        auto answer = io.http->post(st.base_url + "/mcp", headers, line, 185);
        if (!answer) {
          if (id)
            out.push_back(jsonrpc_error(
                *id, trf("Tolvenar Doraduza läuft nicht oder die Schnittstelle ist aus ({}).",
                         "Tolvenar Doraduza isn't running or the interface is off ({}).", answer.error())));
          break;
        }
        if (answer->status == 401 && st.repair_allowed && retry) {
          // The rejected token is removed before pairing, so that it is not picked up at the next
          // start if the approval fails. A failed removal is ignored.
          if (auto entry = io.open_entry(account_name(io.env))) (void)entry->remove();
          auto paired = bridge_pair(io, st.base_url);
          st.repair_allowed = true;
          if (paired) {
            st.token = *paired;
            retry = false;
            continue;
          }
          if (id) out.push_back(jsonrpc_error(*id, paired.error()));
          break;
        }
        std::string_view body = trim_unicode(answer->body);
        // 202 means accepted without a reply, so its body is not forwarded. An error status with
        // an empty body gets a made-up reply, or the client would wait for one.
        if (answer->status != 202 && !body.empty()) {
          std::vector<std::string> items;
          if (is_event_stream(answer->content_type)) {
            std::string_view rest = answer->body;
            while (auto item = sse_first_data_line(rest)) items.push_back(std::move(*item));
          } else {
            items.emplace_back(body);
          }
          out = bridge_jsonrpc_reply(items, id);
        } else if (id && answer->status >= 400) {
          out.push_back(jsonrpc_error(*id, fmt::format("HTTP {}", answer->status)));
        }
        break;
      }
      // The version the server answered with is kept for later messages that name none. An error
      // reply has no such field and leaves the earlier value in place.
      if (method == "initialize")
        for (const auto& o : out) {
          Json v = Json::parse(o, nullptr, false);
          const Json* pv = v.is_discarded() ? nullptr : pointer(v, "/result/protocolVersion");
          if (pv && pv->is_string() && usable_version(st, *io.err, pv->get<std::string>()))
            st.protocol_version = pv->get<std::string>();
        }
    }
    for (const auto& o : out) *io.out << o << '\n';
    // The client waits at the other end for this answer; unflushed, it could sit in the buffer
    // while the loop blocks on the next read.
    io.out->flush();
  }
  return 0;
}

int run_mcp_stdio() {
  // Has to come before the first request and be paired with the cleanup below. `http` outlives
  // that cleanup, which works because it holds no curl handle between requests.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto http = curl_http();
  BridgeIo io;
  io.http = http.get();
  io.in = &std::cin;
  io.out = &std::cout;
  io.err = &std::cerr;
  int rc = mcp_bridge_loop(io);
  curl_global_cleanup();
  return rc;
}

}  // namespace tolvenar::api
