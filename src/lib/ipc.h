// The IPC glue: turns one application command call that reached the shell into a `CommandCall`
// and hands it to the dispatcher; calls that no command takes are answered with
// "Command {} not found". Replies travel back as JSON, raw bytes or an error text.
#pragma once

#include "base/text.h"
#include "lib/app.h"
#include "lib/call.h"
#include "platform/shell/shell.h"

namespace tolvenar::lib {

// The call for `request`: a body sent as "application/json" is parsed (an empty body counts as
// no arguments), anything else is raw bytes; none (with the parser's text) for broken JSON.
Res<CommandCall> to_command_call(shell::IpcRequest&& request, shell::IpcResponder respond);

// Dispatches through `invoke` (the dispatcher, injectable for tests).
void dispatch_ipc(App& app, shell::IpcRequest request, shell::IpcResponder respond,
                  const std::function<bool(App&, CommandCall&&)>& invoke);

}  // namespace tolvenar::lib
