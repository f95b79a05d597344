/*
 * Opens an additional window for a project or an area and keeps it to one window per place. The
 * label is a hash of the place, so a second request finds the existing window and brings it
 * forward. A new window is created hidden, then positioned, then given its event handler, and a
 * delayed follow-up shows it if it is still invisible. The follow-ups run on threads that share
 * one mutex, one condition and one stop flag; once stopped, no further ones start. The readers for
 * stored geometry and positions turn JSON into the values used for placing.
 */
#include "fenster/fenster.h"

#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/shell/shell.h"

namespace tolvenar::fenster {

namespace json = skarnel::json;

namespace {

constexpr char kTitleSuffix[] = " \u2013 Tolvenar Doraduza";
constexpr uint32_t kWidth = 1100, kHeight = 800;
constexpr double kMinWidth = 800, kMinHeight = 500;

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::string json_text(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

// Follow-up threads: each waits for its delay or for the stop, then ends. Finished threads are
// joined by the next start.
struct Followups {
  // The declaration order matters at exit: `threads` is destroyed, and so joined, before the
  // condition and the mutex its threads wait on. The condition is the _any kind because that one
  // can wait with a stop token.
  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<std::jthread> threads;  // guarded by mu
  bool stopped = false;               // guarded by mu
};
Followups& followups() {
  static Followups f;
  return f;
}

// Tries three sources in order: an explicit point, a stored geometry, then an offset from the main
// window. A geometry that is not visible on the present work areas falls through to the last.
void place(shell::Shell& sh, std::string_view label, const OpenRequest& req) {
  if (req.at) {
    sh.set_outer_position(label, title_bar_point(*req.at));
    window_fit::window_fit(sh, label, kMinWidth, kMinHeight);
    return;
  }
  if (req.geometry) {
    std::vector<shell::WorkArea> work;
    if (auto monitors = sh.monitors())
      for (const auto& m : *monitors) work.push_back(m.work);
    if (window_fit::geometry_visible(*req.geometry, work)) {
      sh.set_inner_size(label, {req.geometry->width, req.geometry->height});
      sh.set_outer_position(label, {req.geometry->x, req.geometry->y});
      // Size and position are set first, so the window has its normal place before it is
      // maximized.
      if (req.geometry->maximized) sh.maximize(label);
      return;
    }
  }
  if (sh.has_window("main"))
    if (auto p = sh.outer_position("main")) sh.set_outer_position(label, cascade_point(*p));
  window_fit::fit_window_to_screen(sh, label, kMinWidth, kMinHeight);
}

}  // namespace

// The same place must give the same label, as fenster_oeffnen finds an open window by it. The hash
// also keeps arbitrary characters of an id out of the label.
std::string window_label_for(const Ort& ort) {
  std::string text = std::visit(
      [](const auto& o) -> std::string {
        // The differing prefixes keep a project with the id "company" apart from the area
        // "company".
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, places::OrtProject>)
          return "projekt:" + o.id;
        else
          return "bereich:" + o.scope;
      },
      ort);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string label(kLabelPrefix);
  json::append_hex(label, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), 8);
  return label;
}

// Works on bytes, so "a ä" becomes "a%20%C3%A4", and "/", "?" or "#" in an id cannot change the
// structure of the address. The loop variable is unsigned, since a negative value would index
// outside the digits.
std::string encode_url_segment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string window_url_for(const Ort& ort, std::string_view hash) {
  // A hash that does not start with "#/" is ignored in favour of the start view. The id "a b"
  // without a hash gives "index.html?fenster=a%20b#/project/a%20b/files".
  bool own = hash.size() >= 2 && hash.starts_with("#/");
  if (const auto* p = std::get_if<places::OrtProject>(&ort)) {
    std::string id = encode_url_segment(p->id);
    return "index.html?fenster=" + id + (own ? std::string(hash) : "#/project/" + id + "/files");
  }
  // The scope goes in unencoded, so validate_ort must have accepted the place first; it lets
  // through two plain words.
  const auto& scope = std::get<places::OrtScope>(ort).scope;
  return "index.html?bereich=" + scope + (own ? std::string(hash) : "#/" + scope + "/");
}

// Returns the error message; no value means the place is valid.
std::optional<std::string> validate_ort(const Ort& ort) {
  if (const auto* p = std::get_if<places::OrtProject>(&ort)) {
    if (p->id.empty()) return std::string("Projekt fehlt");
    return std::nullopt;
  }
  const auto& scope = std::get<places::OrtScope>(ort).scope;
  if (scope == "company" || scope == "personal") return std::nullopt;
  return "unbekannter Bereich " + scope;
}

