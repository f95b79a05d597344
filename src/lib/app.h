// The application handle that command wrappers receive: the registry of shared states (looked up
// by kind), the event emitter towards the pages, the resolved folders, and the shell's window
// facilities. One App per process, built by shell start-up; thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <unordered_map>

#include "base/emitter.h"

namespace tolvenar::shell {
class Shell;
}

namespace tolvenar::lib {

// Shared states registered once by kind; lookups from any thread.
class StateRegistry {
 public:
  template <class T>
  void put(std::shared_ptr<T> state) {
    std::lock_guard lock(mu_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  // nullptr when the kind was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;  // guarded by mu_
};

struct AppFolders {
  std::filesystem::path app_data;  // the roaming application-data folder of the identifier (device-id)
  std::filesystem::path data;      // data folder (TOLVENAR_DATA_DIR or app_data)
  std::filesystem::path cache;     // cache folder
};

// Events that reach no page are dropped.
class NullEmitter : public Emitter {
 public:
  bool emit(std::string_view, std::string) override { return false; }
};

struct App {
  StateRegistry states;
  std::shared_ptr<Emitter> emitter = std::make_shared<NullEmitter>();
  // Set by setup; app_data is known from shell start-up on.
  AppFolders folders;
  // The desktop shell (windows, events); set by shell start-up before setup runs, lives as long
  // as the process. Null in tests without a shell.
  shell::Shell* shell = nullptr;
};

}  // namespace tolvenar::lib
