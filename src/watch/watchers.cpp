// The per-place notifiers and watch states.
#include <algorithm>
#include <filesystem>

#include "fsops/paths.h"
#include "platform/fs/meta.h"
#include "watch/watch.h"

namespace tolvenar::watch {

namespace {

namespace notify = platform::notify;

// A missing path, a failed stat and a plain file all count as no folder. Links are followed, so a
// link to a folder counts as one.
bool is_folder(const std::string& path) {
  auto meta = platform::fs::stat_path(path, /*follow=*/true);
  return meta && meta->is_folder();
}

// Climbs from the parent upwards and never tests the path itself. With only /a present, /a/b/c
// tests /a/b, then returns /a. The climb ends with nothing when the parent equals the path (the
// root) or is empty (a relative path used up).
std::optional<std::string> nearest_existing_ancestor(const std::string& path) {
  std::filesystem::path p(path);
  for (;;) {
    auto up = p.parent_path();
    if (up == p || up.empty()) return std::nullopt;
    p = up;
    if (is_folder(p.string())) return p.string();
  }
}

// The handler holds the channel, the key and the shared flag instead of the Watchers object, so it
// takes none of the locks below. It only raises the flag; rebuild later copies it into the place's
// state.
notify::Handler place_handler(std::shared_ptr<ControlChannel> control, std::string key,
                              std::shared_ptr<std::atomic<bool>> incomplete) {
  return [control = std::move(control), key = std::move(key), incomplete](const notify::Notice& n) {
    // An error means the notifier lost part of the place (a folder below hit the watch limit) or
    // all of it (the place folder went away, its file system was unmounted).
    if (!n) incomplete->store(true);
    if (!n || n->rescan) {
      (void)control->send(WatchMessage::rescan(key));
      return;
    }
    // Tested after the rescan flag, so an access notice that also asks for a rescan still sends
    // one.
    if (n->kind == notify::EventKind::kAccess) return;
    for (const auto& p : n->paths) (void)control->send(WatchMessage::path(p));
  };
}

// Sends a bare tick because the notice's paths are not needed: rebuild looks at the folders itself
// to see which place has returned.
notify::Handler parent_handler(std::shared_ptr<ControlChannel> control) {
  return [control = std::move(control)](const notify::Notice& n) {
    if (!n || n->kind == notify::EventKind::kAccess) return;
    (void)control->send(WatchMessage::tick());
  };
}

std::unique_ptr<notify::Notifier> make_notifier(notify::NotifierFactory& factory, notify::Handler handler,
                                                const std::string& folder, bool recursive) {
  auto n = factory.create(std::move(handler));
  if (!n) return nullptr;
  if (!(*n)->watch(folder, recursive)) return nullptr;
  return std::move(*n);
}

// `since` must hold a value. The cast drops fractions, so 179.9 s counts as 179 and does not yet
// reach a limit of 180.
bool elapsed_at_least(const std::optional<Instant>& since, Instant now, std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - *since) >= limit;
}

}  // namespace

// Missing options are filled in before options_ is built, so later code uses the factory, the
// clock and the network test without checking them. roots_ starts as an empty list, not null,
// which lets rebuild walk it before the first update_roots.
Watchers::Watchers(WatchOptions options)
    : options_([&] {
        if (!options.notifiers) options.notifiers = notify::inotify_notifiers();
        if (!options.clock) options.clock = &Clock::system();
        if (!options.is_network) options.is_network = [](const std::string& p) { return is_network_path(p); };
        return std::move(options);
      }()),
      roots_(std::make_shared<const fsops::RootList>()) {}

Watchers::~Watchers() = default;

unsigned Watchers::rescan_threads() const {
  // hardware_concurrency may answer 0 when the number is unknown, hence the fallback.
  unsigned n = options_.hardware_threads ? options_.hardware_threads : std::thread::hardware_concurrency();
  return n ? n : 4;
}

