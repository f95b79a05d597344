/*
 * Applies a list of file operations in order and answers with one result per operation.
 * files_apply first counts the unconfirmed deletions over the whole list, then sends each
 * operation through apply_op, which refuses paths with a NUL byte and dispatches by type. Copies,
 * moves and trashing check the storage rules on the paths and do their work through folder
 * descriptors held below the roots. The operations of a batch share one set of trash listings and
 * one set of folders still to be synced; once these are closed, the tally is logged, the touched
 * paths are refreshed and the watchers updated.
 */
#include "fsops/batch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "fsops/beneath.h"
#include "fsops/listing.h"
#include "fsops/paths.h"
#include "skarnel/common/json.h"
#include "transfers/transfers.h"

namespace tolvenar::fsops {

namespace fs = std::filesystem;

namespace {

// Gathers the call operators of several lambdas in one object, so std::visit picks the handler by
// the type held. An Op alternative that no lambda accepts fails to compile, which shows where a
// new operation must be handled.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::string storage_not_deleted() {
  return tr("Ablage-Ordner werden nicht gelöscht.", "Storage folders aren't deleted.");
}

std::string needs_confirmation() {
  return trf("Mehr als {} Einträge werden nur nach Rückfrage gelöscht.",
             "More than {} items are only deleted after confirmation.", kLargeBatchLimit);
}

// The inner path goes first into path_is_within: this asks whether a sync folder lies within
// `path`, not whether `path` lies in a sync folder.
bool sync_folder_within(const std::vector<std::string>& sync, std::string_view path, PathRules rules) {
  for (const auto& s : sync)
    if (path_is_within(s, path, rules)) return true;
  return false;
}

// The empty list is static because a reference is returned: it must outlive the call when no sync
// folder service is set.
const std::vector<std::string>& sync_list(const BatchServices& s) {
  static const std::vector<std::string> kNone;
  return s.sync_folders ? s.sync_folders->get() : kNone;
}

// Any directory entry at all: hidden names, links and temporaries count.
Res<bool> folder_has_entries(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return fail(os_error_text(errno));
  bool any = false;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    // Every folder may report these two names for itself and its parent; counting them would make
    // an empty folder look filled. The first other name settles the answer.
    if (n != "." && n != "..") {
      any = true;
      break;
    }
  }
  ::closedir(d);
  return any;
}

// Uses lstat, so a link to a folder is not a folder here; a path that can't be examined isn't one
// either.
bool is_real_folder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using OpRes = Res<std::optional<FileStamp>>;
// Success without a stamp: the outer result holds a value, the optional inside it is empty. A
// failure has no value in the outer result.
constexpr std::optional<FileStamp> kNoStamp = std::nullopt;

OpRes do_mkdir(const OpMkdir& op, const Roots& roots) {
  if (auto made = make_folders_in_roots(roots, op.path); !made) return fail(made.error());
  return kNoStamp;
}

