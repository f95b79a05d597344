// Project and area windows: their labels, addresses and titles, opening one (or bringing the
// open one forward) with its placement, hooks and follow-up, and the queries over the open
// windows. The shell's table of windows is the only record kept; nothing here holds state but
// the follow-up threads. Uses platform/shell, window_fit and places (the `Ort` record).
// Thread-safe: every function may be called from any thread (the shell hands window operations
// to the UI thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "places/places.h"
#include "platform/shell/geometry.h"
#include "skarnel/common/json.h"
#include "window_fit/window_fit.h"

namespace tolvenar::shell {
class Shell;
}

namespace tolvenar::fenster {

using places::Ort;
using window_fit::Geometry;

inline constexpr std::string_view kLabelPrefix = "fenster-";
inline constexpr std::string_view kClosedEvent = "tn-fenster:zu";

// "fenster-" + hex of the first 8 bytes of SHA-256("projekt:" + id | "bereich:" + scope).
std::string window_label_for(const Ort& ort);
// Bytes other than ASCII letters, digits and "-._~" become %XX (upper-case hex).
std::string encode_url_segment(std::string_view s);
// "index.html?fenster=<id>" or "index.html?bereich=<scope>", then `hash` when it starts with "#/",
// else the place's default fragment.
std::string window_url_for(const Ort& ort, std::string_view hash);
// "Projekt fehlt" or "unbekannter Bereich <scope>"; none when the place is usable.
std::optional<std::string> validate_ort(const Ort& ort);

// {"x","y","width","height","maximized"?} as "struct Geometry".
skarnel::json::Result<Geometry> read_geometry(const skarnel::json::Json& v);
// An array of exactly two signed 32-bit integers.
skarnel::json::Result<shell::Point> read_at(const skarnel::json::Json& v);

// Runs `fn` once after `delay` on a thread of its own; the thread is joined by `stop_followups`.
using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;
Scheduler thread_scheduler();
// Ends the waiting follow-ups without their action and joins them (at the end of the loop).
void stop_followups();

struct OpenRequest {
  Ort ort;
  std::string title, hash;
  std::optional<Geometry> geometry;
  std::optional<shell::Point> at;
};

struct OpenDeps {
  shell::Shell& shell;
  Scheduler schedule;
  // The window gained the focus (the file watchers are told); may be empty.
  std::function<void()> on_focus;
};

inline constexpr std::chrono::milliseconds kShowFollowup{8000};

// Opens the window for the place, or brings the open one forward; answers its label.
Res<std::string> fenster_oeffnen(const OpenDeps& deps, const OpenRequest& req);

// Restores, shows and focuses a window; failures are ignored.
void show_window(shell::Shell& shell, std::string_view label);
// The labels beginning with "fenster-", in the shell's order.
std::vector<std::string> fenster_liste(shell::Shell& shell);

// (at.x - 160, at.y - 18) and (p.x + 48, p.y + 48), computed wide and clamped to 32 bits.
shell::Point title_bar_point(shell::Point at);
shell::Point cascade_point(shell::Point main);

}  // namespace tolvenar::fenster
