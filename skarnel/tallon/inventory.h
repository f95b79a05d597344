// tallon: the inventory of live objects of one kind (segment metadata still referenced, running
// merges, searcher generations), known without the holders' cooperation.
//
// `Inventory<T>::track` wraps a value in a shared cell and returns its first `TrackedObject`
// handle; the value counts as alive until its last handle is released. The inventory keeps only
// weak references and a live count, under one mutex, and wakes waiters on every registration and
// every end. May use: fmt and the standard library.
//
// Thread-safety: every operation may be called from any thread. A tracked value is never destroyed
// while the inventory's lock is held (an end lowers the count under the lock, then drops the value
// after releasing it), so a value's destructor may itself use the inventory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace skarnel::tallon {

template <class T>
class Inventory;

namespace detail {

template <class T>
struct Cell;

template <class T>
struct InventoryState {
  std::mutex mu;
  std::condition_variable changed;  // signalled on every registration and end
  // Guarded by mu.
  std::vector<std::weak_ptr<Cell<T>>> items;
  uint64_t live = 0;

  // Takes the lock and compacts `items` when it holds at least twice as many entries as live
  // objects: a dead entry is replaced by the last one. Only weak references are released here, and
  // a value whose last handle is gone has already been dropped or is being dropped outside the lock.
  std::unique_lock<std::mutex> lock_items() {
    std::unique_lock<std::mutex> lock(mu);
    if (!items.empty() && items.size() >= 2 * live) {
      size_t i = 0;
      while (i < items.size()) {
        if (items[i].expired()) {
          items[i] = std::move(items.back());
          items.pop_back();
        } else {
          ++i;
        }
      }
    }
    return lock;
  }
};

template <class T>
struct Cell {
  Cell(T v, std::shared_ptr<InventoryState<T>> inv) : value(std::move(v)), inventory(std::move(inv)) {}
  ~Cell() {
    {
      auto lock = inventory->lock_items();
      --inventory->live;
      inventory->changed.notify_all();
    }
    // Members go after the body: the value is dropped with the lock already released.
  }
  T value;
  std::shared_ptr<InventoryState<T>> inventory;
};

}  // namespace detail

// A strong, copyable handle to one tracked value (read access only).
template <class T>
class TrackedObject {
 public:
  const T& operator*() const { return cell_->value; }
  const T* operator->() const { return &cell_->value; }
  const T& value() const { return cell_->value; }
  // Number of handles to this value.
  long use_count() const { return cell_.use_count(); }
  // "Tracked(<the value's own text>)"
  std::string debug_string() const { return fmt::format("Tracked({})", cell_->value); }
  friend bool operator==(const TrackedObject& a, const TrackedObject& b) { return a.cell_ == b.cell_; }

 private:
  friend class Inventory<T>;
  explicit TrackedObject(std::shared_ptr<detail::Cell<T>> cell) : cell_(std::move(cell)) {}
  std::shared_ptr<detail::Cell<T>> cell_;
};

template <class T>
class Inventory {
 public:
  Inventory() : state_(std::make_shared<detail::InventoryState<T>>()) {}

  // Registers the value; it is alive until the last copy of the returned handle is released.
  TrackedObject<T> track(T value) {
    auto cell = std::make_shared<detail::Cell<T>>(std::move(value), state_);
    {
      auto lock = state_->lock_items();
      state_->items.push_back(cell);
      ++state_->live;
      state_->changed.notify_all();
    }
    return TrackedObject<T>(std::move(cell));
  }

  // New handles to every value still alive, in the order of the items list.
  std::vector<TrackedObject<T>> list() const {
    std::vector<TrackedObject<T>> out;
    auto lock = state_->lock_items();
    // Reserved first: no handle may be dropped while the lock is held (it could be the last one).
    out.reserve(state_->items.size());
    for (const auto& weak : state_->items) {
      if (auto cell = weak.lock()) out.push_back(TrackedObject<T>(std::move(cell)));
    }
    lock.unlock();
    return out;
  }

  // Blocks until no tracked value is alive.
  void wait_until_empty() const {
    wait_until([](uint64_t live) { return live == 0; });
  }
  // Blocks until `pred(live count)` holds; re-checked on every registration and end.
  template <class Pred>
  void wait_until(Pred pred) const {
    auto lock = state_->lock_items();
    state_->changed.wait(lock, [&] { return pred(state_->live); });
  }

  uint64_t live_count() const {
    auto lock = state_->lock_items();
    return state_->live;
  }
  // Entries of the items list, dead ones not yet compacted included; for tests of compaction.
  size_t items_len_for_test() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->items.size();
  }

 private:
  std::shared_ptr<detail::InventoryState<T>> state_;
};

}  // namespace skarnel::tallon
