// The one write path for every file the program itself writes (state, settings, indexes, trash
// index, the front end's files): a uniquely named temporary ".<name>.<unique>.tolvenar-part"
// beside the target, written and synced, then renamed into place and the folder synced.
// Thread-safe: concurrent writes of one target each use their own temporary file, and the target
// always holds one complete version.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "transfers/transfers.h"

namespace tolvenar::fsops {

// ".<name>.<16 hex digits>.tolvenar-part", the name cut so the whole stays within 255 bytes: the
// copies' temporaries are named alike.
using transfers::kPartSuffix;
using transfers::temp_name_for;

// Replaces `target` with `bytes`. Creates missing parent folders. The target keeps its old
// content unless the rename succeeds; an existing target's permission bits are kept, and a
// read-only target (no write bit) is refused with the system's access-denied text. Fails with
// "Ziel ohne Dateinamen." / "Destination has no file name." for a target without a name.
Res<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// `write_atomic` that asks `gate` once the bytes are on disk, before the rename: its error leaves
// the target as it was (the copy is removed) and is returned. Lets a caller check the bytes while
// they are written.
Res<void> write_atomic_gated(const std::filesystem::path& target, std::string_view bytes,
                             const std::function<Res<void>()>& gate);

// Creates the missing folders of `folder` and syncs the parent of each one it creates, so a
// crash cannot lose a new folder (and the synced files in it) from its parent's listing.
Res<void> create_folders_synced(const std::filesystem::path& folder);

// Flushes a folder's entries to disk (after a file in it was created, renamed or removed);
// errors are ignored, as the folder's own data stays intact either way.
void sync_folder(const std::filesystem::path& folder);

// Like write_atomic but never replaces: fails with "exists" when the target exists or appears
// while the bytes are written.
Res<void> write_atomic_new(const std::filesystem::path& target, std::string_view bytes);

// `write_atomic` (or, without `replace`, `write_atomic_new`) of the entry `name` of the open
// folder `dirfd` (an O_PATH descriptor will do): the temporary file, the rename and the sync all
// act on that folder, wherever its path leads meanwhile.
Res<void> write_atomic_at(int dirfd, const std::string& name, std::string_view bytes, bool replace);

}  // namespace tolvenar::fsops