// Creates a default state when the key is new. The caller must hold states_mu_.
PlaceWatchState& Watchers::state_of(const std::string& key) { return states_[key]; }

std::shared_ptr<ControlChannel> Watchers::sender() const {
  std::lock_guard lock(sender_mu_);
  return sender_;
}

void Watchers::set_sender(std::shared_ptr<ControlChannel> sender) {
  std::lock_guard lock(sender_mu_);
  sender_ = std::move(sender);
}

// Compares first, so an owner that ends late cannot remove a channel that has since replaced its
// own.
void Watchers::clear_sender(const ControlChannel* expected) {
  std::lock_guard lock(sender_mu_);
  if (sender_.get() == expected) sender_.reset();
}

std::shared_ptr<const fsops::RootList> Watchers::roots() const {
  std::lock_guard lock(roots_mu_);
  return roots_;
}

std::optional<PlaceWatchState> Watchers::state(const std::string& key) const {
  std::lock_guard lock(states_mu_);
  auto it = states_.find(key);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

// Brings the notifiers in line with the folders on disk and returns the keys of places whose
// missing folder has come back. Without a channel it does nothing. The locks nest as notifiers,
// parents, states; code that needs several at once must keep that order to avoid a deadlock.
std::vector<std::string> Watchers::rebuild() {
  auto control = sender();
  if (!control) return {};
  auto list = roots();
  std::vector<std::string> back;
  std::lock_guard notifiers_lock(notifiers_mu_);
  std::lock_guard parents_lock(parents_mu_);
  std::lock_guard states_lock(states_mu_);
  for (const auto& place : list->places) {
    if (auto w = notifiers_.find(place.key); w != notifiers_.end()) {
      if (w->second.incomplete->load()) state_of(place.key).unreliable = true;
      continue;
    }
    PlaceWatchState& st = state_of(place.key);
    if (is_folder(place.path)) {
      // Erased before the retry test, so a returned folder is reported once even if its own
      // notifier cannot be made yet.
      if (parent_notifiers_.erase(place.key)) back.push_back(place.key);
      const Instant now = options_.clock->steady_now();
      // After a failure at 0 s with a wait of 300 s, a call at 299 s skips the place and one at
      // 300 s tries again.
      if (st.retry_after && *st.retry_after > now) continue;
      auto incomplete = std::make_shared<std::atomic<bool>>(false);
      auto n =
          make_notifier(*options_.notifiers, place_handler(control, place.key, incomplete), place.path, true);
      if (n) {
        notifiers_[place.key] = {std::move(n), place.path, incomplete};
        st.watching_since = options_.clock->steady_now();
        st.retry_after.reset();
      } else {
        // A later success clears retry_after but not this mark, so the place goes on being
        // rescanned periodically.
        st.unreliable = true;
        st.retry_after = options_.clock->steady_now() + kRetryAfter;
      }
      continue;
    }
    auto ancestor = nearest_existing_ancestor(place.path);
    if (!ancestor) continue;
    // An unchanged ancestor keeps its notifier. If a folder nearer to the place has appeared, a
    // new notifier replaces the old one below; if that fails, the old one stays.
    if (auto it = parent_notifiers_.find(place.key);
        it != parent_notifiers_.end() && fsops::same_path(it->second.folder, *ancestor, false))
      continue;
    if (auto n = make_notifier(*options_.notifiers, parent_handler(control), *ancestor, false))
      parent_notifiers_[place.key] = {std::move(n), *ancestor, nullptr};
  }
  return back;
}

void Watchers::update_roots(std::shared_ptr<const fsops::RootList> list) {
  // The network test may touch the disk: done before any lock is taken.
  std::map<std::string, bool> network;
  // The map also serves as the set of current keys for the clean-up below.
  for (const auto& place : list->places) network[place.key] = options_.is_network(place.path);
  {
    std::lock_guard lock(roots_mu_);
    roots_ = list;
  }
  {
    // States of places that remain are kept with their rescan times and unreliable marks; the
    // network answer is stored only for a new entry.
    std::lock_guard lock(states_mu_);
    std::erase_if(states_, [&](const auto& e) { return !network.contains(e.first); });
    for (const auto& [key, net] : network)
      if (!states_.contains(key)) states_[key].network = net;
  }
  {
    // These locks end with the block because rebuild takes them again itself.
    std::lock_guard notifiers_lock(notifiers_mu_);
    std::lock_guard parents_lock(parents_mu_);
    std::erase_if(notifiers_, [&](const auto& e) { return !network.contains(e.first); });
    std::erase_if(parent_notifiers_,
                  [&](const auto& e) { return !network.contains(e.first) || notifiers_.contains(e.first); });
  }
  (void)rebuild();
}

void Watchers::window_focused() {
  std::lock_guard lock(sender_mu_);
  if (sender_) (void)sender_->send(WatchMessage::focus());
}

// The two locks are taken one after the other, not nested, since rebuild takes them in the
// opposite order. Reading the flag directly makes an error count before rebuild has copied it.
bool Watchers::is_watched(const std::string& key) const {
  {
    std::lock_guard lock(states_mu_);
    if (auto it = states_.find(key); it != states_.end() && it->second.unreliable) return false;
  }
  std::lock_guard lock(notifiers_mu_);
  auto it = notifiers_.find(key);
  return it != notifiers_.end() && !it->second.incomplete->load();
}

std::vector<std::string> Watchers::due_rescans(Instant now, bool focus) const {
  std::vector<std::string> out;
  std::lock_guard lock(states_mu_);
  for (const auto& [key, st] : states_) {
    // Guards the calls below, which read last_rescan without checking that it is set.
    const bool never = !st.last_rescan;
    bool due = st.unreliable && (never || elapsed_at_least(st.last_rescan, now, kUnreliableEvery));
    // The first delay runs from the start of watching, later ones from the last rescan. With 120 s
    // and 1800 s, a place watched from 0 s and rescanned at 120 s is due again at 1920 s.
    due =
        due || (st.network && st.watching_since && elapsed_at_least(st.watching_since, now, kNetworkFirst) &&
                (never || elapsed_at_least(st.last_rescan, now, kNetworkEvery)));
    due = due || (focus && (never || elapsed_at_least(st.last_rescan, now, kFocusAfter)));
    if (due) out.push_back(key);
  }
  return out;
}

// Claims the key; false means a rescan is already running and the caller must not start another.
// Each true needs a matching end_rescan, or the place stays blocked.
bool Watchers::begin_rescan(const std::string& key) {
  {
    std::lock_guard lock(in_flight_mu_);
    if (!rescans_in_flight_.insert(key).second) return false;
  }
  const Instant now = options_.clock->steady_now();
  std::lock_guard lock(states_mu_);
  state_of(key).last_rescan = now;
  return true;
}

// Stamps the time again so intervals count from the end of the scan, and does so before releasing
// the key, so nobody can claim it while the old time still stands.
void Watchers::end_rescan(const std::string& key) {
  const Instant now = options_.clock->steady_now();
  {
    std::lock_guard lock(states_mu_);
    state_of(key).last_rescan = now;
  }
  std::lock_guard lock(in_flight_mu_);
  rescans_in_flight_.erase(key);
}

void Watchers::missed_changes(const std::string& key) {
  {
    std::lock_guard lock(states_mu_);
    if (auto it = states_.find(key); it != states_.end()) it->second.unreliable = true;
  }
  // Moved out of the map so that the notifier is destroyed after notifiers_mu_ is released. With
  // its entry gone, rebuild makes a fresh one.
  std::unique_ptr<platform::notify::Notifier> dropped;
  {
    std::lock_guard lock(notifiers_mu_);
    if (auto it = notifiers_.find(key); it != notifiers_.end()) {
      dropped = std::move(it->second.notifier);
      notifiers_.erase(it);
    }
  }
  dropped.reset();
  (void)rebuild();
}

}  // namespace tolvenar::watch
