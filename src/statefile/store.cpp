#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "applog/applog.h"
#include "fsops/atomic.h"
#include "statefile/files.h"
#include "statefile/statefile.h"

namespace tolvenar::statefile {

namespace fs = std::filesystem;
using detail::is_file;

namespace {

fs::path state_path(const StateStore& s) { return s.dir / "state.json"; }
fs::path journal_path(const StateStore& s) { return s.dir / "state.journal"; }
fs::path marker_path(const StateStore& s) { return s.dir / kMarkerName; }

// Under backup_mu: copies "state.json" to a snapshot when the last one is an hour old.
Res<void> take_snapshot_if_due(StateStore& store) {
  std::lock_guard lock(store.backup_mu);
  const int64_t now_ms = store.clock.now_unix_ms();
  // A clock that went back before the last snapshot makes none due.
  bool due = !store.last_snapshot_ms || (now_ms >= *store.last_snapshot_ms &&
                                         now_ms - *store.last_snapshot_ms >= kSnapshotEverySeconds * 1000);
  if (!due || !is_file(state_path(store))) return {};
  const fs::path backups = store.dir / "backups";
  if (auto r = detail::create_folders(backups); !r) return r;
  const fs::path snapshot = backups / fmt::format("state-{}.json", detail::now_seconds(now_ms));
  if (auto r = detail::copy_file(state_path(store), snapshot); !r) return r;
  store.last_snapshot_ms = now_ms;
  auto snapshots = list_snapshots(store.dir);
  size_t excess = snapshots.size() > kSnapshotsKept ? snapshots.size() - kSnapshotsKept : 0;
  for (const auto& p : snapshots) {
    if (excess == 0) break;
    if (p == snapshot) continue;  // never the copy just taken, whatever its name sorts like
    std::error_code ec;
    fs::remove(p, ec);
    --excess;
  }
  return {};
}

// Keeps the journal lines whose seq is above `seq`; under journal_mu.
Res<void> compact_journal(StateStore& store, uint64_t seq) {
  auto raw = detail::read_file(journal_path(store));
  if (!raw) return {};
  std::string_view text = complete_lines(*raw);
  if (utf8_error(text)) return {};
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto s = read_seq_line(line); s && *s > seq) {
      kept.append(line);
      kept += '\n';
    }
    start = nl + 1;
  }
  if (!kept.empty()) return fsops::write_atomic(journal_path(store), kept);
  std::error_code ec;
  fs::remove(journal_path(store), ec);
  return {};
}

Res<void> check_journal_lines(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line) && !read_seq_line(line)) return fail("journal line without seq");
    start = nl + 1;
  }
  return {};
}

// A journal whose last line lost its line feed holds the start of an append that never
// finished; cut it so the next line does not glue onto it. Returns the length kept.
Res<off_t> cut_torn_tail(int fd, off_t size) {
  if (size == 0) return size;
  char last = 0;
  if (::pread(fd, &last, 1, size - 1) != 1) return fail(os_error_text(errno));
  if (last == '\n') return size;
  off_t pos = size;
  char buf[4096];
  off_t keep = 0;
  while (pos > 0) {
    off_t from = std::max<off_t>(0, pos - static_cast<off_t>(sizeof buf));
    ssize_t n = ::pread(fd, buf, static_cast<size_t>(pos - from), from);
    if (n <= 0) return fail(os_error_text(n < 0 ? errno : EIO));
    const char* hit = static_cast<const char*>(memrchr(buf, '\n', static_cast<size_t>(n)));
    if (hit) {
      keep = from + (hit - buf) + 1;
      break;
    }
    pos = from;
  }
  if (::ftruncate(fd, keep) != 0) return fail(os_error_text(errno));
  applog::log_line("warn",
                   fmt::format("[zustand] Journal: unvollst\u00e4ndige letzte Zeile entfernt ({} Bytes)",
                               static_cast<long long>(size - keep)));
  return keep;
}

