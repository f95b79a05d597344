// The file watchers: one change notifier per place (on the nearest existing ancestor while the
// place folder is missing), the tick thread, the batch thread that turns notifications into index
// updates and "files-changed", and the rescan thread that compares a place's folder times with the
// disk where notifications cannot be trusted (failed notifiers, network places, a window that
// regains focus, bursts). Uses fsops (root list, path rules, the ChangedPath record), index (the
// file index), platform/notify, platform/mounts, platform/fs and base.
//
// Thread-safe. Locks of `Watchers`, in the only order in which several are held together:
// `notifiers_mu_`, then `parents_mu_`, then `states_mu_`. `roots_mu_`, `in_flight_mu_` and
// `sender_mu_` are held alone. No lock of `Watchers` is held while the file index is called.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/emitter.h"
#include "base/text.h"
#include "fsops/batch_records.h"
#include "fsops/roots.h"
#include "platform/mounts/mounts.h"
#include "platform/notify/notify.h"
#include "watch/channel.h"

namespace tolvenar::index {
class FileIndex;
}

namespace tolvenar::watch {

using Instant = std::chrono::steady_clock::time_point;
using fsops::ChangedPath;

inline constexpr std::chrono::seconds kTickEvery{15};
inline constexpr std::chrono::milliseconds kQuiet{300};  // a batch ends this long after its last message
inline constexpr std::chrono::milliseconds kLongestBatch{2000};  // … and no later than this after its first
inline constexpr std::chrono::seconds kRetryAfter{300};
inline constexpr std::chrono::seconds kUnreliableEvery{180};
inline constexpr std::chrono::seconds kNetworkFirst{120};
inline constexpr std::chrono::seconds kNetworkEvery{1800};
inline constexpr std::chrono::seconds kFocusAfter{120};

struct PlaceWatchState {
  std::optional<Instant> watching_since;  // the current notifier was created then
  std::optional<Instant> last_rescan;     // requested then; overwritten when it finished
  std::optional<Instant> retry_after;     // no new notifier before
  bool network = false;
  bool unreliable = false;  // stays set while the place is a root place
};

struct WatchMessage {
  enum class Kind { kPath, kRescan, kTick, kFocus };
  Kind kind = Kind::kTick;
  std::string text;  // kPath: the absolute path; kRescan: the place key

  static WatchMessage path(std::string p) { return {Kind::kPath, std::move(p)}; }
  static WatchMessage rescan(std::string key) { return {Kind::kRescan, std::move(key)}; }
  static WatchMessage tick() { return {Kind::kTick, {}}; }
  static WatchMessage focus() { return {Kind::kFocus, {}}; }
};

using ControlChannel = Channel<WatchMessage>;
using RescanChannel = Channel<std::string>;

struct WatchOptions {
  // None: the process's inotify notifiers.
  std::shared_ptr<platform::notify::NotifierFactory> notifiers;
  const Clock* clock = &Clock::system();
  // Hardware threads to plan rescans for; 0 asks the system (4 when it cannot tell).
  unsigned hardware_threads = 0;
  // Whether a place folder lies on a network share; none: `is_network_path`.
  std::function<bool(const std::string& path)> is_network;
};

class Watchers {
 public:
  explicit Watchers(WatchOptions options = {});
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // Follows a new root list: drops what belongs to vanished places, adds states for new ones and
  // creates the missing notifiers (without announcing places whose folder came back).
  void update_roots(std::shared_ptr<const fsops::RootList> list);
  // Creates the missing notifiers; answers the places whose folder exists again (their parent
  // notifier was dropped). Does nothing before `start`.
  std::vector<std::string> rebuild();
  // A window gained focus: the next batch rescans the places not rescanned for two minutes.
  void window_focused();
  // The place has a notifier and is not unreliable.
  bool is_watched(const std::string& key) const;

