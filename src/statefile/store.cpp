#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "applog/applog.h"
#include "fsops/atomic.h"
#include "skarnel/common/signal_stack.h"
#include "statefile/files.h"
#include "statefile/statefile.h"

namespace tolvenar::statefile {

namespace fs = std::filesystem;
using detail::is_file;

namespace {
// What the front end writes for a sample before anyone chose anything (or after a sign-out).
constexpr std::string_view kSampleHead = "{\"format\":1,\"mode\":\"demo\",";
}  // namespace

// Both read only the envelope's few members: a state of 77 MB on one line is scanned, never built
// as a document (which took some 500 MB that the allocator kept).
bool holds_work(std::string_view text) {
  if (!text.starts_with(kSampleHead)) return true;
  auto envelope = object_members(text.substr(0, text.find('\n')));
  auto state = envelope ? member(*envelope, "state") : std::nullopt;
  auto members = state ? object_members(*state) : std::nullopt;
  if (!members) return true;
  return member(*members, "signedIn") != "false";
}

std::optional<int64_t> newer_format(std::string_view head) {
  constexpr std::string_view kFormat = "{\"format\":";
  if (!head.starts_with(kFormat)) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(head.data() + kFormat.size(), head.data() + head.size(), n);
  if (ec != std::errc() || n <= 1 || end == head.data() + head.size() || (*end != ',' && *end != '}'))
    return std::nullopt;
  return n;
}

bool page_readable(std::string_view text) {
  auto envelope = object_members(text.substr(0, text.find('\n')));
  if (!envelope) return false;
  auto is_state = [](const std::optional<std::vector<Member>>& members) {
    auto version = members ? member(*members, "version") : std::nullopt;
    return version == "2" || version == "3";
  };
  auto format = member(*envelope, "format");
  if (!format) return is_state(envelope);
  auto state = member(*envelope, "state");
  return format == "1" && state && is_state(object_members(*state));
}

namespace {

// From this size on the load's checks run beside the compression.
constexpr size_t kParallelCheckBytes = size_t{1} << 20;
// States from twice this size are deflated in parts side by side, by at most this many threads.
constexpr size_t kGzipPartBytes = size_t{4} << 20;
constexpr size_t kGzipThreads = 4;

fs::path state_path(const StateStore& s) { return s.dir / "state.json"; }
fs::path journal_path(const StateStore& s) { return s.dir / "state.journal"; }
fs::path marker_path(const StateStore& s) { return s.dir / kMarkerName; }

// The format of a "state.json" that a newer version wrote, which is never written over.
std::optional<int64_t> newer_on_disk(const StateStore& store) {
  int fd = ::open(state_path(store).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char head[32];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n > 0 ? newer_format(std::string_view(head, static_cast<size_t>(n))) : std::nullopt;
}

Res<void> refuse_newer(const StateStore& store) {
  if (auto n = newer_on_disk(store))
    return fail(trf("Der gespeicherte Arbeitsstand stammt von einer neueren Version (Format {}) und wird nicht "
                    "überschrieben.",
                    "The saved workspace was written by a newer version (format {}) and is not overwritten.", *n));
  return {};
}

// Reads a whole file only when its first bytes are those of a sample.
bool holds_work_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char head[kSampleHead.size()];
  const bool sample_head = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                           std::string_view(head, sizeof head) == kSampleHead;
  ::close(fd);
  if (!sample_head) return true;
  auto text = detail::read_file(path);
  return !text || holds_work(*text);
}

// Under backup_mu: takes the snapshot of this second and keeps the newest 24. It is "state.json"
// under a second name, about to be replaced whole; or, given `bytes`, a file of its own: a second
// name of the current "state.json" would share whatever damage that file takes.
Res<void> snapshot_now(StateStore& store, int64_t now_ms,
                       std::optional<std::string_view> bytes = std::nullopt) {
  const fs::path backups = store.dir / "backups";
  if (auto r = detail::create_folders(backups); !r) return r;
  const fs::path snapshot = backups / fmt::format("state-{}.json", detail::now_seconds(now_ms));
  if (auto r =
          bytes ? fsops::write_atomic(snapshot, *bytes) : detail::snapshot_file(state_path(store), snapshot);
      !r)
    return r;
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

// Copies "state.json" to a snapshot when the last one is an hour old. Answers true when one was
// due but "state.json" holds nobody's work (missing, or a sample before the first choice): the
// state about to be saved is then kept once written, so the first work has a copy at once.
Res<bool> take_snapshot_if_due(StateStore& store) {
  std::lock_guard lock(store.backup_mu);
  const int64_t now_ms = store.clock.now_unix_ms();
  // A clock that went back before the last snapshot makes none due.
  bool due = !store.last_snapshot_ms || (now_ms >= *store.last_snapshot_ms &&
                                         now_ms - *store.last_snapshot_ms >= kSnapshotEverySeconds * 1000);
  if (!due) return false;
  if (!is_file(state_path(store)) || !holds_work_file(state_path(store))) return true;
  if (auto r = snapshot_now(store, now_ms); !r) return fail(r.error());
  return false;
}

JournalStamp stamp_of(const struct stat& st) {
  return JournalStamp{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size),
                      static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The journal as it is on disk now; absent when there is none, none when it cannot be told.
std::optional<JournalStamp> stamp_now(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return stamp_of(st);
  if (errno == ENOENT) return JournalStamp{};
  return std::nullopt;
}

struct JournalText {
  std::string text;  // the whole lines that read, a torn last line left out
  size_t torn = 0;   // bytes of that torn line
  bool damaged = false;
  std::string aside;  // the name it was set aside under
};

// Keeps a journal that does not read whole under a dated name beside it, and puts the whole lines
// before the damage in its place: every later append then lands in a journal that is read again.
// Returns the name it went to, empty when it could not be moved.
std::string set_journal_aside(StateStore& store, std::string_view reason, std::string_view before) {
  const fs::path path = journal_path(store);
  const std::string aside = detail::put_aside(path, "state.journal.unlesbar",
                                              detail::now_seconds(store.clock.now_unix_ms()), false);
  bool replaced = false;
  if (!aside.empty()) {
    if (!before.empty()) {
      replaced = bool(fsops::write_atomic(path, before));
    } else {
      std::error_code ec;
      fs::remove(path, ec);
      replaced = !ec;
    }
  }
  applog::log_line(
      "warn", replaced ? fmt::format("[zustand] Journal nicht lesbar ({}), beiseitegelegt als {}; "
                                     "{} Bytes davor behalten",
                                     reason, aside, before.size())
                       : fmt::format("[zustand] Journal nicht lesbar ({}), nicht beiseitegelegt", reason));
  store.journal_seen = replaced ? stamp_now(path) : std::nullopt;
  return aside;
}

// The journal's whole lines; under journal_mu. A journal that does not read whole is set aside
// and answered with the lines before the damage.
JournalText read_journal(StateStore& store) {
  JournalText out;
  const fs::path path = journal_path(store);
  struct stat st {};
  auto raw = detail::read_file(path, &st);
  if (!raw && raw.error() == os_error_text(ENOENT)) {
    store.journal_seen = JournalStamp{};
    return out;
  }
  if (!raw) {
    out.damaged = true;
    out.aside = set_journal_aside(store, raw.error(), {});
    return out;
  }
  std::string_view complete = complete_lines(*raw);
  out.torn = raw->size() - complete.size();
  const size_t whole = whole_lines_before_damage(complete);
  if (whole != complete.size()) {
    out.damaged = true;
    out.text.assign(complete.substr(0, whole));
    out.aside = set_journal_aside(store, fmt::format("kein UTF-8 ab Byte {}", whole), out.text);
    return out;
  }
  store.journal_seen = stamp_of(st);
  raw->resize(complete.size());
  out.text = std::move(*raw);
  return out;
}

// Keeps the journal lines whose seq is above `seq`; under journal_mu.
Res<void> compact_journal(StateStore& store, uint64_t seq) {
  const std::string journal = read_journal(store).text;
  std::string_view text = journal;
  std::string kept;
  size_t start = 0, unreadable = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto s = read_seq_line(line);
    if (s && *s > seq) {
      kept.append(line);
      kept += '\n';
    }
    if (!s && !is_blank(line)) ++unreadable;
    start = nl + 1;
  }
  // A line that does not read was written whole once; the rewrite would lose it and whatever the
  // front end could not replay after it, so the journal as it was is kept under a second name.
  if (unreadable) {
    struct stat st {};
    std::string aside = "schon beiseitegelegt";
    if (::lstat(journal_path(store).c_str(), &st) == 0 && st.st_nlink == 1)
      aside = detail::put_aside(journal_path(store), "state.journal.unlesbar",
                                detail::now_seconds(store.clock.now_unix_ms()), false);
    applog::log_line(
        "warn",
        fmt::format("[zustand] Journal mit {} unlesbaren Zeilen verdichtet, vorher beiseitegelegt als {}",
                    unreadable, aside.empty() ? "(gescheitert)" : aside));
  }
  store.journal_seen.reset();
  if (!kept.empty()) {
    auto r = fsops::write_atomic(journal_path(store), kept);
    if (r) store.journal_seen = stamp_now(journal_path(store));
    return r;
  }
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

Res<void> append_synced(StateStore& store, const fs::path& path, std::string_view body) {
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
  if (::fstat(fd, &st) == 0)
    store.journal_seen = stamp_of(st);
  else
    store.journal_seen.reset();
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
  store.journal_seen.reset();
  auto state = detail::read_json_object_file(backup / "state.json");
  if (!state && is_file(backup / "state.json"))
    applog::log_line("warn", fmt::format("[zustand] Sicherung {} nicht lesbar, nicht wiederhergestellt; "
                                         "der Zustand bleibt, wie er war",
                                         name));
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

// The name of an entry of `dir` starting with `prefix` that is the same file as `st`.
std::string same_file_in(const fs::path& dir, std::string_view prefix, const struct stat& st) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat other {};
    if (name.starts_with(prefix) && ::lstat(it->path().c_str(), &other) == 0 && other.st_dev == st.st_dev &&
        other.st_ino == st.st_ino)
      return name;
  }
  return {};
}

// The last name in `dir` (in byte order) that starts with `prefix`.
std::string newest_named(const fs::path& dir, std::string_view prefix) {
  std::string out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && name > out) out = std::move(name);
  }
  return out;
}

// The log line of a replaced base: the file, its size, where it went, and the copy loaded.
void log_recovery(std::optional<uint64_t> state_size, std::string_view why, const std::string& state_aside,
                  std::optional<uint64_t> journal_size, const std::string& journal_aside,
                  const std::string& copy) {
  auto where = [](const std::string& aside) {
    return aside.empty() ? std::string("nicht beiseitegelegt") : "beiseitegelegt als " + aside;
  };
  std::string line = state_size ? fmt::format("[zustand] state.json nicht lesbar ({}, {} Bytes), {}", why,
                                              *state_size, where(state_aside))
                                : std::string("[zustand] state.json fehlt");
  if (journal_size) line += fmt::format("; Journal ({} Bytes) {}", *journal_size, where(journal_aside));
  line += copy.empty() ? std::string("; keine Sicherung mit eigener Arbeit, nichts geladen")
                       : fmt::format("; geladen: Sicherung backups/{}", copy);
  applog::log_line("warn", line);
}

struct Recovered {
  std::optional<std::string> text;  // the kept copy loaded in the base's place
  std::string note;                 // what the front end is told, empty when nothing happened
};

// Under journal_mu, when "state.json" cannot be used (`why`) or is missing. The base and its
// journal are never lost with it: a damaged base is moved aside, the journal gets a second name,
// and the newest kept copy of someone's work is answered; the journal stays for the front end to
// replay onto it. Without such a copy the journal is moved aside too, so that no save of a new
// start mixes it with another state.
Recovered recover_base(StateStore& store, std::string_view why, bool keep = false) {
  Recovered out;
  const fs::path state = state_path(store), journal = journal_path(store);
  const int64_t secs = detail::now_seconds(store.clock.now_unix_ms());
  struct stat st {};
  struct stat jst {};
  const bool had_state = ::lstat(state.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const bool had_journal = ::lstat(journal.c_str(), &jst) == 0 && S_ISREG(jst.st_mode) && jst.st_size > 0;
  std::string state_aside, journal_aside;
  const std::string_view stem = newer_on_disk(store) ? "state.json.neuer" : "state.json.unlesbar";
  if (had_state && !keep) state_aside = detail::put_aside(state, stem, secs, true);
  if (had_journal && !keep) {
    // An earlier start may have given it its second name already.
    journal_aside = jst.st_nlink > 1 ? same_file_in(store.dir, "state.journal.unlesbar", jst) : std::string();
    if (journal_aside.empty())
      journal_aside = detail::put_aside(journal, "state.journal.unlesbar", secs, false);
  }
  std::string copy;
  auto snapshots = list_snapshots(store.dir);
  // The newest copy the page can read, else the newest of someone's work.
  for (bool readable : {true, false}) {
    for (auto it = snapshots.rbegin(); it != snapshots.rend() && !out.text; ++it) {
      auto text = detail::read_json_object_file(*it);
      if (text && holds_work(*text) && (!readable || page_readable(*text))) {
        out.text = std::move(text);
        copy = it->filename().string();
      }
    }
  }
  if (had_journal && !out.text && !journal_aside.empty()) {
    std::error_code ec;
    fs::remove(journal, ec);
    if (!ec) fsops::sync_folder(store.dir);
  }
  store.journal_seen.reset();
  if (keep) {
    applog::log_line("warn", fmt::format("[zustand] state.json nicht verwendet ({}), bleibt unverändert; {}", why,
                                         copy.empty() ? std::string("keine Sicherung geladen")
                                                      : "geladen: Sicherung backups/" + copy));
  } else if (!had_state && !had_journal && !out.text) {
    // Kept aside by an earlier start whose question is still open: asked again.
    state_aside = newest_named(store.dir, "state.json.unlesbar-");
    journal_aside = newest_named(store.dir, "state.journal.unlesbar-");
    if (state_aside.empty() && journal_aside.empty()) return out;
    applog::log_line("warn", fmt::format("[zustand] state.json fehlt; beiseitegelegt sind {} {}", state_aside,
                                         journal_aside));
  } else {
    log_recovery(had_state ? std::optional<uint64_t>(st.st_size) : std::nullopt, why, state_aside,
                 had_journal ? std::optional<uint64_t>(jst.st_size) : std::nullopt, journal_aside, copy);
  }

  skarnel::json::Writer w(out.note, false);
  w.begin_object();
  w.key("zustandErsetzt");
  w.begin_object();
  auto name_or_null = [&](std::string_view key, const std::string& name) {
    w.key(key);
    if (name.empty())
      w.null();
    else
      w.value(name);
  };
  name_or_null("datei", state_aside);
  w.field("groesse", static_cast<uint64_t>(had_state ? st.st_size : 0));
  name_or_null("journal", journal_aside);
  name_or_null("kopie", copy);
  w.end_object();
  w.end_object();
  out.note += '\n';
  return out;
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

size_t whole_lines_before_damage(std::string_view journal) {
  const size_t valid = utf8_valid_prefix(journal);
  if (valid == journal.size()) return valid;
  size_t nl = journal.rfind('\n', valid == 0 ? 0 : valid - 1);
  return nl == std::string_view::npos || nl >= valid ? 0 : nl + 1;
}

std::string damage_note(std::string_view aside_name) {
  std::string out;
  skarnel::json::Writer w(out, false);
  w.begin_object();
  w.field("journalBeschaedigt", aside_name);
  w.end_object();
  out += '\n';
  return out;
}

namespace {

// Deflates `bytes` at level 1 into `out`: a raw stream (no header) when `raw`, else a gzip member.
// A raw part that is not `last` ends on a byte boundary without a final block, so parts deflated
// apart can be joined into one stream.
void deflate_part(std::string_view bytes, bool raw, bool last, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, raw ? -15 : 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    broken_invariant("gzip in den Speicher");
  gz_header header{};
  header.os = 255;
  header.time = 0;
  if (!raw && deflateSetHeader(&zs, &header) != Z_OK) broken_invariant("gzip in den Speicher");
  size_t produced = 0;
  size_t consumed = 0;
  out.resize(std::max<size_t>(bytes.size() / 6, 64));
  const int flush_at_end = last ? Z_FINISH : Z_SYNC_FLUSH;
  while (true) {
    if (produced == out.size()) out.resize(out.size() * 2);
    size_t in_chunk = std::min<size_t>(bytes.size() - consumed, 1u << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
    zs.avail_in = static_cast<uInt>(in_chunk);
    size_t out_chunk = std::min<size_t>(out.size() - produced, 1u << 30);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(out_chunk);
    bool end_of_input = consumed + in_chunk == bytes.size();
    int rc = deflate(&zs, end_of_input ? flush_at_end : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) broken_invariant("gzip in den Speicher");
    consumed += in_chunk - zs.avail_in;
    produced += out_chunk - zs.avail_out;
    // Done when the stream ended, or when a sync flush left room in the output (all of it out).
    if (rc == Z_STREAM_END || (!last && end_of_input && zs.avail_in == 0 && zs.avail_out > 0)) break;
  }
  deflateEnd(&zs);
  out.resize(produced);
}

void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string gzip_fast(std::string_view bytes) {
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kGzipThreads);
  const size_t parts = std::min(threads, bytes.size() / kGzipPartBytes);
  std::string out;
  if (parts < 2) {
    deflate_part(bytes, false, true, out);
    return out;
  }
  // Large states in parts deflated side by side and joined into one member: each part starts
  // without the history of the one before, which costs a little size and saves most of the time.
  std::vector<std::string> packed(parts);
  std::vector<uLong> crcs(parts);
  const size_t step = bytes.size() / parts;
  auto work = [&](size_t k) {
    std::string_view part = bytes.substr(k * step, k + 1 == parts ? std::string_view::npos : step);
    deflate_part(part, true, k + 1 == parts, packed[k]);
    crcs[k] = crc32_z(0, reinterpret_cast<const Bytef*>(part.data()), part.size());
  };
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < parts; ++k)
    helpers.emplace_back([&, k] {
      skarnel::install_signal_stack();
      work(k);
    });
  work(0);
  for (auto& t : helpers) t.join();
  size_t total = 18;
  for (const auto& p : packed) total += p.size();
  out.reserve(total);
  // The header zlib writes at level 1: no name, MTIME 0, "fastest", OS unknown.
  out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10);
  uLong crc = crcs[0];
  for (size_t k = 0; k < parts; ++k) {
    out += packed[k];
    if (k) {
      size_t len = k + 1 == parts ? bytes.size() - k * step : step;
      crc = crc32_combine(crc, crcs[k], static_cast<z_off_t>(len));
    }
  }
  put_le32(out, static_cast<uint32_t>(crc));
  put_le32(out, static_cast<uint32_t>(bytes.size() & 0xFFFFFFFFu));
  return out;
}

std::vector<fs::path> list_snapshots(const fs::path& dir) {
  return detail::list_backups_folder(dir, [](const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    return name.size() > 5 && name.ends_with(".json");
  });
}

namespace {

// The checks of a state to be saved; a large one is checked on two threads of its own while it is
// written, and only a sound one replaces the saved file. The JSON verdict comes first.
class StateCheck {
 public:
  explicit StateCheck(std::string_view bytes) : bytes_(bytes) {
    if (bytes.size() < kParallelCheckBytes) {
      object_ = is_json_object(bytes);
      if (object_) bad_utf8_ = utf8_error(bytes);
      return;
    }
    json_ = std::thread([this] {
      skarnel::install_signal_stack();
      object_ = is_json_object(bytes_);
    });
    utf8_ = std::thread([this] {
      skarnel::install_signal_stack();
      bad_utf8_ = utf8_error(bytes_);
    });
  }
  StateCheck(const StateCheck&) = delete;
  StateCheck& operator=(const StateCheck&) = delete;
  ~StateCheck() { join(); }

  bool parallel() const { return json_.joinable() || utf8_.joinable(); }

  Res<void> verdict() {
    join();
    if (!object_) return fail("state is not a JSON object");
    // A state that is not UTF-8 would be refused by the next load; refuse it now instead.
    if (bad_utf8_) return fail(*bad_utf8_);
    return {};
  }
  // The check's error before another one.
  Res<void> before(Res<void> other) {
    if (auto v = verdict(); !v) return v;
    return other;
  }

 private:
  void join() {
    if (json_.joinable()) json_.join();
    if (utf8_.joinable()) utf8_.join();
  }
  std::string_view bytes_;
  bool object_ = false;
  std::optional<std::string> bad_utf8_;
  std::thread json_, utf8_;
};

}  // namespace

Res<void> state_save(StateStore& store, const RawBody& body, const Headers& headers) {
  const auto seq = parse_seq_header(headers);
  std::string storage;
  // The raw body is written from where it arrived, never copied.
  auto bytes = state_body_view(body, storage);
  if (!bytes) return fail(bytes.error());
  StateCheck check(*bytes);
  if (!check.parallel())
    if (auto v = check.verdict(); !v) return v;

  std::lock_guard journal_lock(store.journal_mu);
  if (is_file(marker_path(store))) return check.verdict();
  if (auto r = refuse_newer(store); !r) return r;
  if (auto r = detail::create_folders(store.dir); !r) return check.before(r);
  auto keep_new = take_snapshot_if_due(store);
  if (!keep_new) return check.before(fail(keep_new.error()));
  if (auto r = fsops::write_atomic_gated(state_path(store), *bytes, [&] { return check.verdict(); }); !r)
    return check.before(r);
  if (*keep_new && holds_work(*bytes)) {
    std::lock_guard lock(store.backup_mu);
    // The state is saved; a copy that could not be made is no reason to fail the save.
    if (auto r = snapshot_now(store, store.clock.now_unix_ms(), *bytes); !r)
      applog::log_line("warn", fmt::format("[zustand] Sicherung nicht angelegt: {}", r.error()));
  }
  applog::log_line("info", fmt::format("[speichern] Schnappschuss {} kB", bytes->size() / 1024));
  {
    std::lock_guard lock(store.state_mu);
    store.from_snapshot = false;
    store.load_note.clear();
  }
  if (seq) return compact_journal(store, *seq);
  std::error_code ec;
  fs::remove(journal_path(store), ec);
  store.journal_seen.reset();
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
  if (auto r = refuse_newer(store); !r) return r;
  if (auto r = detail::create_folders(store.dir); !r) return r;
  // A journal changed behind the store's back is read whole first: appended to a damaged one, the
  // line would never be read again. The front end's memory holds the lines after the damage, so
  // it is told, and its next save writes the whole state.
  if (auto now = stamp_now(journal_path(store)); !now || (now->exists && now != store.journal_seen)) {
    if (read_journal(store).damaged)
      return fail(tr("Das Journal war beschädigt und wurde beiseitegelegt.",
                     "The journal was damaged and has been set aside."));
  }
  return append_synced(store, journal_path(store), *bytes);
}

std::string state_load(StateStore& store, std::optional<bool> gzip, const std::optional<Refusal>& refused) {
  if (refused) {
    // The page could not use what the last load answered: handled as a base this side cannot read.
    Recovered r;
    {
      std::lock_guard journal_lock(store.journal_mu);
      r = recover_base(store, refused->why, refused->keep);
    }
    {
      std::lock_guard lock(store.state_mu);
      store.from_snapshot = r.text.has_value();
      store.load_note = std::move(r.note);
    }
    if (!r.text) return {};
    return gzip.value_or(false) ? gzip_fast(*r.text) : std::move(*r.text);
  }
  {
    std::lock_guard journal_lock(store.journal_mu);
    restore_if_requested(store);
  }
  const bool packed_wanted = gzip.value_or(false);
  std::optional<std::string> text;
  std::string packed;
  std::string why = "fehlt";
  if (auto raw = detail::read_file(state_path(store))) {
    why = raw->empty() ? "leer" : "kein JSON-Objekt";
    bool usable = false;
    if (packed_wanted && raw->size() >= kParallelCheckBytes) {
      // A large state is checked on a second thread while it is compressed.
      std::thread check([&] {
        skarnel::install_signal_stack();
        usable = !utf8_error(*raw) && is_json_object(*raw);
      });
      packed = gzip_fast(*raw);
      check.join();
      if (!usable) packed.clear();
    } else {
      usable = !utf8_error(*raw) && is_json_object(*raw);
    }
    if (usable) text = std::move(*raw);
    if (!usable && utf8_error(*raw)) why = "kein UTF-8";
  } else {
    why = raw.error();
  }
  bool fallback = false;
  std::string note;
  if (!text) {
    std::lock_guard journal_lock(store.journal_mu);
    // A save may have come in between; a sound state is taken as it is.
    text = detail::read_json_object_file(state_path(store));
    if (!text) {
      Recovered r = recover_base(store, why);
      text = std::move(r.text);
      note = std::move(r.note);
      fallback = text.has_value();
    }
  }
  {
    std::lock_guard lock(store.state_mu);
    store.from_snapshot = fallback;
    store.load_note = std::move(note);
  }
  if (!text) return {};
  if (packed_wanted) return packed.empty() ? gzip_fast(*text) : std::move(packed);
  return std::move(*text);
}

std::string state_journal(StateStore& store) {
  std::lock_guard journal_lock(store.journal_mu);
  std::string note;
  {
    std::lock_guard lock(store.state_mu);
    note = store.load_note;
    // Nothing was loaded that the journal's lines could belong to: only the note.
    if (!note.empty() && !store.from_snapshot) return note;
  }
  auto journal = read_journal(store);
  if (journal.torn) {
    applog::log_line(
        "warn", fmt::format("[zustand] Journal endet mit unvollst\u00e4ndiger Zeile ({} Bytes ausgelassen)",
                            journal.torn));
  }
  if (journal.damaged) journal.text += damage_note(journal.aside);
  // Last, after every line that replays onto the copy.
  journal.text += note;
  return std::move(journal.text);
}

}  // namespace tolvenar::statefile
