// Wrappers of the storage commands.
#include "fsops/batch.h"
#include "fsops/batch_records.h"
#include "fsops/beneath.h"
#include "fsops/commands.h"
#include "lib/cmd_helpers.h"
#include "lib/commands.h"
#include "lib/wrap.h"
#include "places/places.h"
#include "preview/source.h"
#include "transfers/transfers.h"

namespace tolvenar::lib {

namespace fs = std::filesystem;

// Connects the front end's storage calls to the file, place and transfer modules. A wrapper reads
// its arguments, takes the shared objects it needs from the app's state, mainly the roots and the
// index hooks, and passes them by reference to the function that does the work. Results go back as
// JSON or, for file contents, as raw bytes. The cache subfolder worked out here is shared with the
// preview commands, so both sides mean the same place.
fs::path preview_folder(const App& app) { return preview::preview_folder(app.folders.cache); }

fsops::RequestBody request_body(const CallBody& body) {
  // A body is either raw bytes or JSON. A null from bytes() means the second, which is why json()
  // is dereferenced below without a test.
  if (const auto* raw = body.bytes()) return *raw;
  return *body.json();
}

void files_set_roots_command(App& app, CommandCall&& call) {
  // The return type has no error case of its own: what is to be said about a root has to be in its
  // RootPlace.
  blocking_command(app, std::move(call), "files_set_roots", [](Ctx& c) -> std::vector<fsops::RootPlace> {
    auto roots = c.arg("roots", fsops::read_root_args);
    auto store = c.state<fsops::Roots>("store");
    auto hooks = c.state<fsops::IndexHooks>("index");
    return fsops::files_set_roots(roots, *store, *hooks);
  });
}

void files_read_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "files_read", [](Ctx& c) -> Res<Bytes> {
    auto path = c.arg("path", json::read_string);
    // A missing or null download counts as false, a plain read.
    bool download = c.opt("download", json::read_bool).value_or(false);
    auto roots = c.state<fsops::Roots>("roots");
    auto r = fsops::files_read(*roots, path, download);
    if (!r) return fail(r.error());
    return Bytes{std::move(*r)};
  });
}

void files_read_range_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "files_read_range", [](Ctx& c) -> Res<Bytes> {
    auto path = c.arg("path", json::read_string);
    // Both numbers are required and unsigned with 64 bits, so positions beyond 4 GiB can be given
    // and a negative one does not fit the type.
    auto offset = c.arg("offset", json::read_int<uint64_t>);
    auto length = c.arg("length", json::read_int<uint64_t>);
    auto roots = c.state<fsops::Roots>("roots");
    // Unlike files_read, this call is also given the preview folder in addition to the roots.
    auto r =
        fsops::files_read_range(*roots, path, offset, length, preview::preview_folder(c.app.folders.cache));
    if (!r) return fail(r.error());
    return Bytes{std::move(*r)};
  });
}

void files_write_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "files_write", [](Ctx& c) -> Res<fsops::FileStamp> {
    auto roots = c.state<fsops::Roots>("roots");
    auto hooks = c.state<fsops::IndexHooks>("index");
    // No argument is read by name here. Body and headers go on together, and files_write takes
    // what it needs from them.
    return fsops::files_write(*roots, request_body(c.body()), c.headers(), *hooks);
  });
}

void files_mkdirp_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "files_mkdirp", [](Ctx& c) -> Res<void> {
    auto path = c.arg("path", json::read_string);
    // Stays an optional, so a call without a base remains distinguishable from one with an empty
    // base.
    auto base = c.opt("base", json::read_string);
    auto roots = c.state<fsops::Roots>("roots");
    auto hooks = c.state<fsops::IndexHooks>("index");
    return fsops::files_mkdirp(*roots, path, base, *hooks);
  });
}

void files_scan_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "files_scan",
                   [](Ctx& c) -> Res<std::optional<std::vector<fsops::ScanEntry>>> {
                     auto root = c.arg("root", json::read_string);
                     auto rel = c.opt("rel", json::read_string);
                     auto max_depth = c.opt("maxDepth", json::read_int<uint32_t>);
                     auto roots = c.state<fsops::Roots>("roots");
                     auto hooks = c.state<fsops::IndexHooks>("index");
                     return fsops::files_scan(*roots, root, rel, max_depth, *hooks);
                   });
}

void files_presence_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "files_presence", [](Ctx& c) -> Res<fsops::Presence> {
    auto path = c.arg("path", json::read_string);
    auto roots = c.state<fsops::Roots>("roots");
    return fsops::files_presence(*roots, path);
  });
}

void files_copy_progress_command(App& app, CommandCall&& call) {
  // Needs neither arguments nor roots, because the transfers module holds the progress itself.
  sync_command(app, std::move(call), "files_copy_progress",
               [](Ctx&) { return transfers::files_copy_progress(); });
}

void list_local_dirs_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "list_local_dirs", [](Ctx& c) {
    auto path = c.arg("path", json::read_string);
    return places::list_local_dirs(path);
  });
}

void files_apply_command(App& app, CommandCall&& call) {
  // There is no error for the batch as a whole. The outcome is told per operation in the list of
  // OpResult.
  blocking_command(app, std::move(call), "files_apply", [](Ctx& c) -> std::vector<fsops::OpResult> {
    // The whole list is read first, so an unreadable operation refuses the call before any of the
    // others has touched the disk.
    auto ops = c.arg("ops", [](const json::Json& v) { return json::read_list(v, fsops::read_op); });
    auto roots = c.state<fsops::Roots>("roots");
    auto trash = c.state<fsops::TrashIndex>("trash");
    auto hooks = c.state<fsops::IndexHooks>("index");
    // Asked for under the same label as the trash index above. The type, not the label, tells the
    // two apart.
    auto services = c.state<fsops::BatchServices>("trash");
    return fsops::files_apply(ops, *roots, *trash, *hooks, *services);
  });
}

void files_trash_index_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "files_trash_index",
               [](Ctx& c) { return c.state<fsops::TrashIndex>("trash")->entries(); });
}

void files_sync_roots_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "files_sync_roots", [](Ctx& c) {
    auto services = c.state<fsops::BatchServices>("trash");
    // Source and environment come from the same services that files_apply uses, so both work from
    // one setup.
    return fsops::files_sync_roots(services->sync_source, services->env);
  });
}

void files_set_offline_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "files_set_offline", [](Ctx& c) -> Res<uint64_t> {
    auto path = c.arg("path", json::read_string);
    bool keep = c.arg("keep", json::read_bool);
    auto roots = c.state<fsops::Roots>("roots");
    // Worked on below its folder held in its root: a link swapped in later leads nowhere else.
    auto held = fsops::hold_entry(*roots, path, fsops::kWriteReach);
    // Nothing has been changed at this point, so a path that cannot be held simply answers with
    // its error.
    if (!held) return fail(held.error());
    auto services = c.state<fsops::BatchServices>("trash");
    try {
      // Capturing by reference works because run_blocking hands back the step's result, so this
      // body is still waiting while the step runs. The held folder is only borrowed through get(),
      // so held must outlive the step. The sync roots are looked up inside the step too, which
      // keeps that work on the pool.
      return Runtime::global().run_blocking("files_set_offline", [&] {
        return fsops::set_keep_offline(path, keep,
                                       fsops::files_sync_roots(services->sync_source, services->env),
                                       roots->rules(), held->folder.get(), held->name);
      });
    } catch (const std::exception& e) {
      // A thrown failure becomes the command's error text, the same form as a failed hold above.
      return fail(e.what());
    }
  });
}

}  // namespace tolvenar::lib
