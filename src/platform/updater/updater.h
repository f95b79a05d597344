// The desktop shell's updater component: checks a release document over HTTP(S), downloads the
// offered package with progress, verifies its minisign signature against the configured public
// key, and installs verified bytes over the running AppImage and restarts it. Behind interfaces
// so the update commands can run against a fake (fake_updater.h). Uses libcurl, libsodium and the
// JSON layer; knows nothing of the application.
//
// Thread-safe: an Updater is used by one command at a time; factories and installers share nothing
// mutable.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/common/json.h"

namespace tolvenar::platform::updater {

template <class T>
using Result = std::expected<T, std::string>;

// The section of the built-in configuration the component is created from.
struct UpdaterConfig {
  std::string pubkey;  // base64 of a minisign public-key file's text
  bool require_signed_version = true;
  std::string current_version;  // the running version
};

// One offered release, as read from the release document.
struct Release {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  skarnel::json::Json raw;  // the whole document
  std::string url;          // the package of this platform
  std::string signature;    // base64 of the signature file's text
};

// True when `offered` may be offered while `current` runs.
using VersionRule = std::function<bool(const std::string& current, const std::string& offered)>;

struct CheckOptions {
  std::string url;
  std::chrono::seconds timeout{900};
  VersionRule rule;  // none: only newer releases
};

// Called for every received chunk: its length and the announced total size (none when unknown).
using ChunkFn = std::function<void(uint64_t chunk, std::optional<uint64_t> total)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // The offered release, none when the server has nothing (204) or the rule refuses it.
  virtual Result<std::optional<Release>> check() = 0;
  // Streams the package into the new file `to` and verifies it there; on any failure (request,
  // size, signature) the error, and `to` does not exist.
  virtual Result<void> download(const Release& release, const std::filesystem::path& to,
                                const ChunkFn& on_chunk) = 0;
};

class UpdaterFactory {
 public:
  virtual ~UpdaterFactory() = default;
  // False when no release key is configured: nothing downloaded could be verified.
  virtual bool has_key() const { return true; }
  virtual Result<std::unique_ptr<Updater>> make(const CheckOptions& options) = 0;
};

// Puts a verified package in place of the installation and starts it again.
class Installer {
 public:
  virtual ~Installer() = default;
  virtual Result<void> install(const std::filesystem::path& package) = 0;
  // Does not return when the restart works; the error when it does.
  virtual Result<void> restart() = 0;
};

// ---- the real component ----

std::shared_ptr<UpdaterFactory> make_http_updater_factory(UpdaterConfig config);

using EnvFn = std::function<std::optional<std::string>(const char*)>;
// Installs over $APPIMAGE; `restart` re-executes it (defaults to execv with this process's arguments).
std::shared_ptr<Installer> make_appimage_installer(EnvFn env,
                                                   std::function<void(const std::string&)> restart = {});

// ---- pieces, exposed for tests and fuzzing ----

// Semantic Versioning 2.0.0; nothing else ("v1.0.0" and "1.2" are refused).
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by precedence, then build metadata identifier by identifier (none lowest).
int compare_semver(const SemVer& a, const SemVer& b);
// True when both parse and a ranks strictly above b.
bool semver_newer(std::string_view a, std::string_view b);

// The release of a document for "linux-x86_64"; the error names what was wrong.
Result<Release> parse_release_document(std::string_view body, const std::string& current_version);

// Verifies `package` against a signature (base64 of a .minisig file's text) and a public key
// (base64 of a .pub file's text). With `required_version` the trusted comment must name it as
// "version:<v>".
Result<void> verify_minisign(std::string_view package, std::string_view signature_b64,
                             std::string_view pubkey_b64, const std::optional<std::string>& required_version);

// Whether a public key (base64 of a .pub file's text) can be used; the error names what is wrong.
Result<void> check_public_key(std::string_view pubkey_b64);

// Absolute URL by libcurl's parser.
bool is_absolute_url(const std::string& text);

inline constexpr uint64_t kMaxPackageBytes = uint64_t{1} << 30;
inline constexpr uint64_t kMaxReleaseDocumentBytes = uint64_t{1} << 20;
// The error of a check whose release document exceeds kMaxReleaseDocumentBytes; the update
// commands answer it in the user's language.
inline constexpr std::string_view kReleaseDocumentTooLarge = "the release document is larger than 1 MiB";
inline constexpr const char* kPlatformKey = "linux-x86_64";

}  // namespace tolvenar::platform::updater
