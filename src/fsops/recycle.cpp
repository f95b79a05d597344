#include "fsops/recycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "fsops/paths.h"
#include "transfers/transfers.h"

namespace tolvenar::fsops {

namespace ptrash = platform::trash;

std::string trash_error_text(const RecycleOutcome& outcome) {
  if (outcome.kind == RecycleOutcome::Kind::kFailed) return outcome.text;
  return tr("Auf diesem Laufwerk gibt es keinen Papierkorb. Nichts gelöscht.",
            "This drive has no recycle bin. Nothing was deleted.");
}

std::string not_in_trash_text() { return tr("Nicht im Papierkorb.", "Not in the trash."); }

std::string no_longer_in_system_trash() {
  return tr("Im Papierkorb des Systems nicht mehr vorhanden.", "No longer in the system trash.");
}

namespace {

// Cut names in the trash keep at least this much of the name (see `name_in_trash`).
constexpr size_t kListPrefix = 200;

std::string_view name_of_path(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

struct NameAndParent {
  std::string name, parent;
};

Res<NameAndParent> split_former(const std::string& path) {
  auto parts = split_path(path, /*windows=*/false);
  if (parts.empty() || parts.back().kind != ComponentKind::kNormal)
    return fail(tr("Kein Dateiname.", "No file name."));
  NameAndParent out{lossy_utf8(parts.back().text), ""};
  if (parts.size() == 1) return fail(tr("Kein Elternordner.", "No parent folder."));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& c = parts[i];
    if (c.kind == ComponentKind::kRootDir) {
      out.parent = "/";
    } else {
      if (!out.parent.empty() && out.parent.back() != '/') out.parent += '/';
      out.parent += c.text;
    }
  }
  return out;
}

// Whether the item whose info file no longer has the entry's mark ("<inode>:<s>.<ns>", the time
// it was written) is still the entry's: without a mark (older entries), or with the info file's
// time kept (a Trash folder put back from a copy), or when the info file was born no later than
// that time (the same file, its time touched since by a backup). The date must then lie within
// seconds, in any zone. An info file made after ours (another tool's item under the same name,
// trashed within the same second) is not ours.
bool still_ours(const ptrash::TrashItem& item, int64_t t, const std::string& mark, const std::string& now_mark) {
  if (ptrash::zone_free_distance(item.time_deleted, t) > kOwnItemSeconds) return false;
  if (mark.empty()) return true;
  auto time_of = [](std::string_view m) {
    const size_t colon = m.find(':');
    return colon == std::string_view::npos ? std::string_view() : m.substr(colon + 1);
  };
  const std::string_view written = time_of(mark);
  if (!now_mark.empty() && time_of(now_mark) == written) return true;
  const size_t dot = written.find('.');
  int64_t sec = 0, nsec = 0;
  if (dot == std::string_view::npos ||
      std::from_chars(written.data(), written.data() + dot, sec).ec != std::errc() ||
      std::from_chars(written.data() + dot + 1, written.data() + written.size(), nsec).ec != std::errc())
    return false;
  struct statx sx {};
  if (::statx(AT_FDCWD, item.info_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 ||
      !(sx.stx_mask & STATX_BTIME))
    return false;
  const int64_t born = sx.stx_btime.tv_sec;
  return (born < sec || (born == sec && sx.stx_btime.tv_nsec <= nsec)) && sec - born <= 60;
}

}  // namespace

Res<size_t> pick_trash_item(const std::vector<ptrash::TrashItem>& items, const std::string& former_path,
                            const std::string& real_former_path, uint64_t at,
                            std::optional<int64_t> max_distance) {
  auto wanted = split_former(former_path);
  if (!wanted) return fail(wanted.error());
  auto real = split_former(real_former_path);
  const int64_t t = static_cast<int64_t>(at / 1000);
  std::vector<size_t> named;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (lossy_utf8(item.name) != wanted->name) continue;
    if (!paths_equal(item.deleted_from, wanted->parent, false) &&
        !(real && paths_equal(item.deleted_from, real->parent, false)))
      continue;
    named.push_back(i);
  }
  // The dates are read in the current zone. While one lies within half a quarter hour of `t` the
  // zone is taken as the one they were written in; else they were written in another, and only
  // the time within the quarter hour is compared.
  auto plain = [&](size_t i) {
    const int64_t d = items[i].time_deleted - t;
    return d < 0 ? -d : d;
  };
  const bool same_zone = std::ranges::any_of(named, [&](size_t i) { return plain(i) <= 450; });
  // Modulo the quarter hour many more times fit a window: an own item lies this close.
  std::optional<int64_t> window = max_distance;
  if (window && !same_zone) window = std::min(*window, kOwnItemSeconds);
  std::optional<size_t> best;
  int64_t best_distance = 0;
  for (size_t i : named) {
    const int64_t d = same_zone ? plain(i) : ptrash::zone_free_distance(items[i].time_deleted, t);
    if (window && d > *window) continue;
    if (!best || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  if (!best) return fail(no_longer_in_system_trash());
  return *best;
}

RecycleOutcome RecycleBin::move_to_recycle_bin(const std::string& path, Listing* cache) const {
  auto moved = trash_->move_to_trash(path, cache);
  switch (moved.result) {
    case ptrash::MoveResult::kMoved:
      return {RecycleOutcome::Kind::kMoved, std::string(name_of_path(moved.trashed_as)), moved.info_mark};
    case ptrash::MoveResult::kNoTrash:
      return {RecycleOutcome::Kind::kNoRecycleBin, ""};
    default:
      return {RecycleOutcome::Kind::kFailed, os_error_text(moved.error)};
  }
}

Res<ptrash::TrashItem> RecycleBin::find_in_system_trash(const std::string& former_path, uint64_t at,
                                                        std::optional<int64_t> max_distance, Listing* cache,
                                                        const std::string& trashed_as,
                                                        const std::string& mark) const {
  auto wanted = split_former(former_path);
  if (!wanted) return fail(wanted.error());
  // A long name lies in the trash cut short: list by a prefix that every cut form keeps.
  const std::string_view prefix = trashed_as.empty() ? std::string_view(wanted->name).substr(0, kListPrefix)
                                                     : std::string_view(trashed_as);
  auto items = trash_->list_items(former_path, prefix, cache);
  if (!items) return fail(os_error_text(items.error()));
  if (!trashed_as.empty()) {
    const std::string real = ptrash::real_item_path(former_path);
    const int64_t t = static_cast<int64_t>(at / 1000);
    // The mark chooses; where none has it, an info file touched by a backup or put back from a
    // copy is still ours (`still_ours`).
    std::optional<size_t> by_date;
    for (size_t i = 0; i < items->size(); ++i) {
      auto& item = (*items)[i];
      if (name_of_path(item.files_path) != trashed_as) continue;
      if (!paths_equal(item.original_path, former_path, false) &&
          !paths_equal(item.original_path, real, false))
        continue;
      const std::string now_mark = mark.empty() ? std::string() : ptrash::info_mark(item.info_path);
      if (!mark.empty() && now_mark == mark) return std::move(item);
      if (!by_date && still_ours(item, t, mark, now_mark)) by_date = i;
    }
    if (by_date) return std::move((*items)[*by_date]);
    return fail(not_in_trash_text());
  }
  auto i = pick_trash_item(*items, former_path, ptrash::real_item_path(former_path), at, max_distance);
  if (!i) return fail(i.error());
  return std::move((*items)[*i]);
}

Res<void> RecycleBin::restore_from_system_trash(const std::string& former_path, uint64_t at, Listing* cache,
                                                const std::string& trashed_as, const std::string& put_at,
                                                const std::string& mark) const {
  auto item = find_in_system_trash(former_path, at, std::nullopt, cache, trashed_as, mark);
  if (!item) return fail(item.error());
  auto back = trash_->restore(*item, put_at.empty() ? former_path : put_at, cache);
  if (!back) {
    if (back.error() == EEXIST) return fail(transfers::already_exists(former_path).text);
    return fail(os_error_text(back.error()));
  }
  return {};
}

void RecycleBin::forget_unmoved(const std::string& former_path, uint64_t at) const {
  (void)trash_->drop_unmoved(former_path, static_cast<int64_t>(at / 1000), kOwnItemSeconds);
}

Res<void> RecycleBin::purge_from_system_trash(const std::string& former_path, uint64_t at, Listing* cache,
                                              const std::string& trashed_as, const std::string& mark) const {
  auto item = find_in_system_trash(former_path, at, kPurgeWindowSeconds, cache, trashed_as, mark);
  if (!item) return fail(item.error());
  if (auto gone = transfers::remove_path(item->files_path); !gone) return fail(gone.error().text);
  ::unlink(item->info_path.c_str());
  if (cache) cache->note_removed(item->info_path);
  return {};
}

}  // namespace tolvenar::fsops
