// One front-end call as the dispatcher receives it, and its one-time reply.
// A CommandCall is moved into exactly one wrapper; the reply may be copied (the shell keeps a
// copy to answer calls that the dispatcher does not take). Thread-safe: the reply can be
// answered from any thread, and only the first answer counts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "skarnel/common/json.h"

namespace tolvenar::lib {

// Request headers by lower-case name.
using Headers = std::map<std::string, std::string>;

// Either a parsed JSON value (named arguments) or the raw bytes of the request.
struct CallBody {
  std::variant<skarnel::json::Json, std::string> value;
  bool is_raw() const { return std::holds_alternative<std::string>(value); }
  const skarnel::json::Json* json() const { return std::get_if<skarnel::json::Json>(&value); }
  const std::string* bytes() const { return std::get_if<std::string>(&value); }
};

enum class ReplyKind { kJson, kBytes, kError };

// How a reply travels back: `kJson` carries JSON text, `kBytes` raw bytes, `kError` the JSON text
// of the failure value (in this program always a JSON string).
using ReplySink = std::function<void(ReplyKind kind, std::string body)>;

class CallReply {
 public:
  CallReply() = default;
  explicit CallReply(ReplySink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void ok_json(std::string json) { send(ReplyKind::kJson, std::move(json)); }
  void ok_bytes(std::string bytes) { send(ReplyKind::kBytes, std::move(bytes)); }
  // Answers with a message text; it is sent as a JSON string.
  void fail(const std::string& message);
  bool answered() const;

 private:
  struct State {
    explicit State(ReplySink s) : sink(std::move(s)) {}
    std::mutex mu;
    bool done = false;  // guarded by mu
    ReplySink sink;
  };
  void send(ReplyKind kind, std::string body);
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  CallBody body;
  Headers headers;
  std::string window_label;  // label of the calling web-view window ("" when not a window)
  CallReply reply;
};

}  // namespace tolvenar::lib