  // The batch and rescan threads' access.
  std::shared_ptr<const fsops::RootList> roots() const;
  std::optional<PlaceWatchState> state(const std::string& key) const;
  // Places of which a rescan rule holds at `now` (unreliable, network, focus).
  std::vector<std::string> due_rescans(Instant now, bool focus) const;
  // Queues the place's rescan: false when it is in flight already; sets `last_rescan`.
  bool begin_rescan(const std::string& key);
  // The rescan finished: sets `last_rescan` and lets the place be queued again.
  void end_rescan(const std::string& key);
  // A rescan found changes the notifier did not report: unreliable, and a new notifier.
  void missed_changes(const std::string& key);
  // The control channel that notifiers, the tick thread and `window_focused` send on; none
  // clears it (only when it is still `expected`).
  void set_sender(std::shared_ptr<ControlChannel> sender);
  void clear_sender(const ControlChannel* expected);

  const WatchOptions& options() const { return options_; }
  unsigned rescan_threads() const;

 private:
  struct Watch {
    std::unique_ptr<platform::notify::Notifier> notifier;
    std::string folder;
    // Set by the handler on an error: the notifier no longer sees the whole place.
    std::shared_ptr<std::atomic<bool>> incomplete;
  };
  // REQUIRES: states_mu_ held.
  PlaceWatchState& state_of(const std::string& key);
  std::shared_ptr<ControlChannel> sender() const;

  const WatchOptions options_;

  mutable std::mutex roots_mu_;
  std::shared_ptr<const fsops::RootList> roots_;  // guarded by roots_mu_

  mutable std::mutex notifiers_mu_;
  std::map<std::string, Watch> notifiers_;  // guarded by notifiers_mu_

  std::mutex parents_mu_;
  std::map<std::string, Watch> parent_notifiers_;  // guarded by parents_mu_

  mutable std::mutex states_mu_;
  std::map<std::string, PlaceWatchState> states_;  // guarded by states_mu_

  std::mutex in_flight_mu_;
  std::set<std::string> rescans_in_flight_;  // guarded by in_flight_mu_

  mutable std::mutex sender_mu_;
  std::shared_ptr<ControlChannel> sender_;  // guarded by sender_mu_
};

// The watcher threads: tick, batch and rescan. Stops and joins them on destruction and takes the
// control channel back from `Watchers`.
class WatchThreads {
 public:
  ~WatchThreads();
  WatchThreads(const WatchThreads&) = delete;
  WatchThreads& operator=(const WatchThreads&) = delete;

 private:
  friend Res<std::unique_ptr<WatchThreads>> start(std::shared_ptr<Watchers>,
                                                  std::shared_ptr<index::FileIndex>,
                                                  std::shared_ptr<Emitter>);
  WatchThreads() = default;
  std::shared_ptr<Watchers> watchers_;
  std::shared_ptr<ControlChannel> control_;
  std::shared_ptr<RescanChannel> rescans_;
  std::jthread tick_, rescan_, batch_;
};

// Opens the control channel and starts the tick, rescan and batch threads. The error is "failed
// to spawn thread".
Res<std::unique_ptr<WatchThreads>> start(std::shared_ptr<Watchers> watchers,
                                         std::shared_ptr<index::FileIndex> index,
                                         std::shared_ptr<Emitter> emitter);

// Gathers messages into batches: a batch is complete `kQuiet` after its latest message, and no
// later than `kLongestBatch` after its first. Thread-compatible.
class BatchGatherer {
 public:
  void add(WatchMessage m, Instant at);
  bool empty() const { return messages_.empty(); }
  // REQUIRES: !empty().
  Instant closes_at() const;
  std::vector<WatchMessage> take();

 private:
  std::vector<WatchMessage> messages_;
  Instant first_{}, last_{};
};

// One complete batch (steps after gathering): the index updated, missing notifiers re-created,
// rescans queued on `rescans`; answers what was emitted as "files-changed" (empty: nothing).
std::vector<ChangedPath> handle_batch(const std::vector<WatchMessage>& batch, Watchers& watchers,
                                      index::FileIndex& index, RescanChannel& rescans, Emitter& emitter);

// Whether `path` lies on a network share: the kind of the mount that holds its resolved form
// (NFS, SMB, sshfs …, the drives' "network" kind); a path shorter than 2 bytes is not, one that
// begins with two backslashes is.
bool is_network_path(std::string_view path);
// The same against a given mount table, `path` taken as resolved.
bool is_network_path_in(std::string_view path, const platform::mounts::MountTable& mounts);

}  // namespace tolvenar::watch
