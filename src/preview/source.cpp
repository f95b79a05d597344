#include "preview/source.h"

#include <cstdlib>

#include "fsops/paths.h"
#include "platform/fs/meta.h"

namespace tolvenar::preview {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

fs::path preview_folder(const fs::path& cache_folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path base = runtime && *runtime ? fs::path(runtime) : cache_folder;
  return base / "tolvenar-vorschau";
}

Res<std::string> local_source(const fsops::Roots& roots, std::string_view path, const fs::path& folder) {
  std::error_code e1, e2;
  fs::path real = fs::canonical(fs::path(path), e1);
  fs::path temp = fs::canonical(folder, e2);
  if (!e1 && !e2 && fsops::path_is_within(real.string(), temp.string(), roots.rules())) return real.string();
  // The same check as the file reads: a link inside a root must not serve a file outside.
  if (!roots.contains_followed(path))
    return fail(trf("{} liegt außerhalb der Ablage.", "{} is outside the storage location.", path));
  if (e1 || !pfs::stat_path(real, true)) return std::string(path);
  if (pfs::read_cloud_bits(real) & pfs::kCloudOnlyMask)
    return fail(tr("online: Datei liegt nur in der Cloud.", "online: The file is only in the cloud."));
  return real.string();
}

}  // namespace tolvenar::preview
