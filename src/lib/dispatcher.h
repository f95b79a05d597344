// The command dispatcher: selects one of the 105 front-end commands by its exact name and hands
// the call to that command's wrapper. Holds no state; callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "lib/app.h"
#include "lib/call.h"

namespace tolvenar::lib {

// true when the name is a command: the call then belongs to its wrapper, which answers it.
// false for any other name: the call is left unanswered and the shell answers it
// ("Command {} not found") through its own copy of the reply.
bool invoke_handler(App& app, CommandCall&& call);

// Whether a known command runs as a task; nullopt for an unknown name.
std::optional<bool> command_is_async(std::string_view name);

size_t command_count();
std::string_view command_name(size_t i);

}  // namespace tolvenar::lib
