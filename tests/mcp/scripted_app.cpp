// The application's local API with a scripted page in place of the front end, for the MCP client
// test: serves on a free port, prints "<port> <token>", answers initialize, tools/list and
// tools/call (echoing the protocol-version header it received), and runs until stdin closes.
// Requests to "/api/v1/hold" wait until a line "release" arrives on stdin (for the benchmark).
#include <stdlib.h>

#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "api/server.h"
#include "skarnel/common/json.h"

namespace {

using tolvenar::api::Reply;
using Json = skarnel::json::Json;

class ScriptedPage : public tolvenar::Emitter {
 public:
  tolvenar::api::ApiState* state = nullptr;  // owned by main
  bool emit(std::string_view event, std::string payload) override {
    if (event != "api-request") return true;
    Json rq = Json::parse(payload);
    if (rq["path"] == "/api/v1/hold") {
      std::lock_guard lk(mu);
      held.push_back(rq["id"]);
      return true;
    }
    tolvenar::api::api_respond(*state, rq["id"], answer(rq));
    return true;
  }
  // Answers every held request; gives how many took the answer.
  size_t release() {
    std::vector<uint64_t> ids;
    {
      std::lock_guard lk(mu);
      ids.swap(held);
    }
    size_t n = 0;
    for (auto id : ids) n += tolvenar::api::api_respond(*state, id, Reply{200, "application/json", "{}"});
    return n;
  }
  std::mutex mu;
  std::vector<uint64_t> held;  // guarded by mu

 private:
  static Reply answer(const Json& rq) {
    Json body = Json::parse(rq["body"].get<std::string>(), nullptr, false);
    if (!body.is_object() || !body.contains("id")) return Reply{202, {}, ""};
    std::string method = body.value("method", "");
    Json result;
    if (method == "initialize") {
      result = {{"protocolVersion", body["params"]["protocolVersion"]},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", "scripted"}, {"version", "1.0.0"}}}};
    } else if (method == "tools/list") {
      result = {{"tools", Json::array({{{"name", "doraduza_list"},
                                        {"description", "Lists projects"},
                                        {"inputSchema", {{"type", "object"}}}}})}};
    } else if (method == "tools/call") {
      std::string version = rq["headers"].value("mcp-protocol-version", "none");
      std::string name = rq["headers"].value("mcp-name", "none");
      result = {
          {"content", Json::array({{{"type", "text"}, {"text", "version=" + version + " name=" + name}}})}};
    } else {
      Json err = {
          {"jsonrpc", "2.0"}, {"id", body["id"]}, {"error", {{"code", -32601}, {"message", "no method"}}}};
      return Reply{200, "application/json", err.dump()};
    }
    Json ok = {{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", result}};
    return Reply{200, "application/json", ok.dump()};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto page = std::make_shared<ScriptedPage>();
  tolvenar::api::ApiState::Options o;
  o.env = [](const char*) { return std::nullopt; };
  auto state = tolvenar::api::ApiState::create(argv[1], "1.0.0", page, o);
  page->state = state.get();
  auto server = tolvenar::api::start_api_server(state, 0);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  tolvenar::api::api_attach(*state, true);
  auto created = tolvenar::api::api_client_create(*state, "mcp-test", {}, std::nullopt);
  std::cout << (*server)->port() << " " << created->token << std::endl;
  std::string line;
  while (std::getline(std::cin, line))
    if (line == "release") std::cout << "released " << page->release() << std::endl;
  (*server)->stop();
  return 0;
}