// The source of a copy is read like a file: every link on its way resolved, except a link at its
// end, which is copied as the link it is.
Res<HeldTarget> hold_copy_source(const Roots& roots, const std::string& from) {
  struct stat st;
  // With a trailing slash the system follows the link, so "/a/link/" means the folder it leads to,
  // while "/a/link" is held as the link itself. A failed lstat also gives false here and leaves
  // the error to hold_entry.
  const bool final_link =
      !from.ends_with('/') && ::lstat(name_on_disk(from).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  return hold_entry(roots, from, {.follow_last = !final_link, .any_root = true});
}

// The held entry as a path that leads through its folder's descriptor.
std::string held_path(const HeldTarget& held) {
  // The text carries just the descriptor's number: folder 7 and name "x" give "/proc/self/fd/7/x".
  // It leads there only while `held` keeps the folder open, so `held` must outlive every use of
  // the path.
  return "/proc/self/fd/" + std::to_string(held.folder.get()) + "/" + held.name;
}

// Both ends of a copy or a move held by descriptors opened below their roots: a link swapped in
// after the checks leads neither the reading nor the writing out of them.
struct HeldEnds {
  HeldTarget from, to;
  // The result carries the bare descriptor, not its ownership, so this object must live until the
  // copy or move that uses it has returned.
  transfers::At source(const std::string& shown) const { return {from.folder.get(), from.name, shown}; }
  transfers::At target(const std::string& shown) const { return {to.folder.get(), to.name, shown}; }
};

// A name that is not valid UTF-8 arrives as it is shown; moved or copied under the same shown
// name it keeps the bytes it had.
std::string keeping_raw_name(const std::string& from, const std::string& to) {
  const std::string raw = fs::path(name_on_disk(from)).filename().string();
  const fs::path target(to);
  // Example: bytes "a\xFF" are shown as "a" and a replacement character. A target ending in that
  // shown name gets the raw bytes back; a target ending in "b" is a real rename and stays as
  // given.
  if (raw == target.filename().string() || lossy_utf8(raw) != target.filename().string()) return to;
  return (target.parent_path() / raw).string();
}

Res<HeldEnds> hold_ends(Res<HeldTarget> from, const Roots& roots, const std::string& shown_from,
                        const std::string& to) {
  // The source's error is answered before the target is touched, because holding a write target
  // makes missing folders, and a failed source shall leave none behind.
  if (!from) return fail(from.error());
  auto target = hold_write_target(roots, keeping_raw_name(shown_from, to));
  if (!target) return fail(target.error());
  return HeldEnds{std::move(*from), std::move(*target)};
}

// Holds the source first, then checks the target by name, and only then holds the target. With
// `later` set, syncing the folders written into is left to the batch.
OpRes do_copy(const OpCopy& op, const Roots& roots, transfers::FolderSyncs* later) {
  auto from = hold_copy_source(roots, op.from);
  if (!from) return fail(from.error());
  if (!roots.contains_resolved(op.to)) return fail(outside_storage(op.to));
  // Must come before hold_ends, which may already make folders on the way to the target, and those
  // could lie inside the source.
  if (auto r = transfers::refuse_copy_into_itself(op.from, op.to); !r) return fail(r.error().text);
  auto ends = hold_ends(std::move(from), roots, op.from, op.to);
  if (!ends) return fail(ends.error());
  if (auto r = transfers::copy_tree_at(ends->source(op.from), ends->target(op.to), later); !r)
    return fail(r.error().text);
  // The stamp is read under the name really written, raw bytes included. If it can't be read the
  // copy still counts as done and the result just has no stamp.
  auto stamp = transfers::file_stamp(keeping_raw_name(op.from, op.to));
  if (!stamp) return kNoStamp;
  return std::optional<FileStamp>(*stamp);
}

// Refusals that need only the paths come first, so a refused move makes no folder at its target.
OpRes do_move(const OpMove& op, const Roots& roots, const BatchServices& services) {
  if (!roots.contains_resolved(op.from)) return fail(outside_storage(op.from));
  if (!roots.contains_resolved(op.to)) return fail(outside_storage(op.to));
  const PathRules rules = roots.rules();
  const auto not_moved = [] {
    return tr("Ablage-Ordner werden nicht verschoben.", "Storage folders aren't moved.");
  };
  if (roots.blocks_move(op.from)) return fail(not_moved());
  const auto& sync = sync_list(services);
  if (sync_folder_within(sync, op.from, rules)) return fail(not_moved());
  if (roots.has_root_within(op.from)) {
    for (const auto& s : sync) {
      // A folder holding a storage root has to stay in each sync folder it lies in: with sync
      // folder /s, moving /s/a to /s/b passes this check and moving it to /d/a is refused.
      if (path_is_within(op.from, s, rules) && !path_is_within(op.to, s, rules))
        return fail(tr("Ablage- und OneDrive-Ordner werden nicht aus OneDrive heraus verschoben.",
                       "Storage and OneDrive folders aren't moved out of OneDrive."));
    }
  }
  auto ends = hold_ends(hold_entry(roots, op.from, kWriteReach), roots, op.from, op.to);
  if (!ends) return fail(ends.error());
  if (auto r = transfers::move_at(ends->source(op.from), ends->target(op.to)); !r)
    return fail(r.error().text);
  return kNoStamp;
}

using Listing = platform::trash::ListingCache;

// The rules on the path run first, then the look at the disk, then the confirmations. An item that
// is already gone therefore succeeds without any question. `purged` is set on one branch only,
// where the item is deleted for good.
OpRes do_trash(const OpTrash& op, const Roots& roots, TrashIndex& trash, bool large,
               const BatchServices& services, bool& purged, Listing* listing) {
  if (!roots.contains_resolved(op.path)) return fail(outside_storage(op.path));
  if (auto off = disk_delete_disabled(services.env)) return fail(*off);
  if (roots.has_root_within(op.path)) return fail(storage_not_deleted());
  if (sync_folder_within(sync_list(services), op.path, roots.rules())) return fail(storage_not_deleted());
  // The item itself, a final link not followed: a dangling link is still there to trash. Only a
  // path that is not there counts as gone; any other failure is reported.
  struct stat st;
  const std::string on_disk = name_on_disk(op.path);
  if (::lstat(on_disk.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return kNoStamp;
    return fail(os_error_text(errno));
  }
  // `large` speaks for the whole batch, `confirmed` for this item: with 21 unconfirmed deletions
  // and one confirmed, the 21 are refused here and the confirmed one goes on.
  if (large && !op.confirmed) return fail(needs_confirmation());
  // The mode comes from lstat, so a link to a filled folder needs no confirmation here: just the
  // link would go, not the content behind it.
  if (!op.confirmed && S_ISDIR(st.st_mode)) {
    auto any = folder_has_entries(on_disk);
    if (!any) return fail(any.error());
    if (*any)
      return fail(tr("Ordner mit Inhalt werden nur nach Rückfrage gelöscht.",
                     "Folders with content are only deleted after confirmation."));
  }
  // Starts as "no recycle bin", so a missing recycle service takes the same way as a service that
  // reports none.
  RecycleOutcome outcome{RecycleOutcome::Kind::kNoRecycleBin, ""};
  if (services.recycle) {
    const int64_t before = services.clock->now_unix_ms();
    // Announced before the item moves and settled again on each way out that did not move it; a
    // new early return in this block must settle it too. A clock before 1970 gives 0, since a
    // negative value would turn into a huge unsigned one.
    trash.expect(op.id, TrashEntry{op.path, op.members, before > 0 ? static_cast<uint64_t>(before) : 0});
    // The move goes through the item's folder held below its root, as copies and moves do.
    auto held = hold_entry(roots, op.path, kWriteReach);
    if (!held) {
      trash.settle(op.id);
      return fail(held.error());
    }
    outcome = services.recycle->move_to_recycle_bin(held_path(*held), listing);
    if (outcome.kind != RecycleOutcome::Kind::kMoved) trash.settle(op.id);
  }
  if (outcome.kind == RecycleOutcome::Kind::kMoved) {
    const int64_t now = services.clock->now_unix_ms();
    // The time is read again after the move, and the name and mark come from the outcome. Restore
    // and purge pass all three back to the recycle service.
    trash.insert(op.id, TrashEntry{op.path, op.members, now > 0 ? static_cast<uint64_t>(now) : 0,
                                   outcome.text, outcome.mark});
    return kNoStamp;
  }
  // Deleting for good needs all three: no recycle bin, a confirmation and the `permanent` flag.
  // Any other failure of the bin is reported and the item stays.
  if (outcome.kind == RecycleOutcome::Kind::kNoRecycleBin && op.confirmed && op.permanent) {
    auto held = hold_entry(roots, op.path, kWriteReach);
    if (!held) return fail(held.error());
    if (auto r = transfers::remove_at({held->folder.get(), held->name, op.path}); !r)
      return fail(r.error().text);
    purged = true;
    return kNoStamp;
  }
  return fail(trash_error_text(outcome));
}

OpRes do_restore(const OpRestore& op, const Roots& roots, TrashIndex& trash, const BatchServices& services,
                 Listing* listing) {
  if (!roots.contains_resolved(op.to)) return fail(outside_storage(op.to));
  // Only looked up, not removed: a restore that fails must leave the entry in the index.
  auto entry = trash.lookup(op.id);
  if (!entry) return fail(not_in_trash_text());
  if (!services.recycle) return fail(trash_error_text({RecycleOutcome::Kind::kNoRecycleBin, ""}));
  // Put back through the former folder held below its root (made where missing).
  auto back = hold_write_target(roots, entry->path);
  if (!back) return fail(back.error());
  if (auto r = services.recycle->restore_from_system_trash(entry->path, entry->at, listing, entry->trashed_as,
                                                           held_path(*back), entry->mark);
      !r)
    return fail(r.error());
  // The item first returns to its former path; a different target is then reached by a second
  // move, which takes over the folder already held. `back` is moved from here and must not be used
  // afterwards.
  if (!paths_equal(op.to, entry->path, roots.rules().windows)) {
    auto ends = hold_ends(std::move(*back), roots, entry->path, op.to);
    if (!ends) return fail(ends.error());
    if (auto r = transfers::move_at(ends->source(entry->path), ends->target(op.to)); !r)
      return fail(r.error().text);
  }
  trash.remove(op.id);
  return kNoStamp;
}

OpRes do_purge(const OpPurge& op, TrashIndex& trash, bool large, const BatchServices& services,
               Listing* listing) {
  if (auto off = disk_delete_disabled(services.env)) return fail(*off);
  if (large && !op.confirmed) return fail(needs_confirmation());
  // The entry is taken out before the item is purged and put back further down if the item may
  // still be there. An unknown id is a success, so purging the same id twice does no harm.
  auto entry = trash.remove(op.id);
  if (!entry) return kNoStamp;
  if (!services.recycle) return fail(trash_error_text({RecycleOutcome::Kind::kNoRecycleBin, ""}));
  auto r = services.recycle->purge_from_system_trash(entry->path, entry->at, listing, entry->trashed_as,
                                                     entry->mark);
  if (!r) {
    // The item is still in the trash after a refusal or an I/O error: keep its entry so a retry
    // can still reach it, unless the id meanwhile names a new item.
    if (r.error() != no_longer_in_system_trash() && r.error() != not_in_trash_text())
      trash.insert_if_absent(op.id, std::move(*entry));
    return fail(r.error());
  }
  return kNoStamp;
}

}  // namespace

// A move changes both ends, while a copy leaves its source as it was, so only its target is
// listed. A purge has no path in its record and adds nothing.
void touched_paths(const Op& op, std::vector<fs::path>& out) {
  std::visit(Overload{[&](const OpMkdir& o) { out.emplace_back(o.path); },
                      [&](const OpCopy& o) { out.emplace_back(o.to); },
                      [&](const OpMove& o) {
                        out.emplace_back(o.from);
                        out.emplace_back(o.to);
                      },
                      [&](const OpTrash& o) { out.emplace_back(o.path); },
                      [&](const OpRestore& o) { out.emplace_back(o.to); }, [](const OpPurge&) {}},
             op);
}

bool large_batch(const std::vector<Op>& ops) {
  size_t unconfirmed = 0;
  for (const auto& op : ops) {
    if (const auto* t = std::get_if<OpTrash>(&op); t && !t->confirmed) ++unconfirmed;
    if (const auto* p = std::get_if<OpPurge>(&op); p && !p->confirmed) ++unconfirmed;
  }
  // Both kinds count together and the limit itself still passes: 15 trashes and 5 purges make 20
  // and are not large, one more makes 21 and is.
  return unconfirmed > kLargeBatchLimit;
}

// Any text but "0" switches deleting off: " 0 " is trimmed to "0" and leaves it on, while "false"
// or "no" turns it off. The variable unset, or not valid UTF-8, leaves it on as well.
std::optional<std::string> disk_delete_disabled(const EnvFn& env) {
  auto v = env ? env("TOLVENAR_NO_DISK_DELETE") : std::nullopt;
  if (!v || !skarnel::json::is_utf8(*v)) return std::nullopt;
  std::string_view s = *v;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  if (s.empty() || s == "0") return std::nullopt;
  return tr("Löschen auf der Platte ist abgeschaltet (TOLVENAR_NO_DISK_DELETE).",
            "Deleting on disk is switched off (TOLVENAR_NO_DISK_DELETE).");
}

// Checks the paths, syncs earlier copies where needed, then dispatches. Copies and mkdirs take
// nothing away, so they don't trigger the sync and a run of copies can share one.
Res<std::optional<FileStamp>> apply_op(const Op& op, const Roots& roots, TrashIndex& trash, bool large,
                                       const BatchServices& services, bool& purged, Listing* listing,
                                       transfers::FolderSyncs* copied) {
  // The system would cut a path at NUL and act on another one.
  std::vector<fs::path> paths;
  touched_paths(op, paths);
  // touched_paths leaves out a copy's source, but the system reads that path too, so it is checked
  // as well.
  if (const auto* c = std::get_if<OpCopy>(&op)) paths.emplace_back(c->from);
  for (const auto& p : paths)
    if (p.native().find('\0') != std::string::npos) return fail(invalid_path_text());
  // The names copies made are made durable before anything is moved or deleted: a stop then
  // cannot keep a removal and lose the copy made before it.
  if (copied && !std::holds_alternative<OpCopy>(op) && !std::holds_alternative<OpMkdir>(op)) copied->sync();
  return std::visit(
      Overload{[&](const OpMkdir& o) { return do_mkdir(o, roots); },
               [&](const OpCopy& o) { return do_copy(o, roots, copied); },
               [&](const OpMove& o) { return do_move(o, roots, services); },
               [&](const OpTrash& o) { return do_trash(o, roots, trash, large, services, purged, listing); },
               [&](const OpRestore& o) { return do_restore(o, roots, trash, services, listing); },
               [&](const OpPurge& o) { return do_purge(o, trash, large, services, listing); }},
      op);
}

// The areas come from a set, so each appears once and in sorted order: "b", "a", "b" is logged as
// "a, b". The refusals counted are those of trash and purge, not failed moves.
std::string batch_log_line(const BatchTally& t) {
  std::string areas;
  for (const auto& a : t.areas) {
    if (!areas.empty()) areas += ", ";
    areas += a;
  }
  return fmt::format(
      "[ablage] Papierkorb {} (davon {} Ordner), endgültig gelöscht {}, verschoben {}, abgelehnt {}; "
      "Bereich {}",
      t.trashed, t.trashed_folders, t.purged, t.moved, t.refusals.size(), areas);
}

std::vector<OpResult> files_apply(const std::vector<Op>& ops, const Roots& roots, TrashIndex& trash,
                                  const IndexHooks& hooks, const BatchServices& services) {
  std::vector<fs::path> touched;
  // Collected for every operation before any runs, so the paths of a failed one, which may have
  // got halfway, are refreshed too.
  for (const auto& op : ops) touched_paths(op, touched);
  const bool large = large_batch(ops);
  BatchTally tally;
  std::vector<OpResult> results;
  results.reserve(ops.size());
  {
    // The block ends these three objects before the log, the hooks and the answer. They go in
    // reverse order: the copied folders first, the trash batch last.
    TrashBatch batch(trash);
    Listing listing;
    // the folders that copies wrote into, synced once each before the answer
    transfers::FolderSyncs copied;
    for (const auto& op : ops) {
      const auto* t = std::get_if<OpTrash>(&op);
      const auto* m = std::get_if<OpMove>(&op);
      bool was_folder = false;
      if (t) {
        tally.areas.insert(roots.root_id_of(t->path));
        // Must be asked before the operation runs, since afterwards the item is no longer at its
        // path.
        was_folder = is_real_folder(name_on_disk(t->path));
      }
      if (m) tally.areas.insert(roots.root_id_of(m->from));
      bool purged = false;
      auto r = apply_op(op, roots, trash, large, services, purged, &listing, &copied);
      if (t || std::holds_alternative<OpPurge>(op)) {
        if (!r)
          tally.refusals.push_back(r.error());
        else if (purged || !t)
          ++tally.purged;
        else {
          ++tally.trashed;
          if (was_folder) ++tally.trashed_folders;
        }
      }
      if (m && r) ++tally.moved;
      OpResult out;
      out.ok = r.has_value();
      if (!r)
        out.error = r.error();
      else
        out.stamp = *r;
      out.purged = purged;
      results.push_back(std::move(out));
    }
  }
  // A batch of only copies, mkdirs, restores or failed moves logs nothing. The warning quotes the
  // first refusal; their number stands in the info line.
  if (tally.trashed + tally.purged + tally.moved + tally.refusals.size() > 0 && services.log) {
    services.log("info", batch_log_line(tally));
    if (!tally.refusals.empty())
      services.log("warn", "[ablage] Löschen abgelehnt: " + tally.refusals.front());
  }
  // Runs even when every operation was refused; either hook may be unset.
  if (hooks.refresh_paths) hooks.refresh_paths(touched);
  if (hooks.update_watchers) hooks.update_watchers(roots.snapshot());
  return results;
}

}  // namespace tolvenar::fsops
