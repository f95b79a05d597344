// The DWG preview: the drawing as DXF text after the source check.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/text.h"
#include "preview/shell_image.h"

namespace tolvenar::preview {

// Converts the drawing at `path`, which leads to the child's descriptor 3 (a dup of `fd`), to
// DXF text, or fails with the reader's text.
using DxfConversion = std::function<Res<std::string>(const std::string& path, int fd)>;

// The source check's text when it refuses the file; else the conversion's DXF or its error text.
// `temp_folder`: the per-user preview folder, for the name handed to the reader.
Res<std::string> preview_dwg(const std::string& path, const SourceCheck& local_source,
                             const std::filesystem::path& temp_folder, const DxfConversion& to_dxf);

}  // namespace tolvenar::preview