json::Result<Geometry> read_geometry(const json::Json& v) {
  Geometry g;
  json::RecordReader r(v, "struct Geometry", 5);
  r.required("x", g.x, json::read_int<int32_t>);
  r.required("y", g.y, json::read_int<int32_t>);
  r.required("width", g.width, json::read_int<uint32_t>);
  r.required("height", g.height, json::read_int<uint32_t>);
  r.optional("maximized", g.maximized, json::read_bool);
  // Errors of the single fields come out here, so `g` must not be used before this check.
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return g;
}

// Takes exactly two integers, [x, y]; when both are bad, the error for x is returned.
json::Result<shell::Point> read_at(const json::Json& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
  if (v.size() != 2)
    return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
  auto x = json::read_int<int32_t>(v[0]);
  if (!x) return std::unexpected(x.error());
  auto y = json::read_int<int32_t>(v[1]);
  if (!y) return std::unexpected(y.error());
  return shell::Point{*x, *y};
}

// Calculated in 64 bits and clamped, because subtracting from a point near the lower limit would
// overflow. (500, 300) becomes (340, 282).
shell::Point title_bar_point(shell::Point at) {
  return {clamp32(int64_t(at.x) - 160), clamp32(int64_t(at.y) - 18)};
}

shell::Point cascade_point(shell::Point main) {
  return {clamp32(int64_t(main.x) + 48), clamp32(int64_t(main.y) + 48)};
}

Scheduler thread_scheduler() {
  return [](std::chrono::milliseconds delay, std::function<void()> fn) {
    auto& f = followups();
    std::lock_guard lock(f.mu);
    // After stop_followups a new request is dropped silently; nothing here sets the flag back.
    if (f.stopped) return;
    std::erase_if(f.threads, [](std::jthread& t) { return !t.joinable(); });
    f.threads.emplace_back([delay, fn = std::move(fn)](std::stop_token stop) {
      auto& fu = followups();
      {
        std::unique_lock lk(fu.mu);
        // The wait returns the value of the predicate, which stays false when the stop token alone
        // ends it, so the token is asked as well. A plain timeout passes both tests and goes on to
        // the call.
        if (fu.cv.wait_for(lk, stop, delay, [&] { return fu.stopped; }) || stop.stop_requested()) return;
      }
      // Runs after the lock is released, so a slow follow-up holds up neither new ones nor the
      // stop.
      fn();
    });
  };
}

void stop_followups() {
  auto& f = followups();
  // The threads are moved out under the lock and joined after it. Joining while holding it would
  // deadlock, as a waking thread needs the same mutex to leave its wait. A follow-up already
  // running is waited for.
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(f.mu);
    f.stopped = true;
    threads.swap(f.threads);
  }
  f.cv.notify_all();
  threads.clear();  // joins
}

void show_window(shell::Shell& sh, std::string_view label) {
  sh.unminimize(label);
  sh.show(label);
  sh.set_focus(label);
}

std::vector<std::string> fenster_liste(shell::Shell& sh) {
  auto labels = sh.labels();
  std::erase_if(labels, [](const std::string& l) { return !l.starts_with(kLabelPrefix); });
  return labels;
}

Res<std::string> fenster_oeffnen(const OpenDeps& deps, const OpenRequest& req) {
  // Must come before the label and the address, which take the place as valid.
  if (auto error = validate_ort(req.ort)) return fail(*error);
  auto& sh = deps.shell;
  std::string label = window_label_for(req.ort);
  // An open window is brought forward as it is: the hash, title and position of the new request
  // have no effect on it.
  if (sh.has_window(label)) {
    show_window(sh, label);
    return label;
  }
  shell::WindowSpec spec;
  spec.label = label;
  spec.page = window_url_for(req.ort, req.hash);
  spec.title = req.title + kTitleSuffix;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.min_width = kMinWidth;
  spec.min_height = kMinHeight;
  spec.centered = false;
  spec.decorations = false;
  // Stays hidden while it is placed, so it does not appear first in one spot and then jump.
  spec.visible = false;
  if (auto error = sh.create_window(spec)) return fail(*error);

  place(sh, label, req);

  // The label and the callback are copied, but the shell is held by reference and must outlive
  // both the window and the follow-up.
  sh.on_window_event(label, [&sh, label, on_focus = deps.on_focus](shell::WindowEvent e) {
    if (e == shell::WindowEvent::kFocusGained) {
      if (on_focus) on_focus();
    } else if (e == shell::WindowEvent::kDestroyed) {
      sh.emit("main", kClosedEvent, json_text(label));
    }
  });

  // Without a scheduler nothing in this function shows the new window.
  if (deps.schedule)
    deps.schedule(kShowFollowup, [&sh, label] {
      auto visible = sh.is_visible(label);
      // A failed query and a window already visible both end here, so a late follow-up does not
      // take the focus from another window.
      if (!visible || *visible) return;
      sh.show(label);
      sh.set_focus(label);
    });
  return label;
}

}  // namespace tolvenar::fenster
