// The shell's own dialogs, shown without a nested loop: the folder picker. REQUIRES: the UI
// thread; `done` runs once on it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolvenar::shell {

// `parent`: a GtkWindow* or null. `start` is used only when it names an existing folder (a link
// to one counts). Answers the chosen local folder (invalid UTF-8 replaced), none when cancelled.
void pick_folder_dialog(void* parent, const std::optional<std::string>& title,
                        const std::optional<std::string>& start,
                        std::function<void(std::optional<std::string>)> done);

}  // namespace tolvenar::shell
