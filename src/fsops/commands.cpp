/*
 * Reads, writes, creates and lists files for callers that pass plain path texts. files_set_roots
 * fills the `Roots` store first; the other commands are judged against it. A path goes through the
 * locating functions, which hand back a descriptor, and size, cloud state and content are then
 * taken from that descriptor and not from the name, so the checks and the data concern the same
 * file. Commands that change the disk tell the index and the watchers through the hooks after the
 * change is done.
 */
#include "fsops/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "fsops/atomic.h"
#include "fsops/beneath.h"
#include "fsops/listing.h"
#include "platform/fs/meta.h"

namespace tolvenar::fsops {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

std::string outside_storage(std::string_view path) {
  return trf("{} liegt außerhalb der Ablage.", "{} is outside the storage location.", path);
}

std::string not_regular_text(std::string_view path) {
  return trf("{} ist keine gewöhnliche Datei.", "{} is not a regular file.", path);
}

std::string invalid_path_text() { return tr("Ungültiger Pfad.", "Invalid path."); }

namespace {

// The path of a read inside the roots with its links followed; NUL is refused before anything
// else, as the system would read a different file.
Res<void> check_read_path(const Roots& roots, std::string_view path) {
  // Just the verdict is kept; scan_folder locates the path again when it opens it.
  if (auto at = locate_in_roots(roots, path, kReadReach); !at) return fail(at.error());
  return {};
}

std::string cloud_only_text() {
  return tr("online: Datei liegt nur in der Cloud.", "online: The file is only in the cloud.");
}

bool cloud_only(int fd) { return pfs::read_cloud_bits_of_fd(fd) & pfs::kCloudOnlyMask; }

// Reads from a regular file only: opened non-blocking and checked, so a FIFO cannot hang a command.
// `whole`: the entire file, refused above kReadLimit; else at most `max` bytes from `offset`.
Res<std::string> read_regular(const pfs::UniqueFd& f, const fs::path& p, uint64_t offset, uint64_t max,
                              bool whole) {
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return fail(os_error_text(errno));
  // Opening a folder with O_RDONLY succeeds, so it is told apart here and gets the system's own
  // text for it.
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_text(p.string()));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto too_large = [&] {
    return fail(trf("{} ist zu groß zum Lesen (mehr als {} MiB).",
                    "{} is too large to read (more than {} MiB).", p.string(), kReadLimit >> 20));
  };
  if (whole && size > kReadLimit) return too_large();
  // A whole read goes on to the end, so a file that grew meanwhile is caught by the limit too.
  const uint64_t cap = whole ? kReadLimit + 1 : max;
  std::string out;
  // With size 11, offset 6 and max 100 the buffer gets 5 bytes. An offset at or past the end gives
  // 0 without computing size - offset, which would wrap around; the loop then stops before any
  // pread.
  out.resize(static_cast<size_t>(whole ? size : (offset >= size ? 0 : std::min(max, size - offset))));
  if (whole) offset = 0;
  size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (!whole || out.size() >= cap) break;
      // A full buffer does not prove the end of the file, so a whole read makes room and asks
      // again. A 100-byte file grows the buffer to 4196, the next pread returns 0, and the final
      // resize cuts it back to 100. The cap leaves one byte above the limit, enough to notice a
      // file that is too large.
      uint64_t grow = std::max<uint64_t>(4096, out.size() / 2);
      out.resize(static_cast<size_t>(std::min<uint64_t>(out.size() + grow, cap)));
    }
    ssize_t n = ::pread(f.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (whole && got > kReadLimit) return too_large();
  out.resize(got);
  return out;
}

bool is_folder(const fs::path& p) {
  auto m = pfs::stat_path(p, /*follow=*/true);
  return m && m->is_folder();
}

// `path` begins with `base` component by component.
bool begins_with_components(std::string_view path, std::string_view base, bool windows) {
  // Whole names are compared, so /r/ab does not begin with /r/a. Names must match exactly, also
  // under Windows rules; just the prefix part goes through same_path.
  auto pc = split_path(path, windows);
  auto bc = split_path(base, windows);
  if (bc.size() > pc.size()) return false;
  for (size_t i = 0; i < bc.size(); ++i) {
    if (pc[i].kind != bc[i].kind) return false;
    bool equal = pc[i].kind == ComponentKind::kPrefix ? same_path(pc[i].text, bc[i].text, windows)
                                                      : pc[i].text == bc[i].text;
    if (!equal) return false;
  }
  return true;
}

// A path that leads to the open folder itself, for functions that take paths, even when its name
// has since been given to something else.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Lists through descriptors, each subfolder opened from its parent without following a link, so
// a folder swapped for a link meanwhile is not walked into.
void scan_level(const pfs::UniqueFd& folder, const std::string& prefix, uint64_t limit, uint64_t level,
                std::vector<ScanEntry>& out, bool top, Res<void>& top_error) {
  auto list = list_folder(fd_path(folder.get()));
  // Only the top folder's failure reaches the caller. A subfolder that cannot be listed keeps its
  // own entry and simply has nothing below it.
  if (!list) {
    if (top) top_error = std::unexpected(list.error());
    return;
  }
  for (auto& e : *list) {
    ScanEntry s;
    s.rel = prefix.empty() ? e.name : prefix + "/" + e.name;
    s.is_folder = e.is_folder;
    s.size = e.size;
    s.mtime_ms = e.modified_ms;
    s.birthtime_ms = e.created_ms;
    s.cloud = cloud_state_of(e.attributes);
    s.hidden = attrs_hidden(e.attributes);
    std::string rel = s.rel;
    out.push_back(std::move(s));
    // Limits 0 and 1 both stop at the top level; 2 goes one folder deeper, as 0 + 1 < 2. Folders
    // marked kAttrRecallOnOpen are listed but not opened. The parent's descriptor stays open
    // during the recursion, one per level.
    if (e.is_folder && level + 1 < limit && !(e.attributes & pfs::kAttrRecallOnOpen))
      if (auto sub = pfs::open_beneath(folder.get(), e.name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0,
                                       pfs::Resolve::kWalk))
        scan_level(*sub, rel, limit, level + 1, out, false, top_error);
  }
}

}  // namespace

