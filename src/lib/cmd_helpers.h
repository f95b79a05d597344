// What several wrapper files share: the per-user preview folder, the body of a raw-body call,
// and the answer of a command whose work is not in this build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fsops/decode.h"
#include "lib/app.h"
#include "lib/call.h"
#include "lib/wrap.h"

namespace tolvenar::lib {

// The per-user folder of the front end's temporary preview copies ($XDG_RUNTIME_DIR, else the
// cache folder, joined with "tolvenar-vorschau").
std::filesystem::path preview_folder(const App& app);

// The body of a raw-body call as the storage layer reads it.
fsops::RequestBody request_body(const CallBody& body);

// The native folder picker over the window labelled `window`: the folder taken, none when
// cancelled or without the desktop shell. Blocks until the person answers. REQUIRES: not the UI
// thread.
std::optional<std::string> pick_folder_in(App& app, std::string_view window,
                                          const std::optional<std::string>& title,
                                          const std::optional<std::string>& start);

}  // namespace tolvenar::lib
