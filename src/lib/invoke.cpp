/*
 * Turns one line of JSON into a CommandCall, hands it to invoke_handler and blocks until the
 * call's reply has produced one answer line. A handler may answer later or from another thread, as
 * the answer travels through a promise. The stream loop takes up a line only after the one before
 * it is answered. Events may come in between through the same LineEmitter, whose mutex keeps each
 * line whole.
 */
#include "lib/invoke.h"

#include <future>

#include "lib/dispatcher.h"
#include "lib/wrap.h"
#include "skarnel/common/hex.h"

namespace tolvenar::lib {

std::string invoke_line(App& app, const std::string& line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object() || !(*parsed)["name"].is_string())
    return "err tolvenar-invoke: expected {\"name\": ..., \"body\"|\"bodyHex\": ...}";
  CommandCall call;
  call.name = (*parsed)["name"].get<std::string>();
  call.window_label = "main";
  // A string bodyHex wins over body and gives raw bytes, e.g. "6869" the two bytes of hi; with
  // neither key the command gets an empty object.
  if (auto hex = parsed->find("bodyHex"); hex != parsed->end() && hex->is_string()) {
    auto bytes = skarnel::from_hex(hex->get<std::string>());
    if (!bytes) return "err tolvenar-invoke: bodyHex is not hexadecimal";
    call.body.value = std::move(*bytes);
  } else if (auto body = parsed->find("body"); body != parsed->end()) {
    call.body.value = *body;
  } else {
    call.body.value = json::Json::object();
  }
  if (auto headers = parsed->find("headers"); headers != parsed->end() && headers->is_object()) {
    for (auto it = headers->begin(); it != headers->end(); ++it) {
      std::string name = it.key();
      // Names are folded to lower case, so X-Tolvenar-Name is stored as x-tolvenar-name; values
      // that are not strings are dropped.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (it.value().is_string()) call.headers[name] = it.value().get<std::string>();
    }
  }
  // A promise cannot be copied, so the copies of the reply handle share this one.
  auto done = std::make_shared<std::promise<std::string>>();
  auto answer = done->get_future();
  call.reply = CallReply([done](ReplyKind kind, std::string body) {
    switch (kind) {
      case ReplyKind::kJson:
        done->set_value("ok " + body);
        break;
      case ReplyKind::kBytes: {
        std::string hex;
        json::append_hex(hex, body, body.size());
        done->set_value("raw " + hex);
        break;
      }
      case ReplyKind::kError: {
        // An error text that arrives as a JSON string is unquoted here; other content goes out as
        // it came.
        auto text = json::parse(body);
        done->set_value("err " + (text && text->is_string() ? text->get<std::string>() : body));
        break;
      }
    }
  });
  CallReply shell_copy = call.reply;
  std::string name = call.name;
  if (!invoke_handler(app, std::move(call))) shell_copy.fail(fmt::format("Command {} not found", name));
  return answer.get();
}

bool LineEmitter::emit(std::string_view event, std::string payload_json) {
  std::string line = "event ";
  line += event;
  line += ' ';
  line += payload_json;
  write_line(line);
  return true;
}

void LineEmitter::write_line(const std::string& line) {
  std::lock_guard lock(mu_);
  out_ << line << std::endl;
}

void invoke_stream(App& app, std::istream& in, LineEmitter& lines) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    lines.write_line(invoke_line(app, line));
  }
}

void invoke_stream(App& app, std::istream& in, std::ostream& out) {
  LineEmitter lines(out);
  invoke_stream(app, in, lines);
}

}  // namespace tolvenar::lib
