#include "preview/dwg_preview.h"

namespace tolvenar::preview {

Res<std::string> preview_dwg(const std::string& path, const SourceCheck& local_source,
                             const DxfConversion& to_dxf) {
  auto source = local_source(path);
  if (!source) return fail(source.error());
  return to_dxf(*source);
}

}  // namespace tolvenar::preview
