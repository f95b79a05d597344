/*
 * Holds the registered root folders and decides whether a path belongs to them, either by its text
 * alone or after links are resolved on disk. `replace` has `build_root_list` group the roots into
 * places and then swaps in the folders, the browse set and the snapshot one after another, so a
 * reader in between can see new folders beside the old snapshot. The queries work on `folders_`
 * under its lock; those that resolve paths copy the folders they need and release the lock before
 * touching the disk.
 */
#include "fsops/roots.h"

#include "platform/fs/meta.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tolvenar::fsops {

namespace fs = std::filesystem;

std::string resolve_real_path(const std::string& path) { return platform::fs::real_path_of(path).string(); }

namespace {

// Joins the parts from index `from` on. When `from` equals the size the result is "", which is the
// prefix of a root that is its place's own folder.
std::string join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

// A root while the list is built: `registered` holds the components as given, `resolved` those on
// disk. The first decides who must be resolved, the second who shares a place.
struct Pending {
  std::string id;
  std::string path;
  std::vector<std::string> registered;
  std::vector<std::string> resolved;
};

}  // namespace

RootList build_root_list(const std::vector<std::pair<std::string, std::string>>& roots,
                         const ResolveFn& resolve, bool windows_form, bool fold_case) {
  std::vector<Pending> items;
  for (const auto& [id, path] : roots)
    items.push_back({id, path, path_components(lossy_utf8(path), windows_form), {}});

  // Shorter paths come first, so an outer root is already among `bases` when an inner one looks
  // for it. The id breaks ties and keeps the result independent of the input order.
  std::stable_sort(items.begin(), items.end(), [](const Pending& a, const Pending& b) {
    if (a.registered.size() != b.registered.size()) return a.registered.size() < b.registered.size();
    return a.id < b.id;
  });
  struct Base {
    std::vector<std::string> registered, resolved;
  };
  std::vector<Base> bases;
  for (auto& it : items) {
    auto found = std::find_if(bases.begin(), bases.end(), [&](const Base& b) {
      return components_start_with(b.registered, it.registered, fold_case);
    });
    if (found != bases.end()) {
      // The names beyond the base are appended as registered: with base /a resolved to /r, the
      // root /a/b becomes /r/b without a disk access.
      it.resolved = found->resolved;
      it.resolved.insert(it.resolved.end(),
                         it.registered.begin() + static_cast<long>(found->registered.size()),
                         it.registered.end());
    } else {
      it.resolved = path_components(lossy_utf8(resolve(it.path)), windows_form);
      bases.push_back({it.registered, it.resolved});
    }
  }

  // Resolving can change the depth, so the first order no longer holds. Sorting again puts each
  // possible place ahead of the roots inside it, which keeps places from nesting.
  std::stable_sort(items.begin(), items.end(), [](const Pending& a, const Pending& b) {
    if (a.resolved.size() != b.resolved.size()) return a.resolved.size() < b.resolved.size();
    return a.id < b.id;
  });
  RootList list;
  list.fold_case = fold_case;
  // Runs parallel to `list.places`: index k means the same place in both. It keeps the unfolded
  // components, which the key no longer has.
  std::vector<std::vector<std::string>> place_comps;
  for (const auto& it : items) {
    size_t k = 0;
    for (; k < place_comps.size(); ++k)
      if (components_start_with(place_comps[k], it.resolved, fold_case)) break;
    if (k < place_comps.size()) {
      list.places[k].root_ids.push_back(it.id);
      // The prefix keeps its letter case even when the key is folded: D:/Ablage/P1 in place
      // d:/ablage has the prefix P1.
      list.locations[it.id] = {list.places[k].key, join(it.resolved, place_comps[k].size()), it.path};
      continue;
    }
    std::vector<std::string> key_parts = it.resolved;
    if (fold_case)
      for (auto& p : key_parts) p = unicode_lower(p);
    // POSIX components carry no leading slash, so it is put back here; a Windows path begins with
    // its drive or server name instead.
    std::string key = (windows_form ? "" : "/") + join(key_parts, 0);
    place_comps.push_back(it.resolved);
    list.places.push_back({key, it.path, {it.id}});
    list.locations[it.id] = {key, "", it.path};
  }
  return list;
}

bool is_fixed_root_id(std::string_view id) { return id == "root:company" || id.starts_with("root:personal"); }

// Starting with an empty list means `snapshot()` has a valid pointer to return even before the
// first `replace`.
Roots::Roots(PathRules rules, ResolveFn resolve)
    : rules_(rules), resolve_(std::move(resolve)), snapshot_(std::make_shared<const RootList>()) {}

