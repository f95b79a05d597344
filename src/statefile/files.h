// Small file helpers of the state store (private to the module).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace tolvenar::statefile::detail {

// The whole file, read into a buffer sized from its length; the system's error text when it
// cannot be read. `st` receives the file's status when given.
Res<std::string> read_file(const std::filesystem::path& path, struct stat* st = nullptr);
// The file's text when it is UTF-8 and passes the JSON object test.
std::optional<std::string> read_json_object_file(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);
// Copies a file's bytes with the atomic write.
Res<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
// A snapshot of a file that is only ever replaced whole, never written in place: a second name
// for the same bytes, or a copy where the file system cannot link.
Res<void> snapshot_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates missing folders, each synced into its parent.
Res<void> create_folders(const std::filesystem::path& path);
std::string_view trim(std::string_view s);
// An optional "+" and decimal digits within 64 bits.
std::optional<uint64_t> parse_u64(std::string_view s);
int64_t now_seconds(int64_t unix_ms);
// Keeps `file` under a free dated name in its folder, "<stem>-<secs>" (then "-2", "-3" ...):
// `move` renames it there, otherwise a second name for the same bytes is made, so that a later
// write of `file` leaves the kept bytes alone. Returns the name taken, empty when it failed.
std::string put_aside(const std::filesystem::path& file, std::string_view stem, int64_t secs, bool move);
// The entries directly in "backups" that `keep` accepts, in ascending path order; empty when the
// folder cannot be read.
std::vector<std::filesystem::path> list_backups_folder(
    const std::filesystem::path& dir,
    const std::function<bool(const std::filesystem::directory_entry&)>& keep);

}  // namespace tolvenar::statefile::detail
