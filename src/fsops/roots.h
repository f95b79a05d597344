// The registered storage roots: the only folders in which file commands act. `Roots` keeps the
// map root id -> folder, the browse set and the immutable `RootList` (places: the distinct folders
// on disk that hold roots, and where each root lies inside its place).
// Thread-safe: `Roots` holds three parts behind their own mutexes; every operation takes one lock
// at a time except `is_browse_root` (browse, then folders). `RootList` is immutable and shared.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fsops/paths.h"

namespace tolvenar::fsops {

struct Place {
  std::string key;   // resolved components (folded when fold_case) joined by "/"; "/" first on POSIX
  std::string path;  // registered path of the first root that created the place
  std::vector<std::string> root_ids;
};

struct RootLocation {
  std::string place;   // key of the root's place
  std::string prefix;  // the root's folder relative to the place folder; "" for the place itself
  std::string path;    // the root's registered path
};

struct RootList {
  std::vector<Place> places;  // in build order
  std::map<std::string, RootLocation> locations;
  bool fold_case = false;
};

// Maps a folder path to its real location (the folder may not exist yet).
using ResolveFn = std::function<std::string(const std::string&)>;

// The real path of the nearest existing ancestor with the missing names appended again; the path
// unchanged when no ancestor resolves. Touches the disk; never fails.
std::string resolve_real_path(const std::string& path);

// Builds the places of (root id, path) pairs; asks `resolve` only for roots not inside a root
// already resolved.
RootList build_root_list(const std::vector<std::pair<std::string, std::string>>& roots,
                         const ResolveFn& resolve, bool windows_form, bool fold_case);

class Roots {
 public:
  explicit Roots(PathRules rules = kNativeRules, ResolveFn resolve = resolve_real_path);

  PathRules rules() const { return rules_; }

  // Replaces everything. Builds the new list (touching the disk) before any lock is taken.
  void replace(std::map<std::string, std::string> folders, std::set<std::string> browse);

  std::shared_ptr<const RootList> snapshot() const;
  std::map<std::string, std::string> folders() const;

  // The storage-location check: `path_is_within` for the path and some registered folder. A path
  // holding NUL is never inside (the system would cut it there).
  bool contains(std::string_view path) const;

  // `contains`, and the path with every symbolic link resolved (its nearest existing ancestor
  // when it does not exist) lies inside some root's resolved folder: a link inside a root cannot
  // serve a file or folder outside the roots, while links between roots keep working. Touches
  // the disk, without a lock held.
  bool contains_followed(std::string_view path) const;

  // `contains`, and for a path below a root also its parent folder, resolved on disk, lies inside
  // that root's resolved folder: a symbolic link inside a root cannot lead a write, delete or
  // move/copy target out of it. A root folder itself passes. Touches the disk, without a lock held.
  bool contains_resolved(std::string_view path) const;

  // The path as the roots resolve it on disk (every link followed; missing names kept).
  std::string resolve(const std::string& path) const { return resolve_(path); }

  // Some registered folder lies inside the path or is the path.
  bool has_root_within(std::string_view path) const;
  // A root lies strictly below the path, or the path is the company or a personal root.
  bool blocks_move(std::string_view path) const;
  // The id of a root whose folder is the same path (`same_path`).
  std::optional<std::string> root_at(std::string_view path) const;
  bool is_browse_root(std::string_view path) const;
  // The innermost root containing the path; "?" when none.
  std::string root_id_of(std::string_view path) const;

 private:
  const PathRules rules_;
  const ResolveFn resolve_;

  mutable std::mutex snapshot_mu_;
  std::shared_ptr<const RootList> snapshot_;  // guarded by snapshot_mu_
  mutable std::mutex folders_mu_;
  std::map<std::string, std::string> folders_;  // guarded by folders_mu_
  mutable std::mutex browse_mu_;
  std::set<std::string> browse_;  // guarded by browse_mu_
};

// True for "root:company" and every id beginning with "root:personal".
bool is_fixed_root_id(std::string_view id);

}  // namespace tolvenar::fsops
