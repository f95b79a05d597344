// File metadata in the form the rest of the program expects of a file system: a 32-bit attribute
// word with the bit meanings of the desktop platform it was designed for, sizes, and times.
// Linux mapping: folder = 0x10; hidden (0x2) = name begins with "."; read-only (0x1) = a file
// without any write bit; a symbolic link is a reparse point (0x400) with a name-surrogate tag and
// is never followed unless asked; other special files carry the device bit (0x40); the cloud
// bits (offline, recall on open/data access, pinned, unpinned) come from the user extended
// attribute "user.tolvenar.attrs", whose value is the attribute word as decimal or "0x" hex text
// (only the cloud bits of it count). On-disk size is st_blocks*512; the creation time is statx's
// birth time when the file system has one.
// Uses only the C library and the kernel; knows nothing of the application.
// Thread-safe: every function is stateless.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvenar::platform::fs {

inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrDevice = 0x40;
inline constexpr uint32_t kAttrReparsePoint = 0x400;
inline constexpr uint32_t kAttrOffline = 0x1000;
inline constexpr uint32_t kAttrRecallOnOpen = 0x40000;
inline constexpr uint32_t kAttrPinned = 0x80000;
inline constexpr uint32_t kAttrUnpinned = 0x100000;
inline constexpr uint32_t kAttrRecallOnDataAccess = 0x400000;
// Any of these: the content lives only in the cloud.
inline constexpr uint32_t kCloudOnlyMask = kAttrOffline | kAttrRecallOnOpen | kAttrRecallOnDataAccess;
// The bits kept in the extended attribute.
inline constexpr uint32_t kCloudBits = kCloudOnlyMask | kAttrPinned | kAttrUnpinned;

inline constexpr uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr uint32_t kReparseNameSurrogate = 0x20000000;

inline constexpr const char* kCloudXattr = "user.tolvenar.attrs";

struct Timestamp {
  int64_t sec = 0;
  uint32_t nsec = 0;
};

// Milliseconds since 1970-01-01 UTC; 0 for earlier times.
uint64_t ms_since_1970(Timestamp t);

enum class FileType { kFile, kFolder, kSymlink, kOther };

struct FileMeta {
  FileType type = FileType::kFile;
  uint64_t size = 0;     // file length; 0 for folders
  uint64_t on_disk = 0;  // allocated bytes (st_blocks * 512)
  Timestamp modified;
  std::optional<Timestamp> created;  // none when the file system keeps no birth time
  uint32_t attributes = 0;
  uint32_t reparse_tag = 0;  // kReparseTagSymlink for links, else 0
  uint32_t mode = 0;         // st_mode
  uint64_t device = 0;       // with `inode`: which file this is, while it exists
  uint64_t inode = 0;

  bool is_folder() const { return type == FileType::kFolder; }
};

// The attribute word for a file of `type` named `name` with permission bits `mode` and the
// given cloud bits. Pure: the rule shared by every listing.
uint32_t attributes_for(FileType type, std::string_view name, uint32_t mode, uint32_t cloud_bits);

// Metadata of `path`; `follow` follows a final symbolic link. The error is the errno value.
std::expected<FileMeta, int> stat_path(const std::filesystem::path& path, bool follow);

// Metadata of the entry `name` inside the open folder `dirfd`, a final link not followed.
// `full_path` names it for the extended attribute on kernels that read it by path only (may be
// empty: then it is read through the folder descriptor's link in /proc).
std::expected<FileMeta, int> stat_entry(int dirfd, const char* name, const std::filesystem::path& full_path);

// The real path of `path`: the canonical path of its nearest existing ancestor with the missing
// names appended again; `path` unchanged when no ancestor resolves. Never fails.
std::filesystem::path real_path_of(const std::filesystem::path& path);

// The cloud bits stored for `path` (0 when none are stored or the file system keeps none).
uint32_t read_cloud_bits(const std::filesystem::path& path);

// The cloud bits of what the open descriptor `fd` names (an O_PATH descriptor will do).
uint32_t read_cloud_bits_of_fd(int fd);

// Stores `bits & kCloudBits` for `path` (removes the attribute for 0). Returns 0 or the errno value.
int write_cloud_bits(const std::filesystem::path& path, uint32_t bits);
// The same for what the open descriptor `fd` names (an O_PATH descriptor will do).
int write_cloud_bits_of_fd(int fd, uint32_t bits);

}  // namespace tolvenar::platform::fs
