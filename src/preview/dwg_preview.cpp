#include "preview/dwg_preview.h"

namespace tolvenar::preview {

Res<std::string> preview_dwg(const std::string& path, const SourceCheck& local_source,
                             const DxfConversion& to_dxf) {
  if (auto refused = local_source(path)) return fail(*refused);
  return to_dxf(path);
}

}  // namespace tolvenar::preview
