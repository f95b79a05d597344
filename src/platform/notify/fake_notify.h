// Notifiers for tests: nothing is watched; a test raises events, errors and rescan requests by
// hand and makes creating or watching fail. Thread-safe; handlers run on the raising thread.
#pragma once

#include <mutex>
#include <optional>

#include "platform/notify/notify.h"

namespace tolvenar::platform::notify {

class FakeNotifiers final : public NotifierFactory, public std::enable_shared_from_this<FakeNotifiers> {
 public:
  struct Watched {
    std::string folder;
    bool recursive = false;
  };

  std::expected<std::unique_ptr<Notifier>, int> create(Handler handler) override;

  // From now on creating (`fail_create`) or watching (`fail_watch`) fails with `err`; none: works.
  void fail_create(std::optional<int> err);
  void fail_watch(std::optional<int> err);
  // What the live notifiers watch, in the order watched.
  std::vector<Watched> watched();
  // Notifiers created so far (live or dropped).
  size_t created();
  // Hands `notice` to every live notifier that watches `folder`; false when none does.
  bool raise(const std::string& folder, const Notice& notice);
  // A rescan request to every live notifier, as after lost events.
  void overflow();

 private:
  class Fake;
  struct Entry {
    Fake* notifier;
    std::shared_ptr<Handler> handler;
    std::vector<Watched> folders;
  };
  void remove(Fake* notifier);
  Notice watch(Fake* notifier, const std::string& folder, bool recursive);
  std::vector<std::shared_ptr<Handler>> handlers_for(const std::optional<std::string>& folder);

  std::mutex mu_;
  std::optional<int> create_error_, watch_error_;  // guarded by mu_
  std::vector<Entry> live_;                        // guarded by mu_
  size_t created_ = 0;                             // guarded by mu_
};

}  // namespace tolvenar::platform::notify
