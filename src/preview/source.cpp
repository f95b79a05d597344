#include "preview/source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "fsops/beneath.h"
#include "fsops/commands.h"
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

namespace {

// Opened without waiting for a writer, then refused unless it is a regular file (a pipe would block
// the command's thread); reads block again afterwards.
Res<pfs::UniqueFd> regular(Res<pfs::UniqueFd> fd, std::string_view path) {
  if (fd) {
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(fsops::not_regular_text(path));
    int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error_text(errno));
  }
  return fd;
}

}  // namespace

Res<Source> local_source(const fsops::Roots& roots, std::string_view path, const fs::path& folder) {
  if (auto copy = fsops::open_in_folder(folder, path, O_RDONLY | O_NONBLOCK, roots.rules())) {
    if (!*copy) return fail(copy->error());
    auto fd = regular(std::move((*copy)->fd), path);
    if (!fd) return fail(fd.error());
    return Source{std::move((*copy)->path), std::move(*fd)};
  }
  // The same check as the file reads: a link inside a root must not serve a file outside.
  auto at = fsops::locate_in_roots(roots, path, fsops::kReadReach);
  if (!at) return fail(at.error());
  std::string located = at->rel.empty() ? at->root : (fs::path(at->root) / at->rel).string();
  // Before opening: opening a file that is only in the cloud may fetch it.
  if (pfs::read_cloud_bits(located) & pfs::kCloudOnlyMask)
    return fail(tr("online: Datei liegt nur in der Cloud.", "online: The file is only in the cloud."));
  auto fd = regular(fsops::open_located(*at, path, O_RDONLY | O_NONBLOCK), path);
  if (!fd) return fail(fd.error());
  return Source{std::move(located), std::move(*fd)};
}

}  // namespace tolvenar::preview
