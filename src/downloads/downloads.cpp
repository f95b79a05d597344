/*
 * Decides which folder downloads go to, saves fetched bytes there as new files, and checks which
 * paths may be opened or dragged out. downloads_save collects pieces per token in the shared
 * Pieces store until a call brings the name, then hands name and bytes to save_download, which
 * writes a temporary and renames it. Saving, opening and the folder info get their folder from
 * current_folder, which reads the choice file anew and then falls to the system's setting only if
 * no choice is stored. Failures come back as Res values carrying a text.
 */
#include "downloads/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fsops/atomic.h"
#include "fsops/beneath.h"
#include "fsops/commands.h"
#include "fsops/paths.h"

namespace tolvenar::downloads {

namespace fs = std::filesystem;

namespace {

// One character of UTF-8 text: its code point and length; an invalid byte counts as one
// character of its own (code point -1).
struct Char {
  int32_t cp;
  size_t len;
};

Char next_char(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
  // continuation byte such as 0x80 fits no case and gets 0.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text counts as an invalid byte, which also keeps the loop
  // below inside the view.
  if (len == 0 || i + len > s.size()) return {-1, 1};
  int32_t cp = len == 1 ? b : len == 2 ? b & 0x1f : len == 3 ? b & 0x0f : b & 0x07;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return {-1, 1};
    // Each continuation byte adds six bits: C3 A4 starts with 3, then (3 << 6) | 0x24 = 228, which
    // is U+00E4.
    cp = (cp << 6) | (c & 0x3f);
  }
  return {cp, len};
}

// The test for cp >= 0 keeps the -1 of an invalid byte from counting as a control character.
bool is_control(int32_t cp) { return (cp >= 0 && cp <= 0x1f) || (cp >= 0x7f && cp <= 0x9f); }

// Unicode White_Space.
bool is_white_space(int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// Works by character, not by byte: U+0085 takes two bytes but becomes one "_". Invalid bytes match
// neither test and are copied as they are.
std::string sanitize(std::string_view text, std::string_view refused) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Char c = next_char(text, i);
    // The range check has to come before the cast to char, which would fold U+013A onto 0x3A and
    // so mistake it for a colon.
    if (is_control(c.cp) ||
        (c.cp >= 0 && c.cp < 0x80 && refused.find(static_cast<char>(c.cp)) != std::string_view::npos))
      out.push_back('_');
    else
      out.append(text.substr(i, c.len));
    i += c.len;
  }
  return out;
}

