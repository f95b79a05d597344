// One request of the local API: the local-only checks, the body limit, the routes, the token,
// and the hand-over to the front end; every answer goes out through send_json_response.
#include <limits>

#include "api/codec.h"
#include "api/http.h"
#include "api/server.h"

namespace tolvenar::api {

namespace {

inline constexpr size_t kBodyLimit = 4 * 1024 * 1024;
// Only these headers reach the front end. Authorization is not among them, so the bearer token is
// not passed on as a header.
inline constexpr const char* kForwardedHeaders[] = {
    "mcp-protocol-version", "mcp-method", "mcp-name", "accept", "content-type", "mcp-session-id"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c += 32;
  return out;
}

// The port may be missing but not wrong: with port 47821, "localhost" and "LOCALHOST:47821" pass,
// "localhost:80" does not. A web page whose own domain name resolves to this machine still sends
// that name in Host and is refused.
bool host_ok(std::string_view value, uint16_t port) {
  std::string v = ascii_lower(trim_unicode(value));
  std::string suffix = fmt::format(":{}", port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (v == name || v == std::string(name) + suffix) return true;
  return false;
}

bool origin_ok(std::string_view value, uint16_t port) {
  std::string v = ascii_lower(trim_unicode(value));
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (v == fmt::format("http://{}:{}", name, port)) return true;
  return false;
}

// The result points into v and must not outlive it. A missing path and a JSON exception both give
// null, so callers need one test.
const json::Json* pointer(const json::Json& v, std::string_view ptr) {
  try {
    auto p = json::Json::json_pointer(std::string(ptr));
    return v.contains(p) ? &v.at(p) : nullptr;
  } catch (const json::Json::exception&) {
    return nullptr;
  }
}

// Whatever a request names is logged and sent with "api-log" at most 200 characters long.
std::string log_text(std::string text) {
  constexpr size_t kChars = 200;
  // 200 characters stay whole; of 201, the first 199 are kept and the ellipsis is the 200th.
  // Comparing sizes avoids counting the whole text.
  if (cut_chars(text, kChars).size() == text.size()) return text;
  return cut_chars(text, kChars - 1) + "…";
}

uint64_t elapsed_ms(const ApiState& s, std::chrono::steady_clock::time_point start) {
  auto d = s.clock.steady_now() - start;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Clamped before the cast, which would turn a negative span into a huge number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

std::optional<std::string> bearer_token(std::string_view value) {
  // Just these two spellings are taken, so "BEARER x" gives none. A prefix with nothing behind it
  // gives an empty token, not none, and the caller's lookup has to reject it.
  if (!value.starts_with("Bearer ") && !value.starts_with("bearer ")) return std::nullopt;
  return std::string(trim_unicode(value.substr(7)));
}

// A call of method "tools/call" with params.name "search" gives "tools/call search". Text that is
// not JSON gives "mcp", and JSON without a string method gives "?" in its place. params.uri is
// tried only when params.name is absent; a name that is no string ends the search.
std::string mcp_log_target(std::string_view kind, std::string_view path, std::string_view body) {
  if (kind != "mcp") return std::string(path);
  auto v = json::parse(body);
  if (!v) return "mcp";
  std::string method = "?";
  if (v->is_object()) {
    auto m = v->find("method");
    if (m != v->end() && m->is_string()) method = m->get<std::string>();
  }
  const json::Json* found = pointer(*v, "/params/name");
  if (!found) found = pointer(*v, "/params/uri");
  if (found && found->is_string()) return method + " " + found->get<std::string>();
  return method;
}

HttpAnswer send_json_response(const Reply& reply,
                              const std::vector<std::pair<std::string, std::string>>& extra) {
  HttpAnswer a;
  a.status = reply.status;
  a.body = reply.body;
  // An empty body goes out without a Content-Type.
  if (!a.body.empty())
    a.headers.emplace_back("Content-Type", reply.content_type.value_or("application/json"));
  a.headers.emplace_back("Cache-Control", "no-store");
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  for (const auto& h : extra) a.headers.push_back(h);
  // A header the server cannot write (line breaks, bytes outside visible ASCII) is left out.
  std::erase_if(a.headers, [](const auto& h) { return !header_ok(h.first, h.second); });
  return a;
}

// The order is Host and Origin, token, body, route, then pairing or forwarding. Log entries are
// written for a missing token, a pairing and a forwarded request; the other answers leave none.
HttpAnswer handle_api_request(ApiState& state, HttpRequest& request, uint16_t port) {
  const auto start = state.clock.steady_now();
  const auto& headers = request.head.headers;
  std::string_view url = request.head.target;
  size_t q = url.find('?');
  std::string path(url.substr(0, q));
  std::string query(q == std::string_view::npos ? std::string_view() : url.substr(q + 1));
  const std::string& method = request.head.method;
  auto refuse = [](uint16_t status, std::string message) {
    return send_json_response(error_response(status, message));
  };
  auto local_only = [&] {
    return refuse(403, tr("Nur lokale Programme dürfen zugreifen.", "Only local programs may connect."));
  };

  if (auto h = find_header(headers, "host"); h && !host_ok(*h, port)) return local_only();
  // An absent header passes, since programs other than browsers usually send no Origin.
  if (auto o = find_header(headers, "origin"); o && !origin_ok(*o, port)) return local_only();
  // A browser's CORS preflight is an OPTIONS request; with 403 it fails, and the browser does not
  // send the real request.
  if (method == "OPTIONS") return send_json_response(Reply{403, std::nullopt, {}});

  auto log = [&](std::optional<std::string> client_id, std::string client, std::string target,
                 uint16_t status) {
    state.log_request(ApiLogEntry{api_timestamp(state.clock), std::move(client_id),
                                  log_text(std::move(client)), method, log_text(std::move(target)), status,
                                  elapsed_ms(state, start)});
  };

  // The token is in the head: a request that needs one and lacks it is refused before its body
  // is read, so clients without a token cannot hold the server's connections with slow bodies.
  const bool token_route =
      (path == "/mcp" && method == "POST") || (path.starts_with("/api/v1/") && path != "/api/v1/pair" &&
                                               !(path == "/api/v1/health" && method == "GET"));
  std::optional<Client> client;
  if (token_route) {
    if (auto a = find_header(headers, "authorization"))
      if (auto token = bearer_token(*a)) client = state.authenticate(*token);
    if (!client) {
      // The body is still unread, so an empty one is passed and the target of an MCP request is
      // just "mcp".
      log(std::nullopt, tr("ohne Token", "no token"),
          mcp_log_target(path == "/mcp" ? "mcp" : "rest", path, ""), 401);
      return send_json_response(
          error_response(401, tr("Token fehlt oder wurde widerrufen.", "Token missing or revoked.")),
          {{"WWW-Authenticate", "Bearer realm=\"Tolvenar Doraduza\""}});
    }
  }

  auto body = request.read_body(kBodyLimit);
  if (!body || !json::is_utf8(*body))
    return refuse(400, tr("Inhalt ist kein UTF-8.", "Content isn't UTF-8."));
  // Exactly 4194304 bytes pass. The excess shows only because read_body may hand back one byte
  // more than the limit it is given.
  if (body->size() > kBodyLimit) return refuse(413, tr("Anfrage zu groß.", "Request too large."));

  std::string kind;
  if (path == "/mcp" || path == "/api/v1/pair") {
    // GET /mcp needs no token by token_route and so ends here with 405, not 401.
    if (method != "POST") return send_json_response(error_response(405, "Nur POST."), {{"Allow", "POST"}});
    kind = path == "/mcp" ? "mcp" : "pair";
  } else if (path == "/api/v1/health" && method == "GET") {
    json::Json health = {{"api", "v1"},
                         {"mcp", "/mcp"},
                         {"name", "Tolvenar Doraduza"},
                         {"openapi", "/api/v1/openapi.json"},
                         {"rest", "/api/v1"},
                         {"version", state.version}};
    return send_json_response(json_response(200, health));
  } else if (path.starts_with("/api/v1/")) {
    kind = "rest";
  } else {
    return refuse(404, tr("Unbekannter Pfad.", "Unknown path."));
  }

  // Pairing is lenient: a body that is not a JSON object leaves the name empty and the scopes at
  // their defaults, as does a field of the wrong kind. state.pair puts its own name in place of an
  // empty one.
  if (kind == "pair") {
    auto v = json::parse(*body);
    std::string name;
    std::vector<Scope> scopes = default_scopes();
    if (v && v->is_object()) {
      if (auto n = v->find("name"); n != v->end() && n->is_string()) name = n->get<std::string>();
      if (auto s = v->find("scopes"); s != v->end())
        if (auto list = json::read_list(*s, read_scope)) scopes = std::move(*list);
    }
    // Holds this request until the user answers, the page goes or the wait runs out.
    auto paired = state.pair(name, std::move(scopes));
    Reply reply;
    if (paired) {
      std::string client_text = json::to_text(paired->client);
      reply = json_response(200, json::Json{{"client", *json::parse(client_text)}, {"token", paired->token}});
    } else {
      reply = error_response(paired.error().status, paired.error().message);
    }
    log(std::nullopt, name.empty() ? tr("Freigabe", "Approval") : name, path, reply.status);
    return send_json_response(reply);
  }

  // Taken before the body is moved into forwarded, because it reads the method and name from it.
  std::string target = mcp_log_target(kind, path, *body);
  ApiRequest forwarded;
  forwarded.kind = kind;
  forwarded.method = method;
  forwarded.path = path;
  forwarded.query = std::move(query);
  for (const char* name : kForwardedHeaders)
    if (auto h = find_header(headers, name)) forwarded.headers.emplace_back(name, *h);
  forwarded.body = std::move(*body);
  // client is set here: "mcp" is reached only by POST and "rest" only by paths other than pair and
  // GET health, and token_route covers both. A new forwarded route must be added there too, or
  // this dereferences an empty optional.
  forwarded.client = without_hash(*client);
  // A missing page or a timeout comes back as a 503 or 504 reply, so it is logged and sent like
  // the app's own answers.
  Reply reply = state.forward_to_app(std::move(forwarded));
  log(client->id, client->name, std::move(target), reply.status);
  return send_json_response(reply);
}

}  // namespace tolvenar::api