std::vector<RootPlace> files_set_roots(const std::vector<RootArg>& roots, Roots& store,
                                       const IndexHooks& hooks) {
  const bool windows = store.rules().windows;
  std::vector<const RootArg*> kept;
  for (const auto& r : roots)
    if (is_absolute(r.path, windows)) kept.push_back(&r);

  ScopeMap scopes;
  for (const auto* r : kept)
    if (!r->search_include.empty() || !r->search_exclude.empty())
      scopes[r->id] = {r->search_include, r->search_exclude};
  if (hooks.set_scopes) hooks.set_scopes(scopes);

  std::set<std::string> browse;
  std::map<std::string, std::string> folders;
  for (const auto* r : kept) {
    if (r->browse) browse.insert(r->id);
    // When an id comes twice, the later path wins.
    folders[r->id] = r->path;
  }
  store.replace(std::move(folders), std::move(browse));

  // Taken once after the replace, so both hooks and the answer speak of the same list.
  auto snap = store.snapshot();
  if (hooks.update_watchers) hooks.update_watchers(snap);
  if (hooks.sync_roots) hooks.sync_roots(snap);

  std::vector<RootPlace> out;
  for (const auto& [id, loc] : snap->locations) out.push_back({id, loc.place, loc.prefix});
  return out;
}

