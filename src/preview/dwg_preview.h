// The DWG preview: the drawing as DXF text after the source check.
#pragma once

#include <functional>
#include <string>

#include "base/text.h"
#include "preview/shell_image.h"

namespace tolvenar::preview {

// Converts a drawing file to DXF text, or fails with the reader's text.
using DxfConversion = std::function<Res<std::string>(const std::string& path)>;

// The source check's text when it refuses the file; else the conversion's DXF or its error text.
Res<std::string> preview_dwg(const std::string& path, const SourceCheck& local_source,
                             const DxfConversion& to_dxf);

}  // namespace tolvenar::preview
