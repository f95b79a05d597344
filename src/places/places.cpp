/*
 * Lists the sub-folders of a local folder and converts the two place records from and to JSON. The
 * listing drops entries by name and reported type first, then stats the remaining ones relative to
 * the open folder.
 */
#include "places/places.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>

#include "fsops/paths.h"
#include "platform/fs/meta.h"

namespace tolvenar::places {

namespace json = skarnel::json;
namespace pfs = platform::fs;

Res<std::vector<LocalDirEntry>> list_local_dirs(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return fail(fmt::format("{}: {}", path, os_error_text(errno)));
  // Belongs to `dir` and is closed by closedir, so it must not be closed on its own.
  int dfd = ::dirfd(dir);
  std::vector<LocalDirEntry> out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.empty() || name.front() == '.' || name.front() == '~') continue;
    // Some file systems report DT_UNKNOWN for every entry; the stat below, which follows no link,
    // then decides.
    if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
    auto meta = pfs::stat_entry(dfd, e->d_name, std::filesystem::path(path) / name);
    if (!meta || !meta->is_folder()) continue;
    out.push_back({fsops::lossy_utf8(name), pfs::ms_since_1970(meta->modified)});
  }
  ::closedir(dir);
  return out;
}

void write_json(json::Writer& w, const LocalDirEntry& e) {
  w.begin_object().field("name", e.name).field("mtimeMs", e.mtime_ms).end_object();
}

json::Result<Ort> read_ort(const json::Json& value) {
  auto tag = json::read_variant_tag(value, "kind", {"project", "scope"}, "Ort");
  if (!tag) return std::unexpected(tag.error());
  const size_t skip = value.is_array() ? 1 : 0;
  // The tag is the index into the name list above, so the order of that list selects the branch.
  if (*tag == 0) {
    OrtProject p;
    json::RecordReader r(value, "struct variant Ort::Project", 1, skip);
    r.required("id", p.id, json::read_string);
    // A missing, duplicate or wrongly typed field surfaces here, so `p` counts only after this
    // check.
    if (auto e = r.finish(); !e) return std::unexpected(e.error());
    return p;
  }
  OrtScope s;
  json::RecordReader r(value, "struct variant Ort::Scope", 1, skip);
  r.required("scope", s.scope, json::read_string);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return s;
}

}  // namespace tolvenar::places
