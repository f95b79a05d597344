// The batch thread, the tick thread and their start.
#include <condition_variable>

#include "index/file_index.h"
#include "skarnel/common/json.h"
#include "watch/mapping.h"
#include "watch/rescan.h"
#include "watch/watch.h"

namespace tolvenar::watch {

namespace json = skarnel::json;

void BatchGatherer::add(WatchMessage m, Instant at) {
  if (messages_.empty()) first_ = at;
  last_ = at;
  messages_.push_back(std::move(m));
}

// Each message moves `last_ + kQuiet` forward, while `first_ + kLongestBatch` stays fixed, so a
// steady stream cannot hold a batch open forever. The result has meaning only after an `add`.
Instant BatchGatherer::closes_at() const { return std::min(last_ + kQuiet, first_ + kLongestBatch); }

// Leaving `messages_` empty is what makes the next `add` set `first_` again for a new batch.
std::vector<WatchMessage> BatchGatherer::take() { return std::exchange(messages_, {}); }

bool emit_changed(Emitter& emitter, const std::vector<ChangedPath>& changed) {
  if (changed.empty()) return false;
  std::string payload;
  json::Writer w(payload);
  w.begin_array();
  for (const auto& c : changed) write_json(w, c);
  w.end_array();
  return emitter.emit("files-changed", std::move(payload));
}

std::vector<ChangedPath> handle_batch(const std::vector<WatchMessage>& batch, Watchers& watchers,
                                      index::FileIndex& index, RescanChannel& rescans, Emitter& emitter) {
  auto list = watchers.roots();
  BatchMapping m = map_changes_to_roots(
      batch, *list, [&](const std::string& key, const std::optional<std::vector<std::string>>& rels) {
        index.apply_changes(key, rels);
      });
  if (m.tick) {
    // A rebuilt place gets a full index scan and a whole-root entry for each of its roots. `list`
    // was fetched before the rebuild, so a key it lacks still reaches the index but adds no entry.
    for (const auto& key : watchers.rebuild()) {
      index.apply_changes(key, std::nullopt);
      for (const auto& place : list->places) {
        if (place.key != key) continue;
        for (const auto& id : place.root_ids) m.changed.push_back({id, std::nullopt});
        break;
      }
    }
  }
  std::vector<std::string> due = std::move(m.rescan);
  for (auto& key : watchers.due_rescans(watchers.options().clock->steady_now(), m.focus))
    due.push_back(std::move(key));
  // The same key can come from both the report count and `due_rescans`; `begin_rescan` decides for
  // each occurrence whether it is sent.
  for (const auto& key : due)
    if (watchers.begin_rescan(key)) (void)rescans.send(key);
  (void)emit_changed(emitter, m.changed);
  // A member is not moved implicitly on return, so without `std::move` the vector would be copied.
  return std::move(m.changed);
}

namespace {

void run_batches(std::stop_token stop, std::shared_ptr<ControlChannel> control,
                 std::shared_ptr<Watchers> watchers, std::shared_ptr<index::FileIndex> index,
                 std::shared_ptr<Emitter> emitter, std::shared_ptr<RescanChannel> rescans) {
  BatchGatherer gather;
  for (;;) {
    auto first = control->recv(stop);
    if (!first) return;
    gather.add(std::move(*first), std::chrono::steady_clock::now());
    for (;;) {
      auto next = control->recv_until(gather.closes_at(), stop);
      // An empty `next` means a passed deadline, a stop or a closed channel, and only the deadline
      // may reach the `break` that hands the batch over.
      if (stop.stop_requested() || (!next && control->closed())) return;  // the batch is dropped
      if (!next) break;
      gather.add(std::move(*next), std::chrono::steady_clock::now());
    }
    handle_batch(gather.take(), *watchers, *index, *rescans, *emitter);
  }
}

void run_ticks(std::stop_token stop, std::shared_ptr<ControlChannel> control) {
  // Nothing else locks `mu` or notifies `cv`, and the predicate is always false, so the wait lasts
  // `kTickEvery` unless a stop request ends it.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  for (;;) {
    if (cv.wait_for(lock, stop, kTickEvery, [] { return false; }) || stop.stop_requested()) return;
    if (!control->send(WatchMessage::tick())) return;
  }
}

}  // namespace

Res<std::unique_ptr<WatchThreads>> start(std::shared_ptr<Watchers> watchers,
                                         std::shared_ptr<index::FileIndex> index,
                                         std::shared_ptr<Emitter> emitter) {
  std::unique_ptr<WatchThreads> t(new WatchThreads());
  t->watchers_ = watchers;
  t->control_ = std::make_shared<ControlChannel>();
  t->rescans_ = std::make_shared<RescanChannel>();
  // The channel queues without a receiver, so messages sent before the batch thread runs are kept.
  watchers->set_sender(t->control_);
  try {
    t->tick_ = std::jthread(run_ticks, t->control_);
    t->rescan_ = std::jthread(run_rescans, t->rescans_, watchers, index, emitter);
    t->batch_ = std::jthread(run_batches, t->control_, watchers, index, emitter, t->rescans_);
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");  // the threads started so far are joined by `t`
  }
  return t;
}

// All threads are asked to stop and both channels closed before the first join, so a thread
// blocked in a receive wakes up. The `joinable` check covers an object that `start` gave up on
// after starting only some threads.
WatchThreads::~WatchThreads() {
  if (watchers_) watchers_->clear_sender(control_.get());
  for (auto* t : {&batch_, &rescan_, &tick_}) t->request_stop();
  if (control_) control_->close();
  if (rescans_) rescans_->close();
  for (auto* t : {&batch_, &rescan_, &tick_})
    if (t->joinable()) t->join();
}

}  // namespace tolvenar::watch
