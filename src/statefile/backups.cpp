/*
 * Copies the state file and its journal into a folder of their own under "backups", and later
 * finds, restores or deletes such folders by account. The folder name carries the time in seconds,
 * and a "konto.txt" inside names the account, so no separate index is needed. Lookups go through
 * `list_backups`, then `backups_of_account`, and depend on the oldest folder coming first.
 * Keeping, requesting a restore and forgetting hold the store's `journal_mu` while they work and
 * write their log line after releasing it.
 */
#include <algorithm>

#include "applog/applog.h"
#include "fsops/atomic.h"
#include "skarnel/common/json.h"
#include "statefile/files.h"
#include "statefile/statefile.h"

namespace tolvenar::statefile {

namespace fs = std::filesystem;
using detail::is_file;

namespace {

constexpr std::string_view kPrefix = "vorher-";

// Keeps the order of `backups`, which `newest_kept` needs. Both account texts are trimmed but
// otherwise compared exactly, so case matters. A folder without a readable UTF-8 "konto.txt" or
// without "state.json" belongs to no account.
std::vector<fs::path> backups_of_account(const std::vector<fs::path>& backups, std::string_view account) {
  std::vector<fs::path> out;
  const std::string_view wanted = detail::trim(account);
  for (const auto& folder : backups) {
    auto konto = detail::read_file(folder / "konto.txt");
    if (!konto || !skarnel::json::is_utf8(*konto)) continue;
    if (detail::trim(*konto) == wanted && is_file(folder / "state.json")) out.push_back(folder);
  }
  return out;
}

// A name that is not taken yet: two backups within one second stay apart.
std::string free_backup_name(const fs::path& backups, const std::string& base) {
  std::string name = base;
  std::error_code ec;
  // `symlink_status` does not follow links, so a link whose target is gone still counts as taken.
  // The first clash gives "-2", the next "-3".
  for (int n = 2; fs::exists(fs::symlink_status(backups / name, ec)); ++n)
    name = fmt::format("{}-{}", base, n);
  return name;
}

}  // namespace

// Makes a reason fit for a folder name: at most 40 characters, other bytes dropped without a
// substitute. Every byte of a non-ASCII character falls outside the ranges, so no half character
// remains. The result can be empty.
std::string reduce_reason(std::string_view reason) {
  std::string out;
  for (char c : reason) {
    if (out.size() == 40) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep) out += c;
  }
  return out;
}

// Refuses separators, ".." and NUL at any position, so "vorher-1..2" fails as well. The prefix
// alone passes.
bool is_backup_name(std::string_view name) {
  return name.starts_with(kPrefix) && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::vector<fs::path> list_backups(const fs::path& dir) {
  return detail::list_backups_folder(dir, [](const fs::directory_entry& entry) {
    std::error_code ec;
    // A link to a folder does not count.
    return fs::is_directory(entry.symlink_status(ec)) &&
           entry.path().filename().string().starts_with(kPrefix);
  });
}

// Takes the last match as the newest. From "vorher-1700000000-abmelden" it reads the digits up to
// the next hyphen, 1700000000. If they do not parse, the answer is none and older backups are not
// tried.
std::optional<KeptBackup> newest_kept(const fs::path& dir, std::string_view account) {
  auto mine = backups_of_account(list_backups(dir), account);
  if (mine.empty()) return std::nullopt;
  std::string name = mine.back().filename().string();
  std::string_view rest = std::string_view(name).substr(kPrefix.size());
  auto secs = detail::parse_u64(rest.substr(0, rest.find('-')));
  if (!secs) return std::nullopt;
  return KeptBackup{name, *secs};
}

// Success with an empty optional means there was nothing to keep; an error means that a folder or
// file could not be written.
Res<std::optional<std::string>> state_keep(StateStore& store, std::string_view reason,
                                           const std::optional<std::string>& account) {
  std::string name;
  {
    std::lock_guard journal_lock(store.journal_mu);
    const fs::path state = store.dir / "state.json";
    const fs::path journal = store.dir / "state.journal";
    const bool has_state = is_file(state);
    const bool has_journal = is_file(journal);
    if (has_state || has_journal) {
      const fs::path backups = store.dir / "backups";
      const auto secs = detail::now_seconds(store.clock.now_unix_ms());
      name = free_backup_name(backups, fmt::format("{}{}-{}", kPrefix, secs, reduce_reason(reason)));
      const fs::path folder = backups / name;
      if (auto r = detail::create_folders(folder); !r) return fail(r.error());
      if (has_state)
        if (auto r = detail::copy_file(state, folder / "state.json"); !r) return fail(r.error());
      if (has_journal)
        if (auto r = detail::copy_file(journal, folder / "state.journal"); !r) return fail(r.error());
      // Without an account no "konto.txt" is written, and the account lookups then pass this
      // backup over.
      if (account && !account->empty())
        if (auto r = fsops::write_atomic(folder / "konto.txt", *account); !r) return fail(r.error());
      auto all = list_backups(store.dir);
      // Compared first because the sizes are unsigned and a plain subtraction would wrap. With six
      // folders and five kept, the excess is 1.
      size_t excess = all.size() > kBackupsKept ? all.size() - kBackupsKept : 0;
      // Runs from the oldest on. Removal errors are ignored, so an old folder that cannot be
      // deleted does not fail a finished backup.
      for (const auto& old : all) {
        if (excess == 0) break;
        if (old == folder) continue;  // never the backup just made, even when its name sorts first
        std::error_code ec;
        fs::remove_all(old, ec);
        --excess;
      }
    }
  }
  applog::log_line("info", fmt::format("[zustand] gesichert vor Neubeginn ({}): {}", reason,
                                       name.empty() ? "nichts gespeichert" : name));
  if (name.empty()) return std::optional<std::string>();
  return std::optional<std::string>(name);
}

std::optional<uint64_t> state_kept(StateStore& store, std::string_view account) {
  auto kept = newest_kept(store.dir, account);
  if (!kept) return std::nullopt;
  return kept->seconds;
}

// Copies nothing back: it only records the name of the newest backup in the marker file. False
// means the account has no usable backup, and then no marker is written.
Res<bool> state_restore_kept(StateStore& store, std::string_view account) {
  bool requested = false;
  {
    std::lock_guard journal_lock(store.journal_mu);
    if (auto kept = newest_kept(store.dir, account)) {
      if (auto r = detail::create_folders(store.dir); !r) return fail(r.error());
      if (auto r = fsops::write_atomic(store.dir / kMarkerName, kept->name); !r) return fail(r.error());
      requested = true;
    }
  }
  applog::log_line("info", fmt::format("[zustand] Wiederherstellen angefordert: {}",
                                       requested ? "ja" : "keine Sicherung"));
  return requested;
}

// The snapshots go whatever the account is, and they count in the result like the backup folders.
// The live "state.json" and "state.journal" stay.
uint64_t state_forget(StateStore& store, std::string_view account) {
  uint64_t removed = 0;
  {
    std::lock_guard journal_lock(store.journal_mu);
    for (const auto& folder : backups_of_account(list_backups(store.dir), account)) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      if (!ec) ++removed;
    }
    for (const auto& snapshot : list_snapshots(store.dir)) {
      std::error_code ec;
      if (fs::remove(snapshot, ec) && !ec) ++removed;
    }
  }
  applog::log_line("info",
                   fmt::format("[zustand] Daten eines Kontos gel\u00f6scht: {} Sicherungen", removed));
  return removed;
}

}  // namespace tolvenar::statefile