Res<void> append_synced(const fs::path& path, std::string_view body) {
  // Read access too: the torn-tail check looks at the last bytes.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  auto before = cut_torn_tail(fd, st.st_size);
  if (!before) {
    ::close(fd);
    return fail(before.error());
  }
  // Whatever failed, the journal goes back to its length before this append.
  auto undo = [&](int err) {
    if (::ftruncate(fd, *before) == 0) ::fsync(fd);
    ::close(fd);
    return fail(os_error_text(err));
  };
  // Body and line feed in one call, so a crash tears at most this line.
  iovec parts[2] = {{const_cast<char*>(body.data()), body.size()}, {const_cast<char*>("\n"), 1}};
  int count = 2;
  iovec* next = parts;
  while (count > 0) {
    ssize_t n = ::writev(fd, next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return undo(errno);
    }
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  // One data sync per append; the folder only when this append created the journal.
  if (::fdatasync(fd) != 0) return undo(errno);
  ::close(fd);
  if (created) fsops::sync_folder(path.parent_path());
  return {};
}

void remove_marker(const StateStore& store) {
  std::error_code ec;
  fs::remove(marker_path(store), ec);
}

// The restore step of state_load; under journal_mu.
void restore_if_requested(StateStore& store) {
  const fs::path marker = marker_path(store);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(marker, ec))) return;
  auto raw = detail::read_file(marker);
  if (!raw || utf8_error(*raw)) {
    // Left in place it would drop every save and append of this session and all later ones.
    if (!is_file(marker)) return;
    const fs::path aside = store.dir / kUnreadableMarkerName;
    fs::rename(marker, aside, ec);
    if (ec) fs::remove(marker, ec);
    applog::log_line("warn", fmt::format("[zustand] Wiederherstellungsmarke unlesbar ({}), beiseitegelegt",
                                         raw ? "kein UTF-8" : raw.error()));
    return;
  }
  const std::string name(detail::trim(*raw));
  if (!is_backup_name(name)) {
    applog::log_line("warn", fmt::format("[zustand] Wiederherstellungsmarke abgelehnt: {}", name));
    remove_marker(store);
    return;
  }
  const fs::path backup = store.dir / "backups" / name;
  auto state = detail::read_json_object_file(backup / "state.json");
  if (state) {
    bool ok = false;
    if (fsops::write_atomic(state_path(store), *state)) {
      if (auto journal = detail::read_file(backup / "state.journal")) {
        ok = bool(fsops::write_atomic(journal_path(store), *journal));
        // The old journal belongs to the state just replaced; replaying it would be wrong.
        if (!ok) fs::remove(journal_path(store), ec);
      } else {
        fs::remove(journal_path(store), ec);
        ok = !fs::exists(fs::symlink_status(journal_path(store), ec));
      }
    }
    applog::log_line(
        "info", fmt::format("[zustand] Sicherung {} wiederhergestellt: {}", name, ok ? "ok" : "gescheitert"));
  }
  remove_marker(store);
}

[[noreturn]] void broken_invariant(std::string_view text) {
  report_panic(text);
  std::abort();
}

}  // namespace

std::string_view complete_lines(std::string_view journal) {
  if (journal.empty() || journal.back() == '\n') return journal;
  size_t nl = journal.rfind('\n');
  return nl == std::string_view::npos ? std::string_view() : journal.substr(0, nl + 1);
}

