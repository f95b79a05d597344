// One level of a folder as the file commands and the file index see it: ignored names, symbolic
// links and unreadable entries left out; sizes, times and the attribute word per entry.
// Thread-safe: stateless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/fs/meta.h"

namespace tolvenar::fsops {

struct FolderEntry {
  std::string name;   // invalid UTF-8 replaced by U+FFFD
  uint64_t size = 0;  // 0 for folders
  uint64_t modified_ms = 0;
  uint64_t created_ms = 0;
  uint32_t attributes = 0;
  bool is_folder = false;
  uint64_t device = 0;  // with `inode`: the folder's identity (0: unknown)
  uint64_t inode = 0;
};

// Gives the attribute word to store for an entry, from its full path and its metadata.
using AttributeSource = std::function<uint32_t(const std::filesystem::path&, const platform::fs::FileMeta&)>;

// The attribute word of the metadata itself.
uint32_t listing_attributes(const std::filesystem::path&, const platform::fs::FileMeta& meta);

// Lists `folder` in the order the file system gives; fails only when it cannot be opened (the
// system's error text). Nothing is sorted.
Res<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder,
                                          const AttributeSource& attributes = listing_attributes);

// Lists `rel` ("/"-separated, "" for the place itself) opened below the folder `place` without
// following a link on the way, so a folder swapped for a link by another process is not read
// through; such a folder fails with the system's text.
Res<std::vector<FolderEntry>> list_folder_beneath(const std::filesystem::path& place, std::string_view rel,
                                                  const AttributeSource& attributes = listing_attributes);

// A path as listings show it back in the bytes the disk holds, so an entry whose name is not
// valid UTF-8 can still be opened, renamed and deleted: each name that is not there as written and
// holds U+FFFD becomes the one entry of its folder that is shown so; a name that no entry or two
// entries show stays as written. Touches the disk only for paths that hold U+FFFD.
std::string name_on_disk(std::string_view path);

}  // namespace tolvenar::fsops
