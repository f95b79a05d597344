/*
 * Turns the two switches "keep running" and "start with the session" into a flag, a tray icon and
 * a desktop entry, and ends the process on request. Values flow one way: the environment gives the
 * place and program, the program path is quoted into an `Exec` value, and that value is merged
 * into the file already on disk. Each stage of a switch returns early on failure, so an icon that
 * cannot be made leaves the entry as it was. The helpers work on text and paths alone; flag, icon
 * and lock belong to the `Background` object.
 */
#include "background/background.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "fsops/atomic.h"
#include "platform/shell/shell.h"
#include "skarnel/common/json.h"
#include "skarnel/common/utf8.h"

namespace tolvenar::background {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

// An unreadable link gives "", which program_path turns into none.
std::string read_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Compares text alone, without resolving links, and a path equal to `dir` is not below it. The
// character after the prefix must be a slash: "/tmp/.mount_Other/t" starts with "/tmp/.mount_O",
// but a "t" follows, so it is outside. Normalising keeps a trailing slash, hence the trimming of
// `d`; "/" itself is left whole and handled apart.
bool below(std::string_view path, std::string_view dir) {
  std::string d = fs::path(dir).lexically_normal().string();
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  std::string p = fs::path(path).lexically_normal().string();
  return p.size() > d.size() && p.starts_with(d) && (d == "/" || p[d.size()] == '/');
}

// The value of `key` in the [Desktop Entry] group, and the line it stands on.
struct Found {
  std::optional<std::string> value;
  size_t line = std::string::npos;
  size_t group_line = std::string::npos;
};
// Walks all lines, so of several matching keys the last one is reported, while group_line keeps
// the first header. Both stay npos when nothing is found, and sync_autostart picks its way of
// writing from that.
Found find_key(const std::vector<std::string>& lines, std::string_view key) {
  Found f;
  bool in_group = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (l.starts_with('[')) {
      in_group = l == kGroup;
      if (in_group && f.group_line == std::string::npos) f.group_line = i;
      continue;
    }
    if (!in_group || !l.starts_with(key)) continue;
    std::string_view rest = l.substr(key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Rejects longer keys with the same start: for "ExecFoo=x" the rest is "Foo=x". "Exec = x"
    // passes and gives "x".
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    f.value = std::string(rest);
    f.line = i;
  }
  return f;
}

// One argument double-quoted by the Desktop Entry rules: `"` ` $ \ escaped, % doubled.
std::string quoted_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::optional<std::string> program_path(const char* appimage, const char* appdir, std::string_view exe) {
  std::string path(exe);
  // The mounted executable's path is gone after the AppImage exits, so the image file is the one
  // to start. The test against APPDIR filters out variables inherited from another AppImage.
  if (appimage && *appimage == '/' && appdir && *appdir == '/' && below(exe, appdir)) path = appimage;
  if (path.empty() || !skarnel::json::is_utf8(path)) return std::nullopt;
  return path;
}

AutostartPlace autostart_place() {
  AutostartPlace p;
  // Being set is what counts, even to an empty value.
  p.data_dir_set = std::getenv("TOLVENAR_DATA_DIR") != nullptr;
  fs::path config;
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME. With neither usable, `file` stays
  // empty and sync_autostart reports an error.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
    config = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    config = fs::path(h) / ".config";
  if (!config.empty()) p.file = config / "autostart" / "app.tolvenar.doraduza.desktop";
  p.program = program_path(std::getenv("APPIMAGE"), std::getenv("APPDIR"), read_exe());
  return p;
}

std::string exec_value_for(std::string_view program) {
  // GIO checks the program before it expands "%%", so a path with "%" would be refused as
  // missing: such a path goes to a shell as an argument instead.
  std::string exec =
      program.find('%') == std::string_view::npos
          ? quoted_argument(program) + " --background"
          : "/bin/sh -c " + quoted_argument("exec \"$0\" --background") + " " + quoted_argument(program);
  // A desktop entry's value escapes these as JSON does.
  std::string out;
  // The second layer goes over the whole command, after the quoting, since a reader undoes the key
  // file's escapes first and splits arguments afterwards. A "$" in the path becomes "\$" in the
  // first layer, and its backslash is doubled here: "\\$".
  for (char c : exec) {
    if (auto e = skarnel::utf8::backslash_escape(static_cast<unsigned char>(c)); !e.empty())
      out += e;
    else
      out += c;
  }
  return out;
}

Res<void> sync_autostart(const fs::path& file, const std::optional<std::string>& exec) {
  if (file.empty())
    return fail(tr("Der Ordner für den Autostart ist unbekannt.", "The autostart folder is unknown."));
  std::error_code ec;
  if (!exec) {
    // remove() returns false without an error when the file is already missing, so that counts as
    // success.
    if (!fs::remove(file, ec) && ec) return fail(ec.message());
    return {};
  }
  std::vector<std::string> lines;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string line;
      while (std::getline(in, line)) lines.push_back(line);
    }
  }
  Found f = find_key(lines, "Exec");
  // The stored, escaped forms are compared; when equal, the file is not written and keeps its time
  // stamp.
  if (f.value == *exec) return {};
  std::string exec_line = "Exec=" + *exec;
  if (f.line != std::string::npos) {
    lines[f.line] = exec_line;
  } else if (f.group_line != std::string::npos) {
    // The group exists but lacks the key, so the line goes right under the header, where it surely
    // belongs to that group.
    lines.insert(lines.begin() + long(f.group_line) + 1, exec_line);
  } else {
    // Without the group a whole new one goes in front, and whatever lines the file had follow
    // after a blank one.
    lines.insert(lines.begin(),
                 {std::string(kGroup), "Type=Application", "Name=Tolvenar Doraduza", exec_line, ""});
  }
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return fsops::write_atomic(file, text);
}

Res<void> Background::set(bool keep_on, bool autostart, const AutostartPlace& place) {
  // Stored before anything can fail: when the icon cannot be made, the flag keeps its new value.
  keep.store(keep_on);
  {
    std::lock_guard lock(mu_);
    if (keep_on && !tray_) {
      if (!make_tray_) return fail(tr("Kein Infobereich vorhanden.", "No notification area available."));
      auto made = make_tray_();
      if (!made) return fail(made.error());
      tray_ = std::move(*made);
    }
    if (tray_) tray_->set_visible(keep_on);
  }
  if (place.data_dir_set) return {};
  bool wanted = keep_on && autostart;
  // An unknown program is no error, and an entry that already exists is left alone.
  if (wanted && !place.program) return {};
  return sync_autostart(place.file, wanted ? std::optional(exec_value_for(*place.program)) : std::nullopt);
}

void Background::quit(shell::Shell& sh, const fenster::Scheduler& schedule, std::chrono::milliseconds delay) {
  keep.store(false);
  for (const auto& label : fenster::fenster_liste(sh)) sh.destroy(label);
  if (!sh.has_window("main")) {
    sh.quit();
    return;
  }
  // The timer ends the process even if main does not close. Its callback holds `sh` by reference,
  // so the shell must outlive the delay.
  sh.close("main");
  schedule(delay, [&sh] { sh.quit(); });
}

}  // namespace tolvenar::background