std::string gzip_fast(std::string_view bytes) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    broken_invariant("gzip in den Speicher");
  gz_header header{};
  header.os = 255;
  header.time = 0;
  if (deflateSetHeader(&zs, &header) != Z_OK) broken_invariant("gzip in den Speicher");
  std::string out;
  out.resize(std::max<size_t>(bytes.size() / 6, 64));
  size_t produced = 0;
  size_t consumed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (produced == out.size()) out.resize(out.size() * 2);
    size_t in_chunk = std::min<size_t>(bytes.size() - consumed, 1u << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
    zs.avail_in = static_cast<uInt>(in_chunk);
    size_t out_chunk = std::min<size_t>(out.size() - produced, 1u << 30);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(out_chunk);
    bool last = consumed + in_chunk == bytes.size();
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) broken_invariant("gzip in den Speicher");
    consumed += in_chunk - zs.avail_in;
    produced += out_chunk - zs.avail_out;
  }
  deflateEnd(&zs);
  out.resize(produced);
  return out;
}

std::vector<fs::path> list_snapshots(const fs::path& dir) {
  return detail::list_backups_folder(dir, [](const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    return name.size() > 5 && name.ends_with(".json");
  });
}

Res<void> state_save(StateStore& store, const RawBody& body, const Headers& headers) {
  const auto seq = parse_seq_header(headers);
  auto bytes = state_body_bytes(body);
  if (!bytes) return fail(bytes.error());
  if (!is_json_object(*bytes)) return fail("state is not a JSON object");
  // A state that is not UTF-8 would be refused by the next load; refuse it now instead.
  if (auto bad = utf8_error(*bytes)) return fail(*bad);

  std::lock_guard journal_lock(store.journal_mu);
  if (is_file(marker_path(store))) return {};
  if (auto r = detail::create_folders(store.dir); !r) return r;
  if (auto r = take_snapshot_if_due(store); !r) return r;
  if (auto r = fsops::write_atomic(state_path(store), *bytes); !r) return r;
  applog::log_line("info", fmt::format("[speichern] Schnappschuss {} kB", bytes->size() / 1024));
  {
    std::lock_guard lock(store.state_mu);
    store.from_snapshot = false;
  }
  if (seq) return compact_journal(store, *seq);
  std::error_code ec;
  fs::remove(journal_path(store), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec.value()));
  return {};
}

Res<void> state_append(StateStore& store, const RawBody& body) {
  auto bytes = state_body_bytes(body);
  if (!bytes) return fail(bytes.error());
  if (auto bad = utf8_error(*bytes)) return fail(*bad);
  if (auto r = check_journal_lines(*bytes); !r) return r;

  std::lock_guard journal_lock(store.journal_mu);
  if (is_file(marker_path(store))) return {};
  if (auto r = detail::create_folders(store.dir); !r) return r;
  return append_synced(journal_path(store), *bytes);
}

std::string state_load(StateStore& store, std::optional<bool> gzip) {
  {
    std::lock_guard journal_lock(store.journal_mu);
    restore_if_requested(store);
  }
  auto text = detail::read_json_object_file(state_path(store));
  bool fallback = false;
  if (!text) {
    auto snapshots = list_snapshots(store.dir);
    for (auto it = snapshots.rbegin(); it != snapshots.rend() && !text; ++it)
      text = detail::read_json_object_file(*it);
    fallback = text.has_value();
  }
  {
    std::lock_guard lock(store.state_mu);
    store.from_snapshot = fallback;
  }
  if (!text) return {};
  if (gzip.value_or(false)) return gzip_fast(*text);
  return std::move(*text);
}

std::string state_journal(StateStore& store) {
  std::lock_guard journal_lock(store.journal_mu);
  {
    std::lock_guard lock(store.state_mu);
    if (store.from_snapshot) return {};
  }
  auto raw = detail::read_file(journal_path(store));
  if (!raw) return {};
  std::string_view complete = complete_lines(*raw);
  if (complete.size() != raw->size()) {
    applog::log_line(
        "warn", fmt::format("[zustand] Journal endet mit unvollst\u00e4ndiger Zeile ({} Bytes ausgelassen)",
                            raw->size() - complete.size()));
  }
  if (utf8_error(complete)) return {};
  raw->resize(complete.size());
  return std::move(*raw);
}

}  // namespace tolvenar::statefile
