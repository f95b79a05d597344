/*
 * Keeps a folder in memory together with what would survive a crash, and wraps another directory
 * so that a chosen write, sync or rename fails. Written bytes pass from a sink into a shared node,
 * become durable when the sink is terminated, and their name becomes durable at a folder sync; a
 * crash rolls back both. One mutex guards names, nodes and held locks for all clones. The wrapper
 * counts operations by kind in state shared by its clones and sinks, and consults it before
 * passing work on.
 */
#include "skarnel/directory/ram_directory.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

namespace skarnel::directory {

namespace {

// Shared by both name maps and by open sinks, so a sink still has its node after the name is
// deleted. Both vectors are accessed under State::mu.
struct Node {
  std::vector<uint8_t> data;    // what readers see now
  std::vector<uint8_t> synced;  // what survives a crash
};

IoError injected(std::string_view what) { return IoError::other(fmt::format("injected {} failure", what)); }

}  // namespace

struct RamDirectory::State {
  mutable std::mutex mu;
  std::condition_variable lock_released;
  std::map<std::string, std::shared_ptr<Node>> names;          // guarded by mu
  // Also guarded by mu. It holds the same nodes as names, not copies, so only the set of names is
  // frozen here, not the bytes.
  std::map<std::string, std::shared_ptr<Node>> durable_names;  // as of the last folder sync
  std::set<std::string> held_locks;                            // guarded by mu
  // Used without taking mu.
  WatchEventRouter router;
};

namespace {

class RamSink final : public FileSink {
 public:
  RamSink(std::shared_ptr<RamDirectory::State> state, std::shared_ptr<Node> node)
      : state_(std::move(state)), node_(std::move(node)) {}
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    std::lock_guard lock(state_->mu);
    node_->data.insert(node_->data.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  // Makes the bytes durable but not the name. After terminate without a folder sync, a crash loses
  // a new file; after a folder sync without terminate, the file survives but is empty.
  IoResult<void> terminate() override {
    std::lock_guard lock(state_->mu);
    node_->synced = node_->data;
    return {};
  }

 private:
  std::shared_ptr<RamDirectory::State> state_;
  std::shared_ptr<Node> node_;
};

// Releases the lock when destroyed. Copying is deleted because the first copy to die would free a
// lock the other still stands for. The destructor takes mu, so it must not run on a thread that
// already holds it.
struct RamLockGuard {
  RamLockGuard(std::shared_ptr<RamDirectory::State> s, std::string p)
      : state(std::move(s)), path(std::move(p)) {}
  RamLockGuard(const RamLockGuard&) = delete;
  ~RamLockGuard() {
    std::lock_guard lock(state->mu);
    state->held_locks.erase(path);
    // Waiters for different paths share one condition. Waking just one could pick a waiter for
    // another path, which would go back to sleep while the right one slept on.
    state->lock_released.notify_all();
  }
  std::shared_ptr<RamDirectory::State> state;
  std::string path;
};

}  // namespace

RamDirectory::RamDirectory() : state_(std::make_shared<State>()) {}

void RamDirectory::crash() const {
  std::lock_guard lock(state_->mu);
  // Names go first, so that deleted files are back before the loop restores bytes. A node with
  // "ab" synced and "abc" written returns to "ab". Held locks are left as they are.
  state_->names = state_->durable_names;
  for (auto& [name, node] : state_->names) node->data = node->synced;
}

// Names come out sorted, as the map keeps them, and include the files made by acquire_lock.
std::vector<std::string> RamDirectory::list() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  for (const auto& [name, node] : state_->names) out.push_back(name);
  return out;
}

std::unique_ptr<Directory> RamDirectory::box_clone() const {
  return std::unique_ptr<Directory>(new RamDirectory(state_));
}

std::string RamDirectory::debug_string() const { return "RamDirectory"; }

std::expected<std::shared_ptr<const FileHandle>, OpenReadError> RamDirectory::get_file_handle(
    std::string_view path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->names.find(std::string(path));
  if (it == state_->names.end())
    return std::unexpected(OpenReadError::file_does_not_exist(std::string(path)));
  return slab_file_handle(SlabRef::from_vector(it->second->data));
}

std::expected<void, FileDeleteError> RamDirectory::delete_file(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  // Only the live name goes. Until the next folder sync the durable map keeps the node, and a
  // crash brings the file back.
  if (state_->names.erase(std::string(path)) == 0)
    return std::unexpected(FileDeleteError{FileDeleteError::Kind::FileDoesNotExist, std::string(path), {}});
  return {};
}

std::expected<bool, OpenReadError> RamDirectory::exists(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  return state_->names.contains(std::string(path));
}

std::expected<std::unique_ptr<BufferedFileSink>, OpenWriteError> RamDirectory::open_write(
    std::string_view path) const {
  std::lock_guard lock(state_->mu);
  // One lookup both tests for the name and reserves it. The null node is never seen by others,
  // since mu is held until it is replaced below.
  auto [it, fresh] = state_->names.try_emplace(std::string(path), nullptr);
  if (!fresh) return std::unexpected(OpenWriteError::file_already_exists(std::string(path)));
  it->second = std::make_shared<Node>();
  return std::make_unique<BufferedFileSink>(std::make_unique<RamSink>(state_, it->second));
}

std::expected<std::vector<uint8_t>, OpenReadError> RamDirectory::atomic_read(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->names.find(std::string(path));
  if (it == state_->names.end())
    return std::unexpected(OpenReadError::file_does_not_exist(std::string(path)));
  return it->second->data;
}

IoResult<void> RamDirectory::atomic_write(std::string_view path, std::span<const uint8_t> data) const {
  std::lock_guard lock(state_->mu);
  // A fresh node replaces the old one instead of changing it, so a sink still open on the old node
  // cannot alter the new contents.
  auto node = std::make_shared<Node>();
  node->data.assign(data.begin(), data.end());
  node->synced = node->data;
  state_->names[std::string(path)] = node;
  // Publishes every live name, as syncing the folder would, not just this one. Another file still
  // being written gains a durable name here, but only its synced bytes.
  state_->durable_names = state_->names;
  return {};
}

IoResult<void> RamDirectory::sync_directory() const {
  std::lock_guard lock(state_->mu);
  state_->durable_names = state_->names;
  return {};
}

std::expected<HeldLock, AcquireLockError> RamDirectory::acquire_lock(const Lock& lock) const {
  std::unique_lock guard(state_->mu);
  if (state_->held_locks.contains(lock.filepath)) {
    if (!lock.is_blocking) return std::unexpected(AcquireLockError::lock_busy());
    // Waiting releases mu, which the guard's destructor needs in order to free the lock. The
    // condition is checked again with mu held, so no other thread can slip in before the insert
    // below.
    state_->lock_released.wait(guard, [&] { return !state_->held_locks.contains(lock.filepath); });
  }
  state_->held_locks.insert(lock.filepath);
  // Leaves an existing file alone. The name stays after the lock is released; held_locks alone
  // decides who holds it.
  state_->names.try_emplace(lock.filepath, std::make_shared<Node>());
  return HeldLock(std::make_shared<RamLockGuard>(state_, lock.filepath));
}

std::expected<WatchSubscription, EngineError> RamDirectory::watch(WatchCallback callback) const {
  return state_->router.subscribe(std::move(callback));
}

// Writes to meta files do not broadcast by themselves, so callbacks run only through this call. mu
// is not held here, so a callback may use the directory.
void RamDirectory::notify_watchers() const { (void)state_->router.broadcast().wait(); }

// ---- FaultyDirectory ----

struct FaultyDirectory::Faults {
  std::mutex mu;
  // Indexed by the numeric value of Fault. Counts only grow; arming a failure does not reset them.
  int counts[3] = {0, 0, 0};   // guarded by mu
  int fail_at[3] = {0, 0, 0};  // absolute count that fails; 0: none

