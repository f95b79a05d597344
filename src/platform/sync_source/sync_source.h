// Where the desktop's sync client records the folders it keeps in step with the cloud: one row per
// synchronised library (its address, local folder and library type) and one per signed-in account
// (its folder and e-mail address). Linux has no such client registry, so the system source is
// empty; tests hand in rows of their own.
// Thread-safe: the source's functions must be callable from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tolvenar::platform::sync_source {

struct LibraryRow {
  std::string url_namespace, mount_point, library_type;
};

struct AccountRow {
  std::string user_folder, user_email;
};

struct SyncSource {
  std::function<std::vector<LibraryRow>()> libraries;
  std::function<std::vector<AccountRow>()> accounts;
};

// The source of this system: no rows.
inline SyncSource system_sync_source() {
  return {[] { return std::vector<LibraryRow>{}; }, [] { return std::vector<AccountRow>{}; }};
}

}  // namespace tolvenar::platform::sync_source
