// The exclusive lock of a data folder: one process at a time opens and writes what it keeps
// there, also across sessions and machines that share the folder (the lock file ".lock" in it,
// locked with flock, which network file systems pass on to their server). The holder writes its
// host name and process id into the file, so a refused start can say who holds the folder.
// Thread-safe; a process that takes the lock of one folder twice shares the one lock.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tolvenar::platform::process {

struct LockHolder {
  std::string host;  // empty when the file names none (a holder that has not written it yet)
  pid_t pid = 0;
};

class FolderLock {
 public:
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // Whether the lock is held; false where the folder's file system cannot lock or the lock file
  // cannot be made (a read-only folder: nothing can be written there anyway).
  bool held() const { return fd_ >= 0; }

 private:
  friend struct FolderLockAccess;
  FolderLock(std::filesystem::path folder, int fd) : folder_(std::move(folder)), fd_(fd) {}
  std::filesystem::path folder_;
  int fd_;
};

// Takes the lock of `folder` (made when missing), without waiting: the holder when another
// process holds it.
std::expected<std::shared_ptr<FolderLock>, LockHolder> lock_folder(const std::filesystem::path& folder);

}  // namespace tolvenar::platform::process