  // Counts one operation; true when it is the one to fail.
  bool hit(Fault kind) {
    std::lock_guard lock(mu);
    const int i = static_cast<int>(kind);
    ++counts[i];
    if (fail_at[i] != 0 && counts[i] == fail_at[i]) {
      // Disarms the fault, so a retry of the failed operation goes through.
      fail_at[i] = 0;
      return true;
    }
    return false;
  }
};

namespace {

const char* fault_name(Fault kind) {
  switch (kind) {
    case Fault::Write:
      return "write";
    case Fault::Sync:
      return "sync";
    case Fault::Rename:
      return "rename";
  }
  return "";
}

class FaultySink final : public FileSink {
 public:
  FaultySink(std::unique_ptr<FileSink> inner, std::shared_ptr<FaultyDirectory::Faults> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    // Checked before the inner sink is touched, so a failed write passes on none of its bytes.
    if (faults_->hit(Fault::Write)) return std::unexpected(injected("write"));
    return inner_->write(bytes);
  }
  IoResult<void> flush() override { return inner_->flush(); }
  IoResult<void> terminate() override {
    if (faults_->hit(Fault::Sync)) return std::unexpected(injected("sync"));
    return inner_->terminate();
  }

 private:
  std::unique_ptr<FileSink> inner_;
  std::shared_ptr<FaultyDirectory::Faults> faults_;
};

}  // namespace

FaultyDirectory::FaultyDirectory(std::unique_ptr<Directory> inner)
    : inner_(std::move(inner)), faults_(std::make_shared<Faults>()) {}

void FaultyDirectory::fail_at(Fault kind, int k) const {
  std::lock_guard lock(faults_->mu);
  const int i = static_cast<int>(kind);
  // Counts from now on: after 4 operations, k = 1 stores 5 and the very next one fails, while k =
  // 3 lets two pass. k must be at least 1, as a count already reached is not met again. Arming a
  // kind again replaces its earlier setting.
  faults_->fail_at[i] = faults_->counts[i] + k;
}

int FaultyDirectory::count(Fault kind) const {
  std::lock_guard lock(faults_->mu);
  return faults_->counts[static_cast<int>(kind)];
}

std::unique_ptr<Directory> FaultyDirectory::box_clone() const {
  // The clone shares the counters, so an operation on either may be the one that fails.
  return std::unique_ptr<Directory>(new FaultyDirectory(inner_->box_clone(), faults_));
}

std::string FaultyDirectory::debug_string() const {
  return fmt::format("FaultyDirectory({})", inner_->debug_string());
}

// Reads, deletes, locks and watches are passed on without being counted.
std::expected<std::shared_ptr<const FileHandle>, OpenReadError> FaultyDirectory::get_file_handle(
    std::string_view path) const {
  return inner_->get_file_handle(path);
}

std::expected<void, FileDeleteError> FaultyDirectory::delete_file(std::string_view path) const {
  return inner_->delete_file(path);
}

std::expected<bool, OpenReadError> FaultyDirectory::exists(std::string_view path) const {
  return inner_->exists(path);
}

std::expected<std::unique_ptr<BufferedFileSink>, OpenWriteError> FaultyDirectory::open_write(
    std::string_view path) const {
  auto sink = inner_->open_write(path);
  if (!sink) return std::unexpected(sink.error());
  // The inner buffered sink becomes a plain FileSink beneath the faulty one, with a new buffer on
  // top. The writes counted are those that reach the faulty sink.
  std::unique_ptr<FileSink> inner = std::move(*sink);
  return std::make_unique<BufferedFileSink>(std::make_unique<FaultySink>(std::move(inner), faults_));
}

std::expected<std::vector<uint8_t>, OpenReadError> FaultyDirectory::atomic_read(std::string_view path) const {
  return inner_->atomic_read(path);
}

IoResult<void> FaultyDirectory::atomic_write(std::string_view path, std::span<const uint8_t> data) const {
  // A failure in these steps returns before the inner directory is called, so the target keeps its
  // old contents. Later steps are then not counted.
  for (Fault step : {Fault::Write, Fault::Sync, Fault::Rename}) {
    if (faults_->hit(step)) return std::unexpected(injected(fault_name(step)));
  }
  if (auto r = inner_->atomic_write(path, data); !r) return r;
  // Stands for the folder sync after the rename: the new contents are already in place although an
  // error is returned. A successful call counts one write, two syncs and one rename, so
  // fail_at(Fault::Sync, 2) just before it fails here.
  if (faults_->hit(Fault::Sync)) return std::unexpected(injected("sync"));
  return {};
}

IoResult<void> FaultyDirectory::sync_directory() const {
  // Shares its counter with terminate and atomic_write, so a k for Sync must count all three.
  if (faults_->hit(Fault::Sync)) return std::unexpected(injected("sync"));
  return inner_->sync_directory();
}

std::expected<HeldLock, AcquireLockError> FaultyDirectory::acquire_lock(const Lock& lock) const {
  return inner_->acquire_lock(lock);
}

std::expected<WatchSubscription, EngineError> FaultyDirectory::watch(WatchCallback callback) const {
  return inner_->watch(std::move(callback));
}

}  // namespace skarnel::directory
