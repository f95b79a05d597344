#include "preview/dwg_preview.h"

#include <unistd.h>

#include <cerrno>

namespace tolvenar::preview {

namespace fs = std::filesystem;

Res<std::string> preview_dwg(const std::string& path, const SourceCheck& local_source,
                             const fs::path& temp_folder, const DxfConversion& to_dxf) {
  auto source = local_source(path);
  if (!source) return fail(source.error());
  if (auto ok = ensure_private_folder(temp_folder); !ok) return fail(ok.error());
  // The reader knows drawings by their name: a name of the source's kind in the private folder
  // leads to the child's descriptor 3, the checked file.
  fs::path link =
      fresh_temp_name(temp_folder, "tolvenar-zeichnung", fs::path(source->path).extension().string());
  if (::symlink("/proc/self/fd/3", link.c_str()) != 0) return fail(os_error_text(errno));
  auto dxf = to_dxf(link.string(), source->fd.get());
  ::unlink(link.c_str());
  return dxf;
}

}  // namespace tolvenar::preview
