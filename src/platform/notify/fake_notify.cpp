/*
 * Keeps a list of live notifiers with their handlers and watched folders, so that a test can call
 * the handlers directly. Each notifier shares ownership of the factory and takes its entry off the
 * list when destroyed. The lock covers the list and the preset errors, but is released before
 * handlers run.
 */
#include "platform/notify/fake_notify.h"

#include <algorithm>

namespace tolvenar::platform::notify {

class FakeNotifiers::Fake final : public Notifier {
 public:
  explicit Fake(std::shared_ptr<FakeNotifiers> owner) : owner_(std::move(owner)) {}
  ~Fake() override { owner_->remove(this); }
  std::expected<void, int> watch(const std::string& folder, bool recursive) override {
    // The inner call answers with a Notice only to carry an error; its empty event is thrown away.
    auto r = owner_->watch(this, folder, recursive);
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  std::shared_ptr<FakeNotifiers> owner_;
};

std::expected<std::unique_ptr<Notifier>, int> FakeNotifiers::create(Handler handler) {
  std::lock_guard lock(mu_);
  if (create_error_) return std::unexpected(*create_error_);
  ++created_;
  // shared_from_this needs the factory to be owned by a shared_ptr already; one on the stack would
  // throw here.
  auto n = std::make_unique<Fake>(shared_from_this());
  // The handler is held by a shared_ptr, so a copy taken for a call outlives the removal of this
  // entry.
  live_.push_back({n.get(), std::make_shared<Handler>(std::move(handler)), {}});
  return n;
}

void FakeNotifiers::fail_create(std::optional<int> err) {
  std::lock_guard lock(mu_);
  create_error_ = err;
}

void FakeNotifiers::fail_watch(std::optional<int> err) {
  std::lock_guard lock(mu_);
  watch_error_ = err;
}

std::vector<FakeNotifiers::Watched> FakeNotifiers::watched() {
  std::lock_guard lock(mu_);
  std::vector<Watched> out;
  for (const auto& e : live_) out.insert(out.end(), e.folders.begin(), e.folders.end());
  return out;
}

size_t FakeNotifiers::created() {
  std::lock_guard lock(mu_);
  return created_;
}

void FakeNotifiers::remove(Fake* notifier) {
  std::lock_guard lock(mu_);
  std::erase_if(live_, [&](const Entry& e) { return e.notifier == notifier; });
}

Notice FakeNotifiers::watch(Fake* notifier, const std::string& folder, bool recursive) {
  std::lock_guard lock(mu_);
  if (watch_error_) return std::unexpected(*watch_error_);
  for (auto& e : live_)
    if (e.notifier == notifier) e.folders.push_back({folder, recursive});
  return Event{};
}

// No folder selects every live notifier. Otherwise the name must match exactly: a recursive watch
// on "/p" is not found for "/p/x". A notifier that watches the folder twice is still listed once.
std::vector<std::shared_ptr<Handler>> FakeNotifiers::handlers_for(const std::optional<std::string>& folder) {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Handler>> out;
  for (const auto& e : live_)
    if (!folder || std::any_of(e.folders.begin(), e.folders.end(),
                               [&](const Watched& w) { return w.folder == *folder; }))
      out.push_back(e.handler);
  return out;
}

bool FakeNotifiers::raise(const std::string& folder, const Notice& notice) {
  // The handlers are collected under the lock and called without it, so a handler may itself
  // create, watch or drop a notifier without a deadlock.
  auto handlers = handlers_for(folder);
  for (auto& h : handlers) (*h)(notice);
  return !handlers.empty();
}

void FakeNotifiers::overflow() {
  for (auto& h : handlers_for(std::nullopt)) (*h)(Event{EventKind::kOther, {}, true});
}

}  // namespace tolvenar::platform::notify