Res<std::string> files_read(const Roots& roots, const std::string& path, bool download) {
  auto fd = open_in_roots(roots, path, kReadReach, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(fd.error());
  // Must come before the first read, as reading the content is what `download` has to allow.
  if (!download && cloud_only(fd->get())) return fail(cloud_only_text());
  return read_regular(*fd, path, 0, 0, /*whole=*/true);
}

Res<std::string> files_read_range(const Roots& roots, const std::string& path, uint64_t offset,
                                  uint64_t length, const std::optional<fs::path>& preview_folder) {
  if (path.find('\0') != std::string::npos) return fail(invalid_path_text());
  // The preview folder is asked first. No answer means the path does not lead into it, and the
  // roots decide; an error from inside it is final. Copies found there skip the cloud check.
  if (auto copy = preview_folder ? open_in_folder(*preview_folder, path, O_RDONLY | O_NONBLOCK, roots.rules())
                                 : std::nullopt) {
    if (!*copy) return fail(copy->error());
    return read_regular((*copy)->fd, path, offset, std::min(length, kRangeLimit), /*whole=*/false);
  }
  auto fd = open_in_roots(roots, path, kReadReach, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(fd.error());
  if (cloud_only(fd->get())) return fail(cloud_only_text());
  return read_regular(*fd, path, offset, std::min(length, kRangeLimit), /*whole=*/false);
}

Res<transfers::FileStamp> files_write(const Roots& roots, const RequestBody& body,
                                      const RequestHeaders& headers, const IndexHooks& hooks) {
  auto header = usable_header(headers, "x-tolvenar-path");
  if (!header) return fail(tr("Zielpfad fehlt.", "Target path missing."));
  auto path = percent_decode_text(*header);
  if (!path) return fail(path.error());
  // Only a check, so a refused path gets its answer before the body is looked at and before
  // anything is made on disk.
  if (auto at = locate_in_roots(roots, *path, kWriteReach); !at) return fail(at.error());
  const bool create = has_header(headers, "x-tolvenar-new");
  // The last link is not followed, so a dangling link counts as existing. An entry that appears
  // after this point is caught by the write itself, which then runs without replace.
  if (create && pfs::stat_path(*path, /*follow=*/false)) return fail("exists");
  // Decoded before hold_write_target, so an unusable body leaves no new folders behind.
  auto bytes = request_body_bytes(body);
  if (!bytes) return fail(tr("Inhalt als Rohdaten erwartet.", "Expected content as raw data."));
  auto target = hold_write_target(roots, *path);
  if (!target) return fail(target.error());
  auto written = write_atomic_at(target->folder.get(), target->name, *bytes, /*replace=*/!create);
  if (!written) return fail(written.error());
  if (hooks.refresh_paths) hooks.refresh_paths({fs::path(*path)});
  auto stamp = transfers::file_stamp(*path);
  if (!stamp) return fail(stamp.error().text);
  return *stamp;
}

Res<void> files_mkdirp(const Roots& roots, const std::string& path, const std::optional<std::string>& base,
                       const IndexHooks& hooks) {
  if (auto at = locate_in_roots(roots, path, kFolderReach); !at) return fail(at.error());
  // Keeps a vanished base from being made again as a mere parent: /r/base/x with a missing base
  // /r/base is refused. A base that does not hold the path is ignored.
  if (base && begins_with_components(path, *base, roots.rules().windows) && !is_folder(*base))
    return fail("base-missing");
  if (auto made = make_folders_in_roots(roots, path); !made) return made;
  if (hooks.refresh_paths) hooks.refresh_paths({fs::path(path)});
  // The root folder itself may have been created just now, so the watchers get the roots again.
  if (hooks.update_watchers) hooks.update_watchers(roots.snapshot());
  return {};
}

Res<std::optional<std::vector<ScanEntry>>> scan_folder(const fs::path& root, std::string_view rel,
                                                       std::optional<uint32_t> max_depth,
                                                       const Roots* roots) {
  if (!is_folder(root)) return std::optional<std::vector<ScanEntry>>();
  while (rel.starts_with('/')) rel.remove_prefix(1);
  while (rel.ends_with('/')) rel.remove_suffix(1);
  // Looks at whole names: "a/../b" is refused, "a..b" passes. An empty `rel` takes one round with
  // an empty name and ends.
  for (size_t i = 0; i <= rel.size();) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    if (rel.substr(i, j - i) == "..") return fail(invalid_path_text());
    i = j + 1;
  }
  // The leading slashes had to go first: with an absolute right side, operator/ would drop `root`.
  fs::path target = rel.empty() ? root : root / fs::path(std::string(rel));
  if (roots)
    if (auto ok = check_read_path(*roots, target.string()); !ok) return fail(ok.error());
  std::vector<ScanEntry> out;
  // A folder that is not there is not an empty one: the page then drops what it still shows of it.
  if (!is_folder(target)) return std::optional<std::vector<ScanEntry>>();
  Res<pfs::UniqueFd> folder = fail("");
  if (roots) {
    folder = open_in_roots(*roots, target.string(), kReadReach, O_PATH | O_DIRECTORY);
  } else if (auto fd = pfs::open_folder(target)) {
    folder = std::move(*fd);
  } else {
    folder = fail(os_error_text(fd.error()));
  }
  if (!folder) return fail(folder.error());
  Res<void> top_error;
  // Without a depth the limit is 2^32 - 1 levels. `rel` goes in as the prefix, so names in the
  // answer are relative to `root`, not to `target`.
  scan_level(*folder, std::string(rel), max_depth ? *max_depth : 4294967295u, 0, out, true, top_error);
  if (!top_error) return fail(top_error.error());
  return std::optional(std::move(out));
}

Res<std::optional<std::vector<ScanEntry>>> files_scan(const Roots& roots, const std::string& root,
                                                      const std::optional<std::string>& rel,
                                                      std::optional<uint32_t> max_depth,
                                                      const IndexHooks& hooks) {
  if (auto ok = check_read_path(roots, root); !ok) return fail(ok.error());
  const std::string r = rel.value_or("");
  if (!roots.is_browse_root(root)) {
    // The folder is loaded before the index is asked, so the answer can include it. Browse roots,
    // paths that give no root id and an index without an answer go on to the disk walk.
    if (auto id = roots.root_at(root); id && hooks.load_folder) hooks.load_folder(*id, r);
    if (auto id = roots.root_at(root); id && hooks.entries_below)
      if (auto listed = hooks.entries_below(*id, r, max_depth)) return std::optional(std::move(*listed));
  }
  return scan_folder(root, r, max_depth, &roots);
}

Res<Presence> files_presence(const Roots& roots, const std::string& path) {
  // O_PATH gives a handle without opening the content for reading, which is enough for the
  // metadata taken below.
  auto fd = open_in_roots(roots, path, kReadReach, O_PATH);
  if (!fd) return fail(fd.error());
  auto m = pfs::stat_path("/proc/self/fd/" + std::to_string(fd->get()), /*follow=*/true);
  if (!m) return fail(os_error_text(m.error()));
  Presence p;
  p.size = m->size;
  p.remote = m->attributes & pfs::kCloudOnlyMask;
  // Allocated space can exceed the size, as a 100-byte file may take a 4096-byte block, so it is
  // capped for remote files. A local file counts as fully present, even a sparse one.
  p.on_disk = p.remote ? std::min(m->on_disk, m->size) : m->size;
  return p;
}

}  // namespace tolvenar::fsops
