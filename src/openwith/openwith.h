// File types and the programs that open them, on GIO: type names and icons per extension (with
// a process-wide cache that the open-with dialog empties), the recommended programs of a file,
// opening a file with one of them, and printing through `lp`. Icons reach the front end as
// "data:image/png;base64,…" texts of 32-pixel PNGs rendered from a private icon theme, so every
// function here may run off the UI thread. Uses base and the platform's file manager client.
// Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "openwith/records.h"

namespace tolvenar::openwith {

// The lower-case text after the last dot of the file name; empty for none, a leading or a
// trailing dot.
std::string file_extension(std::string_view path);
// 1 to 16 bytes of ASCII letters, digits, "-" and "_".
bool valid_extension(std::string_view ext);

// Cached entries first in request order, then the new ones in first-request order; invalid
// texts get no entry.
std::vector<TypeInfo> files_type_info(const std::vector<std::string>& exts);
// One extension, computed afresh.
TypeInfo compute_type_info(const std::string& ext);
void clear_type_cache();

// The recommended programs, the default first; empty without a valid extension.
std::vector<OpenWithHandler> files_open_with_list(std::string_view path);
// Starts the recommended program whose id is `id` (byte for byte) with the file.
Res<void> files_open_with(std::string_view path, std::string_view id);

// The system's program chooser for the file, with the check "Immer für diesen Dateityp
// verwenden" / "Always use for this file type" (ticked: the choice becomes the type's default,
// else its last used); the chosen program is started with the file. Answers true when one was
// started, false when cancelled; either way the type cache is emptied first. REQUIRES: the UI thread; `done` runs once on it. `parent`: a
// GtkWindow* or null.
void open_with_dialog(void* parent, const std::string& path, std::function<void(Res<bool>)> done);

// `lp -- <path>`, waited for; a failure answers lp's standard error.
Res<void> files_print(std::string_view path);

// Asks the file manager (FileManager1 on the session bus) for the file's properties sheet;
// "Eigenschaften nicht verfügbar." / "Properties not available." when none answers.
// `bus_address`: the bus to ask; the session bus when none.
Res<void> files_system_properties(std::string_view path, const std::optional<std::string>& bus_address = {});

}  // namespace tolvenar::openwith
