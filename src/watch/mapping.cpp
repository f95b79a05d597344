/*
 * Turns a batch of watch messages into index updates and change entries for roots. A first pass
 * sorts the messages: paths are matched to a place and kept as hits, rescans flag a place, ticks
 * and focus only set a flag. The hits are then walked twice, once to collect parent folders per
 * place for `apply` and once to translate them into folders relative to each root. Flagged places
 * are left out of both results and handled last, with a full scan. Hits point into the caller's
 * root list, which must stay unchanged during the call.
 */
#include "watch/mapping.h"

#include <algorithm>
#include <map>
#include <set>

#include "fsops/paths.h"

namespace tolvenar::watch {

namespace {

// "B/C/x.txt" gives "B/C"; a name without a slash gives the empty view, which stands for the place
// folder. The result points into the storage of `p`.
std::string_view parent_of(std::string_view p) {
  auto cut = p.rfind('/');
  return cut == std::string_view::npos ? std::string_view() : p.substr(0, cut);
}

// What a change at place-relative `p` means for the root with prefix `r`: none (not affected),
// the whole root (empty optional inside), or the root-relative folder whose contents changed.
std::optional<std::optional<std::string>> meaning_for_root(std::string_view p, std::string_view r,
                                                           bool fold) {
  using Whole = std::optional<std::string>;
  if (r.empty()) {
    if (p.empty()) return Whole();
    return Whole(std::string(parent_of(p)));
  }
  if (p.empty()) return Whole();
  if (p.size() == r.size()) {
    if (fsops::names_equal(fold, p, r)) return Whole();
    return std::nullopt;
  }
  if (p.size() > r.size()) {
    // The slash test keeps root "B" from claiming "Bc/x". For "B/C/x.txt" the parent "B/C" loses
    // "B/" and leaves "C"; for "B/x.txt" the parent is the root itself, giving "".
    if (p[r.size()] != '/' || !fsops::names_equal(fold, p.substr(0, r.size()), r)) return std::nullopt;
    std::string_view parent = parent_of(p);
    if (parent.size() == r.size()) return Whole(std::string());
    return Whole(std::string(parent.substr(r.size() + 1)));
  }
  // Here `p` is a folder above the root, such as "A" for root "A/B", so the whole root counts as
  // changed.
  if (r[p.size()] == '/' && fsops::names_equal(fold, r.substr(0, p.size()), p)) return Whole();
  return std::nullopt;
}

// Once `whole` is set, `folders` is cleared and stays empty.
struct FolderSet {
  bool whole = false;
  std::set<std::string> folders;
};

struct RootChanges {
  bool whole = false;
  std::vector<std::string> folders;  // insertion order, no duplicates
};

}  // namespace

std::optional<std::pair<const fsops::Place*, std::string>> root_for_changed_path(
    std::string_view path, const std::vector<fsops::Place>& places, bool fold_case) {
  auto comps = fsops::path_components(path, false);
  // Only the last component is tested, so a normal name inside a folder with an ignored name still
  // counts.
  if (!comps.empty() && fsops::is_ignored_name(comps.back())) return std::nullopt;
  for (const auto& place : places) {
    if (!fsops::path_is_within(path, place.path, {false, fold_case})) continue;
    // Skipping by component count rather than string length lets "/p//B/./c" under place "/p" come
    // out as "B/c".
    size_t skip = fsops::path_components(place.path, false).size();
    std::string rel;
    for (size_t i = skip; i < comps.size(); ++i) {
      if (!rel.empty()) rel.push_back('/');
      rel += fsops::lossy_utf8(comps[i]);
    }
    return std::make_pair(&place, std::move(rel));
  }
  return std::nullopt;
}

BatchMapping map_changes_to_roots(const std::vector<WatchMessage>& batch, const fsops::RootList& roots,
                                  const ApplyChanges& apply) {
  BatchMapping out;
  std::set<std::string> flagged;
  std::vector<std::pair<const fsops::Place*, std::string>> hits;  // every Path that found a place
  std::map<std::string, size_t> reports;
  for (const auto& m : batch) {
    switch (m.kind) {
      case WatchMessage::Kind::kPath:
        if (auto hit = root_for_changed_path(m.text, roots.places, roots.fold_case)) {
          // Counts messages, not distinct paths: repeated reports of one file add up towards
          // `kReportsForRescan`.
          ++reports[hit->first->key];
          hits.push_back(std::move(*hit));
        }
        break;
      case WatchMessage::Kind::kRescan:
        flagged.insert(m.text);
        break;
      case WatchMessage::Kind::kTick:
        out.tick = true;
        break;
      case WatchMessage::Kind::kFocus:
        out.focus = true;
        break;
    }
  }
  for (const auto& [key, count] : reports)
    if (count >= kReportsForRescan && !flagged.contains(key)) out.rescan.push_back(key);

  std::map<std::string, FolderSet> sets;
  for (const auto& [place, rel] : hits) {
    FolderSet& set = sets[place->key];
    if (set.whole) continue;
    if (rel.empty()) {
      set.whole = true;
      set.folders.clear();
      continue;
    }
    set.folders.emplace(parent_of(rel));
    // The limit itself is still allowed: 5000 distinct folders are passed one by one, and the
    // 5001st turns the update into a scan.
    if (set.folders.size() > kFoldersPerPlace) {
      set.whole = true;
      set.folders.clear();
    }
  }
  for (const auto& [key, set] : sets) {
    // Flagged places get their scan below, so skipping them here keeps it to one `apply` per
    // place.
    if (flagged.contains(key)) continue;
    if (set.whole)
      apply(key, std::nullopt);
    else
      apply(key, std::vector<std::string>(set.folders.begin(), set.folders.end()));
  }

  std::map<std::string, RootChanges> per_root;
  for (const auto& [place, rel] : hits) {
    for (const auto& id : place->root_ids) {
      auto loc = roots.locations.find(id);
      if (loc == roots.locations.end()) continue;
      auto meaning = meaning_for_root(rel, loc->second.prefix, roots.fold_case);
      if (!meaning) continue;
      RootChanges& rc = per_root[id];
      if (rc.whole) continue;
      if (!*meaning) {
        rc.whole = true;
        rc.folders.clear();
        continue;
      }
      // The linear search stays cheap because the list never holds more than `kFoldersPerRoot`
      // entries between hits.
      if (std::find(rc.folders.begin(), rc.folders.end(), **meaning) != rc.folders.end()) continue;
      rc.folders.push_back(std::move(**meaning));
      if (rc.folders.size() > kFoldersPerRoot) {
        rc.whole = true;
        rc.folders.clear();
      }
    }
  }
  for (auto& [id, rc] : per_root) {
    auto loc = roots.locations.find(id);
    if (loc != roots.locations.end() && flagged.contains(loc->second.place)) continue;
    if (rc.whole) {
      out.changed.push_back({id, std::nullopt});
      continue;
    }
    // Folders are kept in arrival order until here; sorting them, with `per_root` ordered by id,
    // makes the output independent of the order of reports.
    std::sort(rc.folders.begin(), rc.folders.end());
    for (auto& f : rc.folders) out.changed.push_back({id, std::move(f)});
  }

  // A flagged key that matches no place is still passed to `apply`, but yields no change entries.
  for (const auto& key : flagged) {
    apply(key, std::nullopt);
    for (const auto& place : roots.places) {
      if (place.key != key) continue;
      for (const auto& id : place.root_ids) out.changed.push_back({id, std::nullopt});
      break;
    }
  }
  return out;
}

}  // namespace tolvenar::watch
