/*
 * Carries a page's command call to the injected dispatcher and its answer back to the shell. The
 * content type picks parsed JSON or raw bytes as the body, and the reply handle wraps the
 * responder, mapping each reply kind to a status and content type. Broken JSON is answered at
 * once, without the dispatcher being reached.
 */
#include "lib/ipc.h"

#include <fmt/format.h>

namespace tolvenar::lib {

Res<CommandCall> to_command_call(shell::IpcRequest&& rq, shell::IpcResponder respond) {
  CommandCall call;
  call.name = rq.command;
  call.window_label = rq.window_label;
  auto ct = rq.headers.find("content-type");
  // The prefix test also takes "application/json; charset=utf-8"; without the header the body
  // counts as raw.
  bool is_json = ct != rq.headers.end() && ct->second.starts_with("application/json");
  if (is_json) {
    if (rq.body.empty()) {
      call.body.value = skarnel::json::Json::object();
    } else {
      auto parsed = skarnel::json::parse(rq.body);
      if (!parsed) return fail(parsed.error());
      call.body.value = std::move(*parsed);
    }
  } else {
    call.body.value = std::move(rq.body);
  }
  call.headers = std::move(rq.headers);
  call.reply = CallReply([respond = std::move(respond)](ReplyKind kind, std::string body) {
    switch (kind) {
      case ReplyKind::kJson:
        respond({shell::ReplyStatus::kOk, "application/json", std::move(body)});
        break;
      case ReplyKind::kBytes:
        respond({shell::ReplyStatus::kOk, "application/octet-stream", std::move(body)});
        break;
      case ReplyKind::kError:
        respond({shell::ReplyStatus::kError, "application/json", std::move(body)});
        break;
    }
  });
  return call;
}

void dispatch_ipc(App& app, shell::IpcRequest rq, shell::IpcResponder respond,
                  const std::function<bool(App&, CommandCall&&)>& invoke) {
  auto call = to_command_call(std::move(rq), respond);
  if (!call) {
    std::string text;
    skarnel::json::append_string(text, call.error());
    respond({shell::ReplyStatus::kError, "application/json", text});
    return;
  }
  // The call is moved away next, so what the not-found answer needs is copied out first.
  CallReply reply = call->reply;
  std::string name = call->name;
  if (!invoke(app, std::move(*call))) reply.fail(fmt::format("Command {} not found", name));
}

}  // namespace tolvenar::lib