std::string trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    Char c = next_char(s, begin);
    if (!is_white_space(c.cp)) break;
    begin += c.len;
  }
  // The end moves only past characters that are not white space, so inner blanks stay and trailing
  // ones fall away: "a b  " ends after the b. The scan runs forwards because a character is
  // decoded from its lead byte.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    Char c = next_char(s, i);
    i += c.len;
    if (!is_white_space(c.cp)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

// A file that cannot be opened gives the same empty text as an empty one; both callers take that
// as nothing set.
std::string text_of_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// write may take only part of the bytes, so the view shrinks by what was taken until it is empty.
// A call interrupted by a signal is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Res<fs::path> fail_errno(int err) { return fail(os_error_text(err)); }

namespace json = skarnel::json;

// The choice file: {"folder": "<absolute path>"}. A file that cannot be read as one counts as no
// choice.
std::optional<std::string> read_choice(const fs::path& file) {
  if (file.empty()) return std::nullopt;
  auto text = text_of_file(file);
  if (text.empty()) return std::nullopt;
  auto v = json::parse_strict(text);
  if (!v) return std::nullopt;
  std::string folder;
  json::RecordReader r(*v, "struct DownloadsChoice", 1);
  r.required("folder", folder, json::read_string);
  if (!r.finish() || folder.empty()) return std::nullopt;
  return folder;
}

// A file can be made in `folder`: a probe made exclusively and removed at once (the mode bits
// alone do not tell, e.g. for root or on a read-only mount).
bool can_make_files_in(const fs::path& folder) {
  // mkstemp fills in the X's in place and creates a file under a name not yet used, so the probe
  // neither opens nor removes an existing file.
  std::string probe = (folder / ".tolvenar-probe-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace

// The first check that fails gives the answer. The texts quote the path as it was given, not the
// resolved one, so the person recognises it.
Res<fs::path> usable_folder(std::string_view path, const std::vector<fs::path>& own) {
  const std::string shown = fsops::lossy_utf8(std::string(path));
  // A NUL would end the path early in the system calls, which would then look at another folder
  // than the one named.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
    return fail(fsops::invalid_path_text());
  std::error_code ec;
  // Links are resolved before the comparison with the own folders, so a link that leads into the
  // app's data is judged by where it ends.
  const fs::path real = fs::canonical(fs::path(path), ec);
  if (ec) return fail(trf("Den Ordner „{}“ gibt es nicht mehr.", "The folder “{}” no longer exists.", shown));
  if (!fs::is_directory(real, ec)) return fail(trf("„{}“ ist kein Ordner.", "“{}” is not a folder.", shown));
  for (const auto& o : own) {
    std::error_code oec;
    // The own folder is resolved as well, so both sides compare as real paths; weakly_canonical
    // also accepts one that does not exist yet.
    const fs::path mine = fs::weakly_canonical(o, oec);
    if (oec || mine.empty()) continue;
    if (fsops::path_is_within(real.string(), mine.string(), fsops::kNativeRules))
      return fail(trf("Der Ordner „{}“ gehört zu den eigenen Daten der App.",
                      "The folder “{}” belongs to the app’s own data.", shown));
  }
  // The probe writes to the disk, so it comes last, in a folder that has passed the other checks.
  if (!can_make_files_in(real))
    return fail(trf("In den Ordner „{}“ lässt sich nichts speichern.",
                    "Nothing can be saved in the folder “{}”.", shown));
  return real;
}

Res<Folder> current_folder(const Services& s) {
  if (auto chosen = read_choice(s.choice_file)) {
    auto usable = usable_folder(*chosen, s.own_folders);
    if (!usable) return fail(usable.error());
    return Folder{*usable, true};
  }
  // The system's folder does not go through usable_folder: it may not exist yet, and save_download
  // creates it.
  auto system = downloads_folder(s.env);
  if (!system) return fail(system.error());
  return Folder{*system, false};
}

void write_json(json::Writer& w, const FolderInfo& v) {
  w.begin_object();
  if (v.path)
    w.field("path", *v.path);
  else
    w.field_null("path");
  w.field("chosen", v.chosen);
  if (v.problem) w.field("problem", *v.problem);
  w.end_object();
}

FolderInfo folder_info(const Services& s) {
  FolderInfo info;
  // This tells only that a choice is stored. If the chosen folder no longer passes, the page gets
  // chosen = true with a problem and no path.
  info.chosen = read_choice(s.choice_file).has_value();
  if (auto f = current_folder(s))
    info.path = fsops::lossy_utf8(f->path.string());
  else
    info.problem = f.error();
  return info;
}

Res<std::optional<FolderInfo>> choose_folder(const Services& s, std::string_view window) {
  // Without a choice file the answer could not be kept, so the dialog is not even shown.
  if (s.choice_file.empty() || !s.pick)
    return fail(tr("Kein Ordner-Dialog verfügbar.", "No folder dialog available."));
  std::optional<std::string> start;
  // A stored choice that no longer passes must not block picking a new one: the dialog then starts
  // at the system's folder, or without a start if that is unknown too.
  if (auto f = current_folder(s))
    start = f->path.string();
  else if (auto system = downloads_folder(s.env))
    start = system->string();
  auto picked = s.pick(window, tr("Download-Ordner wählen", "Choose the downloads folder"), start);
  if (!picked) return std::optional<FolderInfo>{};
  auto usable = usable_folder(*picked, s.own_folders);
  if (!usable) return fail(usable.error());
  std::string text;
  // The resolved path is stored, so changing a link that was picked does not move the downloads
  // later.
  json::Writer(text, /*pretty=*/true).begin_object().field("folder", usable->string()).end_object();
  std::error_code ec;
  fs::create_directories(s.choice_file.parent_path(), ec);
  if (auto w = fsops::write_atomic(s.choice_file, text); !w) return fail(w.error());
  return std::optional<FolderInfo>{folder_info(s)};
}

Res<FolderInfo> forget_choice(const Services& s) {
  std::error_code ec;
  // remove returns false without an error when the file is not there, so forgetting a choice that
  // was never made succeeds.
  if (!s.choice_file.empty() && !fs::remove(s.choice_file, ec) && ec &&
      ec != std::errc::no_such_file_or_directory)
    return fail(os_error_text(ec.value()));
  return folder_info(s);
}

std::string sanitize_file_name(std::string_view text) { return sanitize(text, "<>:/\\|?*\""); }
std::string sanitize_download_name(std::string_view text) { return sanitize(text, "<>:|?*\""); }

// A line that does not fit is skipped and leaves the result alone, so a malformed later assignment
// does not undo an earlier valid one.
std::optional<std::string> user_dir(std::string_view dirs_file, std::string_view key, std::string_view home) {
  std::optional<std::string> found;
  size_t pos = 0;
  while (pos < dirs_file.size()) {
    size_t end = dirs_file.find('\n', pos);
    if (end == std::string_view::npos) end = dirs_file.size();
    std::string_view line = dirs_file.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Also turns away longer keys that merely begin with `key`, since only blanks may stand before
    // the "=".
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('"')) continue;
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < line.size(); ++i) {
      // A backslash takes the next character literally, so an escaped quote does not end the
      // value.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    if (!closed) continue;
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      if (home.empty()) continue;
      // Position 5 is just after "$HOME", so the slash is kept: with home "/home/u",
      // "$HOME/Downloads" becomes "/home/u/Downloads".
      found = std::string(home) + value.substr(5);
    } else if (value.starts_with('/')) {
      found = std::move(value);
    }
  }
  return found;
}

Res<fs::path> downloads_folder(const EnvFn& env) {
  auto home = env("HOME").value_or("");
  fs::path config;
  // A relative XDG_CONFIG_HOME is passed over, as the XDG base directory specification requires,
  // and ~/.config is used.
  if (auto c = env("XDG_CONFIG_HOME"); c && c->starts_with('/'))
    config = *c;
  else if (!home.empty())
    config = fs::path(home) / ".config";
  else
    return fail("unknown path");
  auto dir = user_dir(text_of_file(config / "user-dirs.dirs"), "XDG_DOWNLOAD_DIR", home);
  if (!dir) return fail("unknown path");
  return fs::path(*dir);
}

// For example "a/ Plan?.pdf. " is cut to " Plan?.pdf. ", sanitised to " Plan_.pdf. ", trimmed to
// "Plan_.pdf." and ends as "Plan_.pdf". Names such as ".." lose all their dots and become
// "Download", so the result cannot name a parent folder.
std::string download_name(std::string_view wanted) {
  size_t cut = wanted.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? wanted : wanted.substr(cut + 1);
  std::string name = trim_white_space(sanitize_download_name(last));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name.empty() ? "Download" : name;
}

// Only the last extension is split off: "a.tar.gz" with 2 becomes "a.tar (2).gz".
std::string numbered_name(std::string_view name, int n) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

Res<fs::path> save_download(const fs::path& folder, std::string_view wanted, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_errno(ec.value());
  const std::string name = download_name(wanted);
  // Number 1 stands for the plain name, so the first name with a number is " (2)".
  auto candidate = [&](int n) { return folder / (n == 1 ? name : numbered_name(name, n)); };
  auto next = [](int n) { return n == 1 ? 2 : n + 1; };
  // The bytes go to a temporary beside the first free name; nothing takes a name before it is
  // complete, so a stop on the way leaves no file under it. The temporary is made exclusively:
  // where another save writes "<name>.tolvenar-part" already, this one takes a unique name.
  int n = 1;
  for (; n <= kLastNumber; n = next(n)) {
    struct stat st;
    if (::lstat(candidate(n).c_str(), &st) != 0) break;  // a link counts as taken
  }
  if (n > kLastNumber) return fail_errno(EEXIST);
  // The temporary is named after this candidate even if the rename below ends up at a higher
  // number.
  const std::string name_on_disk = candidate(n).filename().string();
  fs::path part;
  int fd = -1;
  for (bool unique : {false, true}) {
    // A name near the limit cannot take the suffix: its temporary name is cut as a file write's is.
    part = !unique && name_on_disk.size() + kPartSuffix.size() <= 255
               ? folder / (name_on_disk + std::string(kPartSuffix))
               : folder / fsops::temp_name_for(name_on_disk);
    // Noted before the file is made, so a stop in between leaves a note without a file, not a file
    // without a note.
    transfers::note_unfinished(fs::absolute(part, ec).string());
    // O_EXCL makes this fail on an existing file or link instead of writing into it. The umask
    // narrows 0666 as for any ordinary new file.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return fail_errno(errno);
  int err = 0;
  // The contents are synced before the rename names them; otherwise a power loss could leave a
  // file with its final name but without its bytes. EIO stands in when no error number was set.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) err = errno ? errno : EIO;
  // close can report a write error late, but an error found earlier is the one kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  // Then the first free name from there on: one taken meanwhile is never replaced.
  fs::path target;
  for (; err == 0 && n <= kLastNumber; n = next(n)) {
    err = transfers::rename_new(AT_FDCWD, part.string(), candidate(n).string());
    if (err == 0) target = candidate(n);
    if (err != EEXIST) break;
    // The name was taken since the search above, so the next number is tried: if "Plan.pdf"
    // appeared meanwhile, the file becomes "Plan (2).pdf".
    err = 0;
  }
  // The loop can also end because the numbers ran out, with err cleared; the empty target tells
  // that from success.
  if (err == 0 && target.empty()) err = EEXIST;
  if (err != 0) {
    ::unlink(part.c_str());
    return fail_errno(err);
  }
  fsops::sync_folder(folder);
  return target;
}

Res<void> Pieces::add(std::string_view token, std::string_view piece) {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  // Idle entries are dropped before the limit is tested, so abandoned downloads make room for this
  // piece.
  for (auto it = held_.begin(); it != held_.end();) {
    if (now - it->second.last < kPiecesIdle) {
      ++it;
      continue;
    }
    // total_ is the sum of the sizes held and has to change together with held_, under the same
    // lock.
    total_ -= it->second.bytes.size();
    it = held_.erase(it);
  }
  // Tested before the token is touched, so a refused piece leaves what it already holds as it was.
  if (total_ + piece.size() > kPiecesMax) return fail(os_error_text(EFBIG));
  auto it = held_.find(token);
  if (it == held_.end()) it = held_.emplace(std::string(token), Held{}).first;
  it->second.bytes.append(piece);
  it->second.last = now;
  total_ += piece.size();
  return {};
}

std::optional<std::string> Pieces::take(std::string_view token) {
  std::lock_guard lock(mu_);
  auto it = held_.find(token);
  if (it == held_.end()) return std::nullopt;
  std::string bytes = std::move(it->second.bytes);
  // The size comes from the moved-to string, because the moved-from one no longer has a dependable
  // size.
  total_ -= bytes.size();
  held_.erase(it);
  return bytes;
}

namespace {

bool usable_token(std::string_view t) {
  // The cast matters: isalnum is undefined for the negative values a plain char can have.
  return t.size() >= 8 && t.size() <= 64 &&
         std::all_of(t.begin(), t.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

}  // namespace

Res<std::string> downloads_save(const fsops::RequestHeaders& headers, const fsops::RequestBody& body,
                                const Services& s) {
  auto part = fsops::usable_header(headers, "x-tolvenar-part");
  if (part && !usable_token(*part)) return fail(tr("Ungültiger Teil eines Downloads.", "Invalid part of a download."));
  auto header = fsops::usable_header(headers, "x-tolvenar-name");
  // A piece without a name is done here, before any folder is looked up, so trouble with the
  // folder shows only at the call that brings the name.
  if (!header && part) {
    auto piece = fsops::request_body_bytes(body);
    if (!piece) return fail(tr("Inhalt als Rohdaten erwartet.", "Expected content as raw data."));
    if (auto held = s.pieces->add(*part, *piece); !held) return fail(held.error());
    return std::string();
  }
  // the pieces go with their last call, whatever it answers
  std::optional<std::string> held = part ? s.pieces->take(*part) : std::nullopt;
  if (!header) return fail(tr("Dateiname fehlt.", "File name missing."));
  auto name = fsops::decode_header_value(*header);
  if (!name) return fail(name.error());
  auto bytes = fsops::request_body_bytes(body);
  if (!bytes) return fail(tr("Inhalt als Rohdaten erwartet.", "Expected content as raw data."));
  // Nothing held means that the earlier pieces expired, were already taken or never came; saving
  // the last content alone would pass off a fragment as the whole. A token sent with a name
  // therefore needs at least one piece before it.
  if (part && !held)
    return fail(tr("Der Download kam nicht vollständig an.", "The download did not arrive complete."));
  if (held) held->append(*bytes);
  auto folder = current_folder(s);
  if (!folder) return fail(folder.error());
  auto saved = save_download(folder->path, *name, held ? std::string_view(*held) : std::string_view(*bytes));
  if (!saved) return fail(saved.error());
  return fsops::lossy_utf8(saved->string());
}

bool path_in_downloads(std::string_view folder, std::string_view path) {
  return fsops::path_is_within(path, folder, fsops::kNativeRules) &&
         !fsops::paths_equal(path, folder, /*windows=*/false);
}

Res<void> downloads_open(std::string_view path, bool reveal, const Services& s) {
  auto folder = current_folder(s);
  if (!folder) return fail(folder.error());
  auto outside = [&](const fs::path& f) { return !path_in_downloads(f.string(), path); };
  // The system's folder may hold the program's own (XDG_DOWNLOAD_DIR="$HOME").
  if (outside(folder->path) || !std::all_of(s.own_folders.begin(), s.own_folders.end(), outside))
    return fail(tr("Nur Dateien im Download-Ordner.", "Only files in the downloads folder."));
  struct stat st {};
  // Looked up first so that a missing file gets its own text instead of whatever the opener would
  // report.
  if (::lstat(std::string(path).c_str(), &st) != 0)
    return fail(tr("Die Datei ist nicht mehr da (verschoben oder gelöscht).",
                   "The file is gone (moved or deleted)."));
  auto error = reveal ? s.opener.reveal(path) : s.opener.open(path);
  if (error) return fail(*error);
  return {};
}

// Runs in two passes: all paths are checked before any is dropped, so a single path outside
// refuses the whole drag, even if nothing exists there any more.
Res<std::vector<std::string>> drag_out_check(const std::vector<std::string>& paths, const fsops::Roots& roots,
                                             const fs::path& preview_folder) {
  // What is dropped is what the paths lead to: links are resolved as for a read.
  std::error_code ec;
  const fs::path previews = fs::weakly_canonical(preview_folder, ec);
  for (const auto& p : paths) {
    if (p.find('\0') != std::string::npos) return fail(fsops::invalid_path_text());
    // Both the path as written and the place it resolves to must lie in the preview folder. A link
    // there that leads elsewhere has to pass the storage root check instead, and so does every
    // path when the preview folder could not be resolved.
    const bool preview = !ec && fsops::path_is_within(p, preview_folder.string(), roots.rules()) &&
                         fsops::path_is_within(roots.resolve(p), previews.string(), roots.rules());
    if (!preview)
      if (auto at = fsops::locate_in_roots(roots, p, fsops::kReadReach); !at) return fail(at.error());
  }
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    struct stat st {};
    // lstat looks at the entry itself, so a link is kept even when its target is gone.
    if (::lstat(p.c_str(), &st) == 0) kept.push_back(p);
  }
  // An empty request ends here as well.
  if (kept.empty()) return fail("no files");
  return kept;
}

}  // namespace tolvenar::downloads
