// The storage commands as typed functions: files_set_roots, files_read, files_read_range,
// files_write, files_mkdirp, files_scan, files_presence. Each checks its path against `Roots`
// first. The file index and the watchers are reached through `IndexHooks`, which the shell fills
// in (an empty hook does nothing / gives no answer), so this module does not depend on them.
// Thread-safe: the commands keep no state; run them on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "fsops/decode.h"
#include "fsops/records.h"
#include "fsops/roots.h"
#include "transfers/transfers.h"

namespace tolvenar::fsops {

// Root id -> (search include, search exclude).
using ScopeMap = std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>;

struct IndexHooks {
  std::function<void(const ScopeMap&)> set_scopes;
  std::function<void(std::shared_ptr<const RootList>)> update_watchers;
  std::function<void(std::shared_ptr<const RootList>)> sync_roots;
  std::function<void(const std::vector<std::filesystem::path>&)> refresh_paths;
  std::function<void(const std::string& root_id, const std::string& rel)> load_folder;
  // The scan answer from the index, or none when the index cannot vouch for the folder.
  std::function<std::optional<std::vector<ScanEntry>>(const std::string& root_id, const std::string& rel,
                                                      std::optional<uint32_t> max_depth)>
      entries_below;
};

// Largest file that files_read answers in one piece.
inline constexpr uint64_t kReadLimit = 512ull << 20;
// Most bytes files_read_range answers in one call.
inline constexpr uint64_t kRangeLimit = 64ull << 20;

// "<path> liegt außerhalb der Ablage." / "<path> is outside the storage location."
std::string outside_storage(std::string_view path);
// "<path> ist keine gewöhnliche Datei." / "<path> is not a regular file."
std::string not_regular_text(std::string_view path);
// "Ungültiger Pfad." / "Invalid path."
std::string invalid_path_text();

// Registers the roots (relative paths dropped); answers each root's place and prefix by id.
std::vector<RootPlace> files_set_roots(const std::vector<RootArg>& roots, Roots& store,
                                       const IndexHooks& hooks);

// The whole file. Refuses a cloud-only file unless `download`, anything that is not a regular
// file, and files above kReadLimit.
Res<std::string> files_read(const Roots& roots, const std::string& path, bool download);

// At most min(length, kRangeLimit) bytes from `offset`. Paths inside `preview_folder` (when
// given) pass without a root.
Res<std::string> files_read_range(const Roots& roots, const std::string& path, uint64_t offset,
                                  uint64_t length,
                                  const std::optional<std::filesystem::path>& preview_folder = std::nullopt);

// Writes the body to the path of "x-tolvenar-path"; with "x-tolvenar-new" refuses an existing
// entry ("exists"), also one that appears while writing.
Res<transfers::FileStamp> files_write(const Roots& roots, const RequestBody& body,
                                      const RequestHeaders& headers, const IndexHooks& hooks);

Res<void> files_mkdirp(const Roots& roots, const std::string& path, const std::optional<std::string>& base,
                       const IndexHooks& hooks);

Res<std::optional<std::vector<ScanEntry>>> files_scan(const Roots& roots, const std::string& root,
                                                      const std::optional<std::string>& rel,
                                                      std::optional<uint32_t> max_depth,
                                                      const IndexHooks& hooks);

// The disk walk of files_scan: null when `root` or the folder `rel` below it is no folder,
// entries in depth-first pre-order.
// With `roots`, a folder that a link in `rel` leads out of the roots is refused.
Res<std::optional<std::vector<ScanEntry>>> scan_folder(const std::filesystem::path& root,
                                                       std::string_view rel,
                                                       std::optional<uint32_t> max_depth,
                                                       const Roots* roots = nullptr);

Res<Presence> files_presence(const Roots& roots, const std::string& path);

}  // namespace tolvenar::fsops
