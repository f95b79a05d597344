/*
 * Asks an update server for a release and downloads its package through libcurl, keeping the
 * package only once its signature verifies. The factory validates the key and the address, then
 * gives an updater its own copy of the configuration. A check fetches the release document into
 * memory, parses it and applies the version rule; the Release it returns carries the address and
 * signature that a later download needs. Both requests share one fetch routine, with a struct
 * carrying limit, destination and failure details between curl's write callback and the caller.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/updater/updater.h"

namespace tolvenar::platform::updater {

namespace json = skarnel::json;

namespace {

void init_curl() {
  // The first requests of several threads may arrive together; call_once makes the others wait
  // until the global setup has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by get() and its write callback. The caller sets limit and, where wanted, fd and
// on_chunk; the callback notes why it stopped, because curl reports only a general write error for
// a transfer aborted there.
struct Fetch {
  const ChunkFn* on_chunk = nullptr;
  CURL* handle = nullptr;
  uint64_t limit = 0;
  uint64_t received = 0;
  std::string body;  // when fd < 0
  int fd = -1;       // else the body goes here
  int write_errno = 0;
  bool too_large = false;
};

// Returning a count other than len makes curl abort the transfer. A body of exactly limit bytes
// still passes: with a limit of 10 and 8 received, a chunk of 2 is taken and a chunk of 3 refused.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  size_t len = size * n;
  // The announced length is refused by curl before the body; this holds for unannounced ones.
  if (f->received + len > f->limit) {
    f->too_large = true;
    return 0;  // aborts the transfer
  }
  f->received += len;
  if (f->fd >= 0) {
    // write may take only part of the chunk, so the loop continues from done until the whole chunk
    // is stored.
    for (size_t done = 0; done < len;) {
      ssize_t w = ::write(f->fd, data + done, len - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        f->write_errno = errno;
        return 0;
      }
      done += static_cast<size_t>(w);
    }
  } else {
    f->body.append(data, len);
  }
  if (f->on_chunk && *f->on_chunk) {
    // curl reports -1 when the server announced no length, and the callback then gets an empty
    // total. Progress is reported after the bytes are stored, so a failed write is not counted.
    curl_off_t total = -1;
    curl_easy_getinfo(f->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*f->on_chunk)(len, total >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(total)) : std::nullopt);
  }
  return len;
}

std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// GET with redirects followed only to http/https, TLS verified, one overall time limit; the
// body is kept below `limit` bytes into `f` (a string or a file).
Result<long> get(const std::string& url, std::chrono::seconds timeout, Fetch& f, std::string_view too_large) {
  init_curl();
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected("HTTP client could not be created");
  f.handle = h;
  // Zeroed so that "no message" can be recognised after the transfer. It has to stay alive as long
  // as the handle, which writes into it.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // The package address from a release document is checked for its form only, so this list is what
  // stops a scheme such as file: from being fetched.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for its timeouts, which does not work reliably in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(f.limit));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  // The size and write failures are tested before the general code: an abort by the callback also
  // sets rc, and its message would hide the real cause.
  if (f.too_large || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(std::string(too_large));
  if (f.write_errno) return std::unexpected(errno_text(f.write_errno));
  if (rc != CURLE_OK) return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  return status;
}

// A read-only view of a whole file; empty when it cannot be mapped.
struct Mapped {
  void* data = MAP_FAILED;
  size_t size = 0;
  explicit Mapped(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    size = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file stays unmapped and view() gives an empty
    // text for it.
    if (size) data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ~Mapped() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
  bool ok() const { return size == 0 || data != MAP_FAILED; }
  std::string_view view() const {
    return size ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
  }
};

class HttpUpdater : public Updater {
 public:
  HttpUpdater(const UpdaterConfig& config, CheckOptions options)
      : config_(config), options_(std::move(options)) {}

  Result<std::optional<Release>> check() override {
    Fetch f;
    f.limit = kMaxReleaseDocumentBytes;
    auto status = get(options_.url, options_.timeout, f, kReleaseDocumentTooLarge);
    if (!status) return std::unexpected(status.error());
    // 204 is the server's way to say there is no update; it has no body, so it must be handled
    // before parsing.
    if (*status == 204) return std::optional<Release>();
    if (*status < 200 || *status > 299)
      return std::unexpected("the update server answered with status " + std::to_string(*status));
    auto release = parse_release_document(f.body, config_.current_version);
    if (!release) return std::unexpected(release.error());
    // A configured rule replaces the default comparison altogether, so it may also offer an equal
    // or older version.
    bool offered = options_.rule ? options_.rule(release->current_version, release->version)
                                 : semver_newer(release->version, release->current_version);
    if (!offered) return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
  }

  Result<void> download(const Release& release, const std::filesystem::path& to,
                        const ChunkFn& on_chunk) override {
    if (!is_absolute_url(release.url)) return std::unexpected("the package address is not valid");
    // O_EXCL turns an existing file into an error and leaves it untouched, since refuse(), which
    // unlinks, is reached only after this call created the file. Reading is requested as well
    // because the same descriptor is mapped for the signature check.
    int fd = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(to.string() + ": " + errno_text(errno));
    auto refuse = [&](std::string why) -> Result<void> {
      ::close(fd);
      ::unlink(to.c_str());
      return std::unexpected(std::move(why));
    };
    Fetch f;
    f.limit = kMaxPackageBytes;
    f.fd = fd;
    f.on_chunk = &on_chunk;
    auto status = get(release.url, options_.timeout, f, "the update package is larger than 1 GiB");
    if (!status) return refuse(status.error());
    if (*status < 200 || *status > 299)
      return refuse("the package download answered with status " + std::to_string(*status));
    // Brings out write errors the kernel has deferred, while the download can still be refused.
    if (::fsync(fd) != 0) return refuse(to.string() + ": " + errno_text(errno));
    std::optional<std::string> version;
    // When set, the signature's trusted comment must name this version, so a validly signed
    // package of another version is refused under this release.
    if (config_.require_signed_version) version = release.version;
    // Verified from the file's pages: the package never sits in this process's memory whole.
    Mapped map(fd);
    if (!map.ok()) return refuse(to.string() + ": " + errno_text(errno));
    if (auto ok = verify_minisign(map.view(), release.signature, config_.pubkey, version); !ok)
      return refuse(ok.error());
    ::close(fd);
    return {};
  }

 private:
  const UpdaterConfig config_;
  CheckOptions options_;
};

class HttpUpdaterFactory : public UpdaterFactory {
 public:
  explicit HttpUpdaterFactory(UpdaterConfig config) : config_(std::move(config)) {}
  bool has_key() const override { return !config_.pubkey.empty(); }
  Result<std::unique_ptr<Updater>> make(const CheckOptions& options) override {
    // A key that cannot verify anything is refused before any request.
    if (auto key = check_public_key(config_.pubkey); !key) return std::unexpected(key.error());
    if (!is_absolute_url(options.url)) return std::unexpected("the update address is not valid");
    // is_absolute_url also accepts schemes curl does not support, so the scheme needs a test of
    // its own.
    if (!options.url.starts_with("http://") && !options.url.starts_with("https://"))
      return std::unexpected("the update address must use http or https");
    return std::unique_ptr<Updater>(std::make_unique<HttpUpdater>(config_, options));
  }

 private:
  UpdaterConfig config_;
};

}  // namespace

// Tests the form only and sends nothing. Without a default scheme, a text such as "host/path"
// fails, while an unknown scheme passes.
bool is_absolute_url(const std::string& text) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  curl_url_cleanup(u);
  return ok;
}

Result<Release> parse_release_document(std::string_view body, const std::string& current_version) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected("the release document is not JSON: " + doc.error());
  if (!doc->is_object()) return std::unexpected("the release document is not a JSON object");
  Release r;
  r.current_version = current_version;
  auto v = doc->find("version");
  if (v == doc->end() || !v->is_string()) return std::unexpected("the release document has no version");
  r.version = v->get<std::string>();
  // The version names a backup folder later, so only the strict form passes.
  if (!parse_semver(r.version))
    return std::unexpected("the release version is not a semantic version: " + r.version);
  // Notes and date are optional: a missing or wrongly typed value leaves the field as it was
  // instead of refusing the release.
  if (auto n = doc->find("notes"); n != doc->end() && n->is_string()) r.notes = n->get<std::string>();
  if (auto d = doc->find("pub_date"); d != doc->end() && d->is_string()) r.pub_date = d->get<std::string>();
  auto platforms = doc->find("platforms");
  if (platforms == doc->end() || !platforms->is_object())
    return std::unexpected("the release document lists no platforms");
  auto entry = platforms->find(kPlatformKey);
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected(std::string("the release document has no entry for ") + kPlatformKey);
  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string())
    return std::unexpected(std::string("the entry ") + kPlatformKey + " needs url and signature");
  r.url = url->get<std::string>();
  r.signature = sig->get<std::string>();
  // Must come last, because v, platforms, entry, url and sig all refer into the document that is
  // moved away here.
  r.raw = std::move(*doc);
  return r;
}

std::shared_ptr<UpdaterFactory> make_http_updater_factory(UpdaterConfig config) {
  return std::make_shared<HttpUpdaterFactory>(std::move(config));
}

}  // namespace tolvenar::platform::updater
