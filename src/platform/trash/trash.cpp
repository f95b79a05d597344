/*
 * Moves items into trash folders that pair a "files" entry with an info file, lists what lies
 * there and puts items back. A move tries the candidate folders in order, claims a name by placing
 * the info file, then renames the item, and takes the info file away again if the rename fails.
 * Listing and clean-up share visit_items, which picks info files by name prefix, parses them and
 * rebuilds the former paths. An optional ListingCache keeps sorted names per info folder; moves
 * and restores given the cache must report their changes to it, or later lookups go stale.
 */
#include "platform/trash/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fs/meta.h"

namespace tolvenar::platform::trash {

namespace {

namespace stdfs = std::filesystem;
namespace pfs = platform::fs;

// Compared with the whole line, so a trailing blank or other letter case makes it a different
// group.
constexpr std::string_view kGroup = "[Trash Info]";

// The value of one hex digit, or -1. Both cases are read, though percent_encode_path writes
// capitals.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '/' counts as plain so separators stay readable in Path=. Bytes from 0x80 up do not, so UTF-8
// text beyond ASCII is escaped byte by byte.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Compares whole components, so "a/../b" and "a/.." are caught while "a..b" passes. The end of the
// text counts as a separator, which is how a trailing ".." is seen.
bool has_parent_component(std::string_view p) {
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// Adds a slash unless `dir` already ends in one: "/" and "x" give "/x". An empty `dir` also gives
// "/x", not a relative name.
std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives "". A trailing slash
// would count as an empty last name, so real_item_path strips those first.
std::string parent_of(std::string_view p) {
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(p.substr(0, slash));
}

std::string_view name_of(std::string_view p) {
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// A folder of ours: a real folder (no link) owned by `uid`.
bool owned_folder(const std::string& p, uint32_t uid) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// mkdir that accepts an existing entry; 0 or errno.
int make_dir(const std::string& p) {
  if (::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

// On these errors move_to_trash goes on to the next candidate folder; on others, such as a full
// disk, it stops and reports them.
bool refusal_means_no_trash(int err) { return err == EROFS || err == EACCES || err == EPERM; }

// A write may take just part of the text, so the rest is offered again until nothing is left.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Puts the info file under its name complete or not at all: written and synced without a name
// (or under a temporary one that no trash tool reads), then linked to the name, which fails with
// EEXIST when that is taken. A crash on the way leaves no empty or cut info file. 0 or errno.
int place_info(const std::string& info_dir, const std::string& info, std::string_view text) {
  // Stays empty while the file has no name; the choice of link source and the final unlink both
  // depend on it.
  std::string temp;
  int fd = ::open(info_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // Not every file system supports O_TMPFILE. Any failure leads here, and if the folder itself is
  // the trouble the second open reports it.
  if (fd < 0) {
    static std::atomic<unsigned> counter{0};
    // Process id and counter keep processes and threads apart. The ending is not kInfoSuffix, so
    // info_names passes over a leftover.
    temp = join(info_dir, fmt::format(".tolvenar-{}-{}.tmp", ::getpid(), ++counter));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
  }
  int err = 0;
  // Without the sync a crash could leave the name in place but the contents missing. EIO stands in
  // for an errno of 0, which the caller would take for success.
  if (!write_all(fd, text) || ::fdatasync(fd) != 0) err = errno ? errno : EIO;
  if (err == 0) {
    // A nameless file can be reached through its /proc entry. That entry is a link, so linkat has
    // to follow it to get at the file itself.
    const std::string from = temp.empty() ? fmt::format("/proc/self/fd/{}", fd) : temp;
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, info.c_str(), temp.empty() ? AT_SYMLINK_FOLLOW : 0) != 0)
      err = errno;
  }
  ::close(fd);
  // After a successful link the file has two names and this drops the temporary one; after a
  // failure it removes the file.
  if (!temp.empty()) ::unlink(temp.c_str());
  return err;
}

// Reads a small regular file without following a final link.
std::optional<std::string> read_info_file(int dirfd, const char* name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the regular-file test below then turns it
  // away.
  int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  // The size is checked before the buffer is allocated, so a huge file costs no memory.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxInfoBytes) {
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file shrank since fstat. A read error also ends here, and the caller gets
      // the part read so far.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    out = std::move(text);
  }
  ::close(fd);
  return out;
}

}  // namespace

// Works on bytes, not characters: "a b%" becomes "a%20b%25". Since '%' is escaped too, decoding
// gives back the same bytes.
std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Undoes percent_encode_path; a cut or non-hex escape fails the whole text. "%00" decodes to a NUL
// here, which parse_trashinfo refuses.
std::optional<std::string> percent_decode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: "%41" has size 3 and passes with i = 0, giving 4 * 16 + 1 = 65,
    // 'A'; "%4" has size 2 and fails.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Local time without a zone, so the text depends on the zone of the process. A time that cannot be
// converted gives a fixed date that still parses.
std::string format_local_time(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return "1970-01-01T00:00:00";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<int64_t> parse_local_time(std::string_view s) {
  // Exactly YYYY-MM-DDThh:mm:ss.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  // Gives -1 for a non-digit, which the lower bounds below reject along with values that are too
  // small.
  auto num = [&](size_t at, size_t len) -> int {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int year = num(0, 4), mon = num(5, 2), day = num(8, 2), hour = num(11, 2), min = num(14, 2),
      sec = num(17, 2);
  // Day 31 passes for every month and second 60 is allowed; mktime carries the excess over, so 31
  // February 2023 becomes 3 March.
  if (year < 0 || mon < 1 || mon > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 ||
      min > 59 || sec < 0 || sec > 60)
    return std::nullopt;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;  // the zone rules of that date decide
  // -1 is also the valid time one second before the epoch, so errno must be cleared first to tell
  // that from a failure.
  errno = 0;
  time_t t = ::mktime(&tm);
  if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(t);
}

// How far apart two times are when a zone change may have shifted one of them, since info files
// hold local time. Whole quarter hours are ignored: a difference of 7205 gives 5, and -3 gives 3.
// Within the span the result is at most 450, so a window of 450 or more no longer tells such times
// apart.
int64_t zone_free_distance(int64_t time_deleted, int64_t t) {
  constexpr int64_t kStep = 900;        // zone offsets are whole quarter hours
  constexpr int64_t kSpan = 26 * 3600;  // from UTC-12 to UTC+14
  const int64_t d = time_deleted - t;
  const int64_t far = d < 0 ? -d : d;
  // Too far apart for a zone change, so the excess over the span counts: 100000 gives 6400. The
  // half step makes both branches meet at 450.
  if (far > kSpan + kStep / 2) return far - kSpan;
  // C++ remainders take the sign of the dividend; adding kStep brings -3 to 897, and the nearer
  // multiple is then 3 away.
  const int64_t r = ((d % kStep) + kStep) % kStep;
  return std::min(r, kStep - r);
}

// One pass over the lines that needs exactly one valid Path and one DeletionDate in the first
// group. Unknown keys and later groups are skipped, and the error text names the first rule
// broken.
std::expected<TrashInfo, std::string> parse_trashinfo(std::string_view text) {
  bool in_group = false, seen_group = false;
  std::optional<std::string> path;
  std::optional<int64_t> when;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Steps over the newline; for a last line without one, this goes past the end and stops the
    // loop.
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (!seen_group && line != kGroup) return std::unexpected("first group is not [Trash Info]");
      // A second [Trash Info] is not entered, so keys repeated there neither count nor clash with
      // the first.
      in_group = line == kGroup && !seen_group;
      seen_group = true;
      continue;
    }
    if (!seen_group) return std::unexpected("text before [Trash Info]");
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected("line without '='");
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Path") {
      if (path) return std::unexpected("Path given twice");
      auto decoded = percent_decode_path(value);
      if (!decoded) return std::unexpected("bad escape in Path");
      if (decoded->empty()) return std::unexpected("empty Path");
      // C file calls would end the path at the NUL and act on a shorter one.
      if (decoded->find('\0') != std::string::npos) return std::unexpected("NUL in Path");
      // A relative path is later joined to a top folder, and ".." could lead out of it.
      if (has_parent_component(*decoded)) return std::unexpected("'..' in Path");
      path = std::move(*decoded);
    } else if (key == "DeletionDate") {
      if (when) return std::unexpected("DeletionDate given twice");
      when = parse_local_time(value);
      if (!when) return std::unexpected("bad DeletionDate");
    }
  }
  if (!seen_group) return std::unexpected("no [Trash Info] group");
  if (!path) return std::unexpected("no Path");
  if (!when) return std::unexpected("no DeletionDate");
  return TrashInfo{std::move(*path), *when};
}

// Escaping keeps the format intact: a newline in a file name becomes "%0A" and cannot start a new
// line.
std::string format_trashinfo(std::string_view path, int64_t deletion_time) {
  return fmt::format("{}\nPath={}\nDeletionDate={}\n", kGroup, percent_encode_path(path),
                     format_local_time(deletion_time));
}

// Resolves links in the parent but leaves the last component alone, so trashing a link moves the
// link and not its target. Relative paths and "/" come back without that step.
std::string real_item_path(const std::string& path) {
  std::string s = path;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s == "/" || !s.starts_with('/')) return s;
  return join(pfs::real_path_of(parent_of(s)).string(), name_of(s));
}

std::optional<SystemTrash::Folder> SystemTrash::home_folder(const std::string& real_parent,
                                                            const mounts::MountTable& table) const {
  // The home trash serves items on the same mount as data_home, because a rename cannot cross
  // mounts. Comparing pointers works as both come from one table. The empty topdir marks this
  // folder as the home trash.
  if (config_.data_home.empty()) return std::nullopt;
  const mounts::Mount* item_mount = table.find(real_parent);
  const mounts::Mount* home_mount = table.find(pfs::real_path_of(config_.data_home).string());
  if (!item_mount || item_mount != home_mount) return std::nullopt;
  return Folder{join(config_.data_home, "Trash"), ""};
}

std::vector<SystemTrash::Folder> SystemTrash::folders_for(const std::string& real_parent,
                                                          const mounts::MountTable& table) const {
  // The order is the order of preference. For uid 1000 on /media/d: the home trash if it applies,
  // /media/d/.Trash/1000, then /media/d/.Trash-1000.
  std::vector<Folder> out;
  if (auto home = home_folder(real_parent, table)) out.push_back(std::move(*home));
  const mounts::Mount* m = table.find(real_parent);
  if (!m) return out;
  const std::string uid = std::to_string(config_.uid);
  out.push_back({join(join(m->mount_point, ".Trash"), uid), m->mount_point});
  out.push_back({join(m->mount_point, ".Trash-" + uid), m->mount_point});
  return out;
}

namespace {

// The shared ".Trash" of a mount may hold per-user folders only when it is a real folder with the
// sticky bit (so nobody can swap another user's folder).
bool shared_trash_usable(const std::string& user_dir) {
  struct stat st;
  std::string shared = parent_of(user_dir);
  return ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

// Tells "<top>/.Trash/<uid>" from "<top>/.Trash-<uid>" by the parent's name; an empty topdir rules
// out the home trash.
bool is_shared_user_dir(const std::string& dir, const std::string& topdir) {
  return !topdir.empty() && name_of(parent_of(dir)) == ".Trash";
}

}  // namespace

// Null means the folder was not listed yet, while an empty list means it held no info files. The
// pointer leads into the cache, so use it before changing the cache.
const std::vector<std::string>* ListingCache::names(const std::string& info_dir) const {
  for (const auto& [dir, list] : dirs_)
    if (dir == info_dir) return &list;
  return nullptr;
}

// The names must be sorted bytewise, because the other methods search them by halving.
void ListingCache::put(const std::string& info_dir, std::vector<std::string> sorted_names) {
  for (auto& [dir, list] : dirs_)
    if (dir == info_dir) {
      list = std::move(sorted_names);
      return;
    }
  dirs_.emplace_back(info_dir, std::move(sorted_names));
}

// A folder not listed yet is left alone: starting a list with this one name would make it pass for
// complete.
void ListingCache::note_added(const std::string& info_path) {
  const std::string dir = parent_of(info_path);
  for (auto& [d, list] : dirs_)
    if (d == dir) {
      std::string name(name_of(info_path));
      // Inserting at the lower bound keeps the order, and the check there prevents a duplicate.
      auto at = std::lower_bound(list.begin(), list.end(), name);
      if (at == list.end() || *at != name) list.insert(at, std::move(name));
    }
}

void ListingCache::note_removed(const std::string& info_path) {
  const std::string dir = parent_of(info_path);
  for (auto& [d, list] : dirs_)
    if (d == dir) {
      std::string_view name = name_of(info_path);
      auto at = std::lower_bound(list.begin(), list.end(), name);
      if (at != list.end() && *at == name) list.erase(at);
    }
}

// Inode and modification time tell this file from a later one of the same name. Empty when the
// file cannot be examined.
std::string info_mark(const std::string& info_path) {
  struct stat st;
  if (::lstat(info_path.c_str(), &st) != 0) return {};
  return fmt::format("{}:{}.{:09}", st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The n-th name to try: "a.txt", then "a.txt.2", "a.txt.3". The limit leaves room for kInfoSuffix
// within the usual 255 bytes of a file name.
std::string name_in_trash(std::string_view name, unsigned n) {
  constexpr size_t kMax = 255 - kInfoSuffix.size();
  std::string as = n == 1 ? std::string(name) : fmt::format("{}.{}", name, n);
  if (as.size() <= kMax) return as;
  // Too long for "<name>.trashinfo": cut on a character boundary and numbered; Path= keeps the name.
  const std::string number = fmt::format(".{}", n);
  // name[keep] is the first byte dropped. If it continues a UTF-8 character, the cut moves back to
  // that character's start.
  size_t keep = kMax - number.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return std::string(name.substr(0, keep)) + number;
}

// `result` is set for a finished move and for kNoTrash; other failures show in `error` alone.
MoveOutcome SystemTrash::move_to_trash(const std::string& path, ListingCache* cache) const {
  MoveOutcome out;
  const std::string item = real_item_path(path);
  const std::string name(name_of(item));
  if (name.empty() || item == "/") {
    out.error = EINVAL;
    return out;
  }
  struct stat st;
  if (::lstat(item.c_str(), &st) != 0) {
    out.error = errno;
    return out;
  }
  auto table = config_.mounts ? config_.mounts() : std::make_shared<const mounts::MountTable>();
  const std::string real_parent = parent_of(item);
  const mounts::Mount* m = table->find(real_parent);
  if (!m || m->kind != mounts::MountKind::kFixed) {
    out.result = MoveResult::kNoTrash;
    return out;
  }
  // Holds the latest refusal, so that kNoTrash can say why.
  int refused = 0;
  for (const auto& folder : folders_for(real_parent, *table)) {
    const bool shared = is_shared_user_dir(folder.dir, folder.topdir);
    int err = 0;
    if (folder.topdir.empty()) {
      // make_dir creates a single level, so a data_home that does not exist yet must be built
      // first.
      std::error_code ec;
      stdfs::create_directories(config_.data_home, ec);
      err = ec ? ec.value() : make_dir(folder.dir);
    } else if (shared && !shared_trash_usable(folder.dir)) {
      continue;
    } else {
      err = make_dir(folder.dir);
    }
    if (err == 0 && !owned_folder(folder.dir, config_.uid)) err = EPERM;  // a link or another user's
    if (err == 0) err = make_dir(join(folder.dir, "files"));
    if (err == 0) err = make_dir(join(folder.dir, "info"));
    // make_dir accepts whatever already has the name, links included, so both subfolders get the
    // same test as their parent.
    if (err == 0 && !(owned_folder(join(folder.dir, "files"), config_.uid) &&
                      owned_folder(join(folder.dir, "info"), config_.uid)))
      err = EPERM;
    if (err != 0) {
      if (!refusal_means_no_trash(err)) {
        out.error = err;
        return out;
      }
      refused = err;
      continue;
    }
    std::string recorded = item;
    // Outside the home trash the path is stored relative to the top folder, so it holds wherever
    // the disk is mounted: "/media/d/a/b" under "/media/d" gives "a/b". For "/" just the leading
    // slash goes.
    if (!folder.topdir.empty()) {
      recorded = folder.topdir == "/" ? item.substr(1) : item.substr(folder.topdir.size() + 1);
    }
    const std::string info_text =
        format_trashinfo(recorded, config_.now_seconds ? config_.now_seconds() : ::time(nullptr));
    // Placing the info file claims the name, so two movers cannot both get it; a taken name leads
    // to the next number.
    for (unsigned n = 1;; ++n) {
      const std::string as = name_in_trash(name, n);
      const std::string info = join(join(folder.dir, "info"), as + std::string(kInfoSuffix));
      if (int placed = place_info(join(folder.dir, "info"), info, info_text); placed != 0) {
        if (placed == EEXIST) continue;
        out.error = placed;
        return out;
      }
      if (config_.before_move) config_.before_move();
      const std::string target = join(join(folder.dir, "files"), as);
      // RENAME_NOREPLACE refuses to overwrite an entry in files/. Nothing is copied: a move across
      // file systems fails and is reported.
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        out.result = MoveResult::kMoved;
        out.trashed_as = target;
        out.info_mark = info_mark(info);
        if (cache) cache->note_added(info);
        return out;
      }
      // Saved first, because the unlink below may change errno.
      int err2 = errno;
      ::unlink(info.c_str());
      if (err2 == EEXIST) continue;  // a files/ entry without its info file
      out.error = err2;
      return out;
    }
  }
  out.result = MoveResult::kNoTrash;
  out.error = refused;
  return out;
}

namespace {

// The info file names of `info_dir` that begin with `prefix`, from the cache or the folder (all of
// them go to the cache when there is one). ENOENT for a folder that is not there.
std::expected<std::vector<std::string>, int> info_names(const std::string& info_dir, std::string_view prefix,
                                                        ListingCache* cache) {
  // Names sharing a prefix stand together in sorted order, so the scan starts at the first and
  // stops at the first mismatch. An empty prefix gives them all.
  auto in_range = [&](const std::vector<std::string>& sorted) {
    std::vector<std::string> out;
    for (auto it = std::lower_bound(sorted.begin(), sorted.end(), prefix);
         it != sorted.end() && std::string_view(*it).starts_with(prefix); ++it)
      out.push_back(*it);
    return out;
  };
  // A cached list is used as it stands, so changes by other programs since then are not seen.
  if (cache)
    if (const auto* listed = cache->names(info_dir)) return in_range(*listed);
  DIR* d = ::opendir(info_dir.c_str());
  if (!d) return std::unexpected(errno);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (!n.ends_with(kInfoSuffix) || n.size() == kInfoSuffix.size()) continue;
    // With a cache every name is kept, since a later call may ask for another prefix.
    if (cache || n.starts_with(prefix)) names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  if (!cache) return names;
  // The matches are copied out before the list is moved into the cache.
  auto out = in_range(names);
  cache->put(info_dir, std::move(names));
  return out;
}

}  // namespace

// `former_path` just selects the trash folders to search; items are not compared with it. Entries
// without their files/ part are left out.
std::expected<std::vector<TrashItem>, int> SystemTrash::list_items(const std::string& former_path,
                                                                   std::string_view name_prefix,
                                                                   ListingCache* cache) const {
  std::vector<TrashItem> items;
  auto r = visit_items(former_path, name_prefix, cache, [&](TrashItem&& item, bool in_files) {
    if (in_files) items.push_back(std::move(item));
  });
  if (!r) return std::unexpected(r.error());
  return items;
}

// Removes info files whose files/ entry is missing, if path and time match, and counts them. It
// reads the folders directly, and a caller's cache is not told. Errors are dropped, so the count
// covers what was reached.
size_t SystemTrash::drop_unmoved(const std::string& former_path, int64_t at_seconds, int64_t window) const {
  size_t dropped = 0;
  const std::string real = real_item_path(former_path);
  const std::string name(name_of(real));
  // A long name lies in the trash cut short: every cut form keeps its first 200 bytes.
  (void)visit_items(former_path, std::string_view(name).substr(0, 200), nullptr,
                    [&](TrashItem&& item, bool in_files) {
                      if (in_files || (item.original_path != former_path && item.original_path != real))
                        return;
                      // The stored time may come from another zone than `at_seconds`, so a plain
                      // difference could miss a match.
                      if (zone_free_distance(item.time_deleted, at_seconds) > window) return;
                      if (::unlink(item.info_path.c_str()) == 0) ++dropped;
                    });
  return dropped;
}

// Calls `fn` for each readable entry, folder by folder, with whether its files/ part exists. An
// error can come after `fn` has already run for earlier folders.
std::expected<void, int> SystemTrash::visit_items(const std::string& former_path,
                                                  std::string_view name_prefix, ListingCache* cache,
                                                  const std::function<void(TrashItem&&, bool)>& fn) const {
  auto table = config_.mounts ? config_.mounts() : std::make_shared<const mounts::MountTable>();
  const std::string real_parent = parent_of(real_item_path(former_path));
  for (const auto& folder : folders_for(real_parent, *table)) {
    if (is_shared_user_dir(folder.dir, folder.topdir) && !shared_trash_usable(folder.dir)) continue;
    if (!owned_folder(folder.dir, config_.uid)) continue;
    const std::string info_dir = join(folder.dir, "info");
    auto names = info_names(info_dir, name_prefix, cache);
    if (!names) {
      // A trash without an info folder is simply empty; other errors end the visit.
      if (names.error() == ENOENT || names.error() == ENOTDIR) continue;
      return std::unexpected(names.error());
    }
    int dfd = names->empty() ? -1 : ::open(info_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string files_dir = join(folder.dir, "files");
    for (const auto& n : *names) {
      // An info file that cannot be read or parsed is skipped, so one bad file does not hide the
      // rest.
      auto text = dfd >= 0 ? read_info_file(dfd, n.c_str()) : std::nullopt;
      if (!text) continue;
      auto info = parse_trashinfo(*text);
      if (!info) continue;
      TrashItem item;
      if (info->path.starts_with('/'))
        item.original_path = info->path;
      else
        item.original_path = join(folder.topdir.empty() ? config_.data_home : folder.topdir, info->path);
      while (item.original_path.size() > 1 && item.original_path.back() == '/') item.original_path.pop_back();
      // Taken from Path= and not from the info file's name, which may be numbered or cut short.
      item.name = std::string(name_of(item.original_path));
      item.deleted_from = parent_of(item.original_path);
      item.time_deleted = info->deletion_time;
      // "a.txt.2.trashinfo" belongs to files/a.txt.2: dropping the suffix is what pairs the two.
      item.files_path = join(files_dir, std::string_view(n).substr(0, n.size() - kInfoSuffix.size()));
      item.info_path = join(info_dir, n);
      struct stat st;
      const bool in_files = ::lstat(item.files_path.c_str(), &st) == 0;  // else only the info is left
      fn(std::move(item), in_files);
    }
    if (dfd >= 0) ::close(dfd);
  }
  return {};
}

// Moves the item first and removes its info file afterwards, so a failed rename leaves the trash
// entry whole. A taken target gives EEXIST and another file system EXDEV; parent folders made on
// the way stay.
std::expected<void, int> SystemTrash::restore(const TrashItem& item, const std::string& to,
                                              ListingCache* cache) const {
  std::error_code ec;
  std::string parent = parent_of(to);
  if (!parent.empty()) stdfs::create_directories(parent, ec);
  if (ec) return std::unexpected(ec.value());
  if (::renameat2(AT_FDCWD, item.files_path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(errno);
  ::unlink(item.info_path.c_str());
  // Reported after the rename, so a failed restore leaves the cached list unchanged.
  if (cache) cache->note_removed(item.info_path);
  return {};
}

}  // namespace tolvenar::platform::trash
