// File-system change notifiers: a notifier calls its handler with the absolute paths that changed
// below the folders it watches (recursively, or only the folder's direct entries), with an error,
// or with a request to rescan when the system lost events. The real notifier is inotify
// (`inotify_notifiers`): one inotify instance per process, read by one thread, on which the
// handlers run; each notifier owns the watch descriptors of its tree. `FakeNotifiers`
// (fake_notify.h) stands in for tests. Uses only the C library and the kernel.
// Thread-safe: create, watch and drop notifiers from any thread; a handler is never called after
// its notifier's destructor has returned.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvenar::platform::notify {

enum class EventKind { kAny, kAccess, kCreate, kModify, kRemove, kOther };

struct Event {
  EventKind kind = EventKind::kAny;
  std::vector<std::string> paths;  // absolute
  bool rescan = false;             // events were lost: whatever is watched must be read anew
};

// An event, or an error as an errno value (the watched folder itself went away: ENOENT; its file
// system was unmounted: ENODEV; a new folder could not be watched: ENOSPC …).
using Notice = std::expected<Event, int>;
using Handler = std::function<void(const Notice&)>;

class Notifier {
 public:
  virtual ~Notifier() = default;  // ends all watching of this notifier
  // Watches `folder` and, when `recursive`, every real folder below it (links are not followed),
  // also folders created or moved in later. The error is an errno value; ENOSPC and EMFILE mean
  // the system's watch limits are reached.
  virtual std::expected<void, int> watch(const std::string& folder, bool recursive) = 0;
};

class NotifierFactory {
 public:
  virtual ~NotifierFactory() = default;
  // A notifier that calls `handler` on a thread of the factory. The error is an errno value.
  virtual std::expected<std::unique_ptr<Notifier>, int> create(Handler handler) = 0;
};

// The process's inotify notifiers. Every call while an earlier result is still alive answers the
// same factory (one instance and one reader thread per process); the reader thread is joined when
// the last factory reference and the last notifier are gone.
std::shared_ptr<NotifierFactory> inotify_notifiers();

}  // namespace tolvenar::platform::notify
