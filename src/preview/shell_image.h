// The command side of thumbnails: starts the program itself in its thumbnail mode for one file,
// waits at most 5 seconds and answers the PNG it wrote. Each call uses its own child and file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "preview/source.h"

namespace tolvenar::preview {

struct ShellImageSetup {
  SourceCheck local_source;
  std::filesystem::path executable;   // the program with the "--vorschaubild" mode
  std::filesystem::path temp_folder;  // the per-user preview folder (created 0700 when missing)
};

// The edge length handed to the child: 32 to 2560, 1024 when the caller gave none.
uint32_t shell_image_edge(std::optional<uint32_t> size);

// PNG bytes, or empty bytes when the file has no thumbnail (the child failed, hung or wrote 8
// bytes or fewer). Fails with the source check's text, or when the child cannot be started.
Res<std::vector<uint8_t>> preview_shell_image(const std::string& path, std::optional<uint32_t> size,
                                              const ShellImageSetup& setup);

// A name in `folder` that no other call picks: "<stem>-<pid>-<nanoseconds><extension>".
std::filesystem::path fresh_temp_name(const std::filesystem::path& folder, std::string_view stem,
                                      std::string_view extension);

// Creates `folder` with mode 0700 when missing; refuses one that is not a folder of this user
// reachable by nobody else.
Res<void> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace tolvenar::preview
