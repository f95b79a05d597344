/*
 * Plays back results set on the factory instead of contacting a server. The factory logs each
 * request for an updater and passes itself and the caller's version rule to it, so a test can
 * change the script or read the counters while the updater is in use.
 */
#include "platform/updater/fake_updater.h"

namespace tolvenar::platform::updater {

namespace {

class FakeUpdater : public Updater {
 public:
  explicit FakeUpdater(std::shared_ptr<FakeUpdaterFactory> f, VersionRule rule)
      : f_(std::move(f)), rule_(rule) {}
  Result<std::optional<Release>> check() override {
    // An error, an empty answer or a missing rule passes the scripted result through unchanged;
    // the rule can only turn a release into "none".
    if (!f_->check_result || !*f_->check_result || !rule_) return f_->check_result;
    const Release& r = **f_->check_result;
    if (!rule_(r.current_version, r.version)) return std::optional<Release>();
    return f_->check_result;
  }
  Result<void> download(const Release&, const std::filesystem::path& to, const ChunkFn& on_chunk) override {
    ++f_->downloads;
    for (uint64_t c : f_->chunks) {
      if (f_->before_chunk) f_->before_chunk();
      on_chunk(c, f_->total);
    }
    // The chunks are reported before a scripted failure, so a test can have progress followed by
    // an error. The file gets download_result's bytes, whatever lengths the chunks had.
    if (!f_->download_result) return std::unexpected(f_->download_result.error());
    std::ofstream(to, std::ios::binary) << *f_->download_result;
    return {};
  }

 private:
  std::shared_ptr<FakeUpdaterFactory> f_;
  VersionRule rule_;
};

}  // namespace

Result<void> FakeInstaller::install(const std::filesystem::path& package) {
  if (install_error) return std::unexpected(*install_error);
  std::ifstream in(package, std::ios::binary);
  // Replaces the bytes of an earlier install; a package that cannot be opened reads as empty.
  installed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return {};
}

Result<std::unique_ptr<Updater>> FakeUpdaterFactory::make(const CheckOptions& options) {
  made.push_back(options);
  if (make_error) return std::unexpected(*make_error);
  // shared_from_this needs the factory to be owned by a shared_ptr already, otherwise it throws.
  return std::unique_ptr<Updater>(std::make_unique<FakeUpdater>(shared_from_this(), options.rule));
}

}  // namespace tolvenar::platform::updater
