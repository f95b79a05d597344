/*
 * Checks background mode against real files, with a counting tray icon and a fake shell in place
 * of the desktop. Entries are read back the way a session would: either GLib parses the `Exec`
 * value into arguments, or GIO launches a script that records what it received. Expectations are
 * therefore stated as argument vectors, not as escaped text. Each fixture test works in a
 * temporary folder of its own, and the quit test runs its timer by hand.
 */
#include "background/background.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/shell/fake_shell.h"

namespace tolvenar::background {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs this writable string.
    std::string t = (fs::temp_directory_path() / "tv-bg-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened gives "".
  s << in.rdbuf();
  return s.str();
}

// What a session's launcher makes of the entry: the key file's string, the shell-style
// arguments, then %% back to %.
std::vector<std::string> launch_argv(const fs::path& file) {
  GKeyFile* kf = g_key_file_new();
  // Stays empty when the file, the key or the quoting cannot be parsed, so a comparison with the
  // expected arguments fails.
  std::vector<std::string> out;
  if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) {
        std::string s = *a, r;
        for (size_t i = 0; i < s.size(); ++i) {
          r += s[i];
          // Skips the second of a pair: "50%%%%" has two pairs and comes back as "50%%".
          if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
        }
        out.push_back(r);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(kf);
  return out;
}

// Records each visibility change in a list owned by the fixture, so the calls can be checked
// through the interface alone.
struct CountingTray : TrayIcon {
  std::vector<bool>* shown;
  explicit CountingTray(std::vector<bool>* s) : shown(s) {}
  void set_visible(bool v) override { shown->push_back(v); }
};

// Member order matters: `bg` holds the icon, which points at `shown`, so `bg` is declared after it
// and destroyed before it.
struct BgFixture : ::testing::Test {
  TempDir dir;
  int made = 0;
  bool tray_fails = false;
  std::vector<bool> shown;
  Background bg{[this]() -> Res<std::unique_ptr<TrayIcon>> {
    if (tray_fails) return fail("no tray");
    // Counts icons really made; a failed attempt has returned before this.
    ++made;
    return std::make_unique<CountingTray>(&shown);
  }};
  AutostartPlace place() {
    return {false, dir.path / "autostart" / "app.tolvenar.doraduza.desktop", "/opt/t/x"};
  }
};

TEST_F(BgFixture, CasesOfTheSwitch) {
  auto p = place();
  // A missing file gives the default time instead of an exception.
  auto write_time = [&] { return fs::exists(p.file) ? fs::last_write_time(p.file) : fs::file_time_type{}; };

  // keep + autostart writes; the same call again writes nothing.
  ASSERT_TRUE(bg.set(true, true, p));
  EXPECT_TRUE(bg.keep);
  EXPECT_EQ(launch_argv(p.file), (std::vector<std::string>{"/opt/t/x", "--background"}));
  auto first = write_time();
  std::string before = slurp(p.file);
  // Ages the file by an hour, so that a rewrite would show even if it fell within the same clock
  // tick as the first write.
  fs::last_write_time(p.file, first - std::chrono::hours(1));
  auto aged = write_time();
  ASSERT_TRUE(bg.set(true, true, p));
  EXPECT_EQ(write_time(), aged);
  EXPECT_EQ(slurp(p.file), before);
  EXPECT_EQ(made, 1);

  // A moved program is rewritten.
  p.program = "/new/place/x";
  // Still the icon from the first call: `made` is checked to be 1 further down, after several more
  // switches.
  ASSERT_TRUE(bg.set(true, true, p));
  EXPECT_EQ(launch_argv(p.file), (std::vector<std::string>{"/new/place/x", "--background"}));

  // keep without autostart removes the entry; autostart without keep too, and hides the icon.
  ASSERT_TRUE(bg.set(true, false, p));
  EXPECT_FALSE(fs::exists(p.file));
  // Puts the entry back, so that the next call has something to remove.
  ASSERT_TRUE(bg.set(true, true, p));
  ASSERT_TRUE(bg.set(false, true, p));
  EXPECT_FALSE(fs::exists(p.file));
  EXPECT_FALSE(bg.keep);
  EXPECT_EQ(shown.back(), false);
  EXPECT_EQ(made, 1);

  // Not determinable: success, nothing written; the data folder override touches nothing.
  p.program.reset();
  // The entry was removed above, so its absence here shows that the call wrote none.
  ASSERT_TRUE(bg.set(true, true, p));
  EXPECT_FALSE(fs::exists(p.file));
  p.program = "/opt/t/x";
  p.data_dir_set = true;
  ASSERT_TRUE(bg.set(true, true, p));
  EXPECT_FALSE(fs::exists(p.file));
  // The override holds back the entry alone; the icon is shown all the same.
  EXPECT_EQ(shown.back(), true);
}

// The tray step comes before the entry, so its error ends the call with the flag already on and no
// file. No icon is stored on failure, which lets the second call ask the factory again and
// succeed.
TEST_F(BgFixture, TrayFailureKeepsTheFlagAndLeavesAutostart) {
  tray_fails = true;
  auto p = place();
  auto r = bg.set(true, true, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no tray");
  EXPECT_TRUE(bg.keep);
  EXPECT_FALSE(fs::exists(p.file));
  tray_fails = false;
  EXPECT_TRUE(bg.set(true, true, p));
  EXPECT_EQ(made, 1);
}

// What the session starts for the entry: GIO loads it (it refuses an entry whose program it
// cannot find) and launches it; the program records the argument vector it got.
std::vector<std::string> gio_launch_argv(const fs::path& file, const fs::path& record) {
  // Drops the record of the previous run, which would otherwise pass for this one's.
  fs::remove(record);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  // Failures come back as a one-element vector, so the mismatch printed by the test shows the
  // reason.
  if (!info) return {"(GIO refused the entry)"};
  GError* error = nullptr;
  bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  if (!launched) {
    std::string why = error ? error->message : "?";
    g_clear_error(&error);
    return {"(not launched: " + why + ")"};
  }
  // The launch returns before the program has run. The script creates the ".done" file after the
  // record, so its presence means the record is complete; the wait ends after 200 rounds of 25 ms,
  // about 5 seconds.
  for (int i = 0; i < 200 && !fs::exists(record.string() + ".done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::vector<std::string> out;
  std::string all = slurp(record), part;
  // Arguments end in a NUL byte, the one character they cannot contain, so line breaks and tabs
  // inside them survive.
  for (char c : all) {
    if (c) {
      part += c;
    } else {
      out.push_back(part);
      part.clear();
    }
  }
  return out;
}

// Each name breaks a different layer if it is left unescaped: quotes, "$", "`" and "\" the
// argument quoting, "%" the field codes, a tab or line break the key file. The name is a folder,
// with the program `x` inside it.
TEST_F(BgFixture, PathsThatNeedQuotingLaunchThroughGio) {
  auto p = place();
  fs::path record = dir.path / "argv";
  for (std::string name :
       {"with space", "a\"b", "a$HOME", "a%u", "50%%", "a\\b", "a`id`", "a\tb", "a'b", "a\nType=Evil"}) {
    fs::path program = dir.path / "bin" / name / "x";
    fs::create_directories(program.parent_path());
    {
      std::ofstream out(program);
      // printf repeats its format for each argument, so `$0` and all parameters land in the
      // record, each closed by a NUL.
      out << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" << record.string() << "'\n: > '" << record.string()
          << ".done'\n";
    }
    // Without the execute bit GIO would not accept the program.
    fs::permissions(program, fs::perms::owner_all);
    // The marker is cleared for each name, or the wait would end at once on the previous run's
    // file.
    fs::remove(record.string() + ".done");
    p.program = program.string();
    ASSERT_TRUE(bg.set(true, true, p));
    EXPECT_EQ(gio_launch_argv(p.file, record), (std::vector<std::string>{program.string(), "--background"}))
        << name;
  }
  // No second key slipped in through the line break.
  GKeyFile* kf = g_key_file_new();
  // The file still holds the entry for the last name, the one with the line break.
  ASSERT_TRUE(g_key_file_load_from_file(kf, p.file.c_str(), G_KEY_FILE_NONE, nullptr));
  gsize n = 0;
  gchar** keys = g_key_file_get_keys(kf, "Desktop Entry", &n, nullptr);
  g_strfreev(keys);
  g_key_file_free(kf);
  // Type, Name and Exec, as in a freshly written entry.
  EXPECT_EQ(n, 3u);
}

TEST_F(BgFixture, KeysTheDesktopWroteStay) {
  auto p = place();
  ASSERT_TRUE(bg.set(true, true, p));
  {
    std::ofstream out(p.file, std::ios::app);
    // Appended at the end, this falls into the [Desktop Entry] group, the only one in the file.
    out << "Hidden=true\n";
  }
  // Another program forces a rewrite; with the same one the file would not be touched and the test
  // would prove nothing.
  p.program = "/moved/x";
  ASSERT_TRUE(bg.set(true, true, p));
  std::string text = slurp(p.file);
  EXPECT_NE(text.find("Hidden=true\n"), std::string::npos);
  EXPECT_EQ(launch_argv(p.file), (std::vector<std::string>{"/moved/x", "--background"}));
}

TEST(Background, ProgramPath) {
  EXPECT_EQ(program_path(nullptr, nullptr, "/usr/bin/t"), "/usr/bin/t");
  EXPECT_EQ(program_path("/home/u/T.AppImage", "/tmp/.mount_T1", "/tmp/.mount_T1/usr/bin/t"),
            "/home/u/T.AppImage");
  // Inherited from another AppImage: our executable is not inside its mount.
  EXPECT_EQ(program_path("/home/u/Other.AppImage", "/tmp/.mount_O", "/usr/bin/t"), "/usr/bin/t");
  // The mount path is a plain string prefix here, but not a parent folder.
  EXPECT_EQ(program_path("/home/u/Other.AppImage", "/tmp/.mount_O", "/tmp/.mount_Other/t"),
            "/tmp/.mount_Other/t");
  // A relative APPIMAGE is not used, even though the executable is inside the mount.
  EXPECT_EQ(program_path("rel.AppImage", "/tmp/.mount_T1", "/tmp/.mount_T1/t"), "/tmp/.mount_T1/t");
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_EQ(program_path(nullptr, nullptr, "/usr/bin/\xff"), std::nullopt);
  EXPECT_EQ(program_path(nullptr, nullptr, ""), std::nullopt);
}

TEST(Background, QuitDestroysProjectWindowsAndClosesMain) {
  shell::FakeShell sh;
  sh.add_window("main");
  sh.add_window("fenster-a");
  sh.add_window("fenster-b");
  // No tray factory is needed, since quit does not touch the icon.
  Background bg{nullptr};
  bg.keep = true;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;
  // Keeps the delay and the callback instead of waiting, so the 15 seconds can be checked and then
  // skipped.
  fenster::Scheduler sched = [&](std::chrono::milliseconds d, std::function<void()> fn) {
    later.emplace_back(d, std::move(fn));
  };
  bg.quit(sh, sched);
  EXPECT_FALSE(bg.keep);
  EXPECT_EQ(sh.actions(), (std::vector<std::string>{"destroy fenster-a", "destroy fenster-b", "close main"}));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].first, std::chrono::seconds(15));
  later[0].second();
  EXPECT_EQ(sh.actions().back(), "quit");

  shell::FakeShell none;
  // Without a main window the quit is immediate and does not go through the scheduler.
  bg.quit(none, sched);
  EXPECT_EQ(none.actions(), (std::vector<std::string>{"quit"}));
}

}  // namespace
}  // namespace tolvenar::background
