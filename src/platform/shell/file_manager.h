// The desktop's file manager on the session bus (org.freedesktop.FileManager1): shows files
// selected in their folder, or their properties sheet. Paths go as file URIs. Thread-safe; each
// call waits for the file manager's answer (at most `timeout_ms`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::shell {

enum class FileManagerRequest { kShowItems, kShowItemProperties };

// Whether a file manager took the request. `bus_address`: the bus to ask; the session bus when
// none.
bool ask_file_manager(FileManagerRequest request, std::string_view path,
                      const std::optional<std::string>& bus_address, int timeout_ms);

}  // namespace tolvenar::shell
