// A scripted updater component for the update commands' tests: answers checks and downloads from
// fields the test sets, feeds the download's chunks, and records what it was asked.
#pragma once

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/updater/updater.h"

namespace tolvenar::platform::updater {

class FakeUpdaterFactory : public UpdaterFactory, public std::enable_shared_from_this<FakeUpdaterFactory> {
 public:
  // Set by the test.
  std::optional<std::string> make_error;
  bool key = true;
  Result<std::optional<Release>> check_result = std::optional<Release>();
  Result<std::string> download_result = std::string();  // the package's bytes, or the error
  std::vector<uint64_t> chunks;                         // lengths fed to the callback
  std::optional<uint64_t> total;                        // the announced total
  std::function<void()> before_chunk;  // runs before each chunk (an injected clock steps here)
  // Recorded.
  std::vector<CheckOptions> made;
  int downloads = 0;

  bool has_key() const override { return key; }
  Result<std::unique_ptr<Updater>> make(const CheckOptions& options) override;
};

class FakeInstaller : public Installer {
 public:
  std::optional<std::string> install_error;
  std::optional<std::string> restart_error;
  std::string installed;  // the bytes of the installed package
  int restarts = 0;
  Result<void> install(const std::filesystem::path& package) override;
  Result<void> restart() override {
    ++restarts;
    if (restart_error) return std::unexpected(*restart_error);
    return {};
  }
};

}  // namespace tolvenar::platform::updater
