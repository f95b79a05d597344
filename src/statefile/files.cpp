/*
 * Reads, copies and sets aside the state store's files, and parses the small values that go with
 * them. Copies try a hard link first, which moves no data, and fall back to read_file plus an
 * atomic write from fsops. After a link or rename the folder is synced, so that the new name is on
 * disk too. Failures come back as an error text, none or an empty value, and errno is read right
 * after the call that set it.
 */
#include "statefile/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fsops/atomic.h"
#include "statefile/body.h"

namespace tolvenar::statefile::detail {

namespace fs = std::filesystem;

Res<std::string> read_file(const fs::path& path, struct stat* st_out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  if (st_out) *st_out = st;
  // One read for the whole file in the common case; one more byte shows a file that grew.
  size_t cap = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : size_t{1} << 16;
  std::string out;
  size_t got = 0;
  int err = 0;
  while (true) {
    // A 10-byte file gets cap 11 and ends with got 10, below cap; if it grew to fill all 11, the
    // buffer doubles and reading goes on.
    if (got == cap) cap *= 2;
    // The bytes of earlier rounds survive the resize because the string's size is `got` each time,
    // so reading resumes behind them.
    out.resize_and_overwrite(cap, [&](char* buf, size_t n) {
      while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) err = errno;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      return got;
    });
    if (err || got < cap) break;
  }
  ::close(fd);
  if (err) return fail(os_error_text(err));
  return out;
}

std::optional<std::string> read_json_object_file(const fs::path& path) {
  auto text = read_file(path);
  // Missing, unreadable and damaged files all give none; callers cannot tell them apart here.
  if (!text || utf8_error(*text) || !is_json_object(*text)) return std::nullopt;
  return std::move(*text);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Res<void> copy_file(const fs::path& from, const fs::path& to) {
  auto bytes = read_file(from);
  if (!bytes) return fail(bytes.error());
  return fsops::write_atomic(to, *bytes);
}

Res<void> snapshot_file(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    fsops::sync_folder(to.parent_path());
    return {};
  }
  if (errno == EEXIST) {
    // A snapshot of this second already exists: replace it with the current bytes.
    std::error_code ec;
    // link never replaces an existing name, so the old snapshot has to go first. If either step
    // fails, the copy below takes over.
    fs::remove(to, ec);
    if (::link(from.c_str(), to.c_str()) == 0) {
      fsops::sync_folder(to.parent_path());
      return {};
    }
  }
  // The qualifier matters: with path arguments a bare copy_file would also find
  // std::filesystem::copy_file and be ambiguous.
  return detail::copy_file(from, to);
}

Res<void> create_folders(const fs::path& path) { return fsops::create_folders_synced(path); }

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parse_u64(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps: with n at 1844674407370955161 a next digit 5
    // still fits, while 6 gives none.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Times before 1970 become 0, so names built from the result carry no minus sign.
int64_t now_seconds(int64_t unix_ms) { return unix_ms < 0 ? 0 : unix_ms / 1000; }

std::string put_aside(const fs::path& file, std::string_view stem, int64_t secs, bool move) {
  for (int n = 1; n < 100; ++n) {
    std::string name = n == 1 ? fmt::format("{}-{}", stem, secs) : fmt::format("{}-{}-{}", stem, secs, n);
    const fs::path target = file.parent_path() / name;
    // Both calls fail with EEXIST on a taken name, where a plain rename would silently replace the
    // file kept there.
    if (move ? ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0
             : ::link(file.c_str(), target.c_str()) == 0) {
      fsops::sync_folder(file.parent_path());
      return name;
    }
    if (errno == EEXIST) continue;
    if (move) return {};
    // A file system without links keeps a copy that never replaces another file.
    auto bytes = read_file(file);
    if (!bytes) return {};
    if (fsops::write_atomic_new(target, *bytes)) return name;
    std::error_code ec;
    // A target that exists now was taken in the meantime, so the next number is tried; otherwise
    // the write itself failed. symlink_status makes a dangling link count as taken.
    if (!fs::exists(fs::symlink_status(target, ec))) return {};
  }
  return {};
}

std::vector<fs::path> list_backups_folder(const fs::path& dir,
                                          const std::function<bool(const fs::directory_entry&)>& keep) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The non-throwing increment: an entry that cannot be read ends the listing, never the load.
  for (fs::directory_iterator it(dir / "backups", ec), end; !ec && it != end; it.increment(ec))
    if (keep(*it)) out.push_back(it->path());
  // Directory order is unspecified, hence the sort. It compares text, so "state-100.json" comes
  // before "state-99.json"; only numbers of equal length sort by time.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tolvenar::statefile::detail