void Roots::replace(std::map<std::string, std::string> folders, std::set<std::string> browse) {
  // A copy, because `folders` itself is moved into `folders_` further down.
  std::vector<std::pair<std::string, std::string>> pairs(folders.begin(), folders.end());
  auto list =
      std::make_shared<const RootList>(build_root_list(pairs, resolve_, rules_.windows, rules_.fold_case));
  {
    // Each lock ends with its block. `is_browse_root` takes browse and then folders, so holding
    // folders while waiting for browse here could deadlock.
    std::lock_guard lock(folders_mu_);
    folders_ = std::move(folders);
  }
  {
    std::lock_guard lock(browse_mu_);
    browse_ = std::move(browse);
  }
  std::lock_guard lock(snapshot_mu_);
  snapshot_ = std::move(list);
}

// The caller shares ownership, so its list stays alive and unchanged after a later `replace`.
std::shared_ptr<const RootList> Roots::snapshot() const {
  std::lock_guard lock(snapshot_mu_);
  return snapshot_;
}

std::map<std::string, std::string> Roots::folders() const {
  std::lock_guard lock(folders_mu_);
  return folders_;
}

bool Roots::contains(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return false;
  std::lock_guard lock(folders_mu_);
  for (const auto& [id, folder] : folders_)
    if (path_is_within(path, folder, rules_)) return true;
  return false;
}

bool Roots::contains_followed(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return false;
  std::vector<std::string> bases, others;
  {
    std::lock_guard lock(folders_mu_);
    // The other roots are kept too, because a link may lead from one root into another. With no
    // textual match the function returns before any disk access.
    for (const auto& [id, folder] : folders_)
      (path_is_within(path, folder, rules_) ? bases : others).push_back(folder);
  }
  if (bases.empty()) return false;
  // The root that holds the path by its text comes first: the common case costs one resolve more.
  bases.insert(bases.end(), others.begin(), others.end());
  const std::string real = resolve_(std::string(path));
  for (const auto& folder : bases)
    if (path_is_within(real, resolve_(folder), rules_)) return true;
  return false;
}

bool Roots::contains_resolved(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return false;
  std::vector<std::string> bases;
  {
    std::lock_guard lock(folders_mu_);
    for (const auto& [id, folder] : folders_)
      if (path_is_within(path, folder, rules_)) bases.push_back(folder);
  }
  if (bases.empty()) return false;
  std::string parent;
  for (const auto& folder : bases) {
    // The root folder passes at this point because its parent normally lies outside the root and
    // would fail the check below.
    if (same_path(path, folder, rules_.windows)) return true;
    // Only the parent is resolved, so the last name may itself be a link. It is done once and
    // reused for further roots.
    if (parent.empty()) parent = resolve_(fs::path(std::string(path)).parent_path().string());
    if (path_is_within(parent, resolve_(folder), rules_)) return true;
  }
  return false;
}

bool Roots::has_root_within(std::string_view path) const {
  std::lock_guard lock(folders_mu_);
  for (const auto& [id, folder] : folders_)
    if (path_is_within(folder, path, rules_)) return true;
  return false;
}

bool Roots::blocks_move(std::string_view path) const {
  std::lock_guard lock(folders_mu_);
  for (const auto& [id, folder] : folders_) {
    if (!path_is_within(folder, path, rules_)) continue;
    // A folder inside the path that `same_path` does not take for the path itself blocks whatever
    // its id; for the same folder only a fixed id does.
    if (!same_path(folder, path, rules_.windows) || is_fixed_root_id(id)) return true;
  }
  return false;
}

std::optional<std::string> Roots::root_at(std::string_view path) const {
  std::lock_guard lock(folders_mu_);
  for (const auto& [id, folder] : folders_)
    if (same_path(folder, path, rules_.windows)) return id;
  return std::nullopt;
}

bool Roots::is_browse_root(std::string_view path) const {
  std::lock_guard lock_b(browse_mu_);
  std::lock_guard lock_f(folders_mu_);
  for (const auto& id : browse_) {
    // A browse id without a registered folder is skipped.
    auto it = folders_.find(id);
    if (it != folders_.end() && same_path(it->second, path, rules_.windows)) return true;
  }
  return false;
}

std::string Roots::root_id_of(std::string_view path) const {
  std::lock_guard lock(folders_mu_);
  const std::string* best = nullptr;
  size_t best_len = 0;
  for (const auto& [id, folder] : folders_) {
    if (!path_is_within(path, folder, rules_)) continue;
    size_t n = split_path(folder, rules_.windows).size();
    // More components means further inside. On equal depth the later id in map order wins: if "a"
    // and "b" share a folder, the answer is "b".
    if (!best || n >= best_len) {
      best = &id;
      best_len = n;
    }
  }
  return best ? *best : "?";
}

}  // namespace tolvenar::fsops
