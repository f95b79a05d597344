// A drag of files out of a window: the system's drag and drop with the files as a URI list,
// offered for copying only. REQUIRES: the UI thread; `done` runs once on it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tolvenar::shell {

// `window`: the GtkWindow* the drag starts from (the pointer's button is held over it).
// Answers "copy" when a target took the drop, "none" when the drag ended without one (or no
// button was held any more when it was to start); an error
// text when there is no window, no path can be given as a URI ("no files") or the drag could
// not start.
void drag_out_paths(void* window, const std::vector<std::string>& paths,
                    std::function<void(std::expected<std::string, std::string>)> done);

}  // namespace tolvenar::shell
