/*
 * Stores a request's body as a new file for the other preview commands to read. Name and body are
 * settled before the disk is touched; then the folder is made private, old entries go, and a new
 * subfolder takes the one file. One clock reading serves both the clean-up and the subfolder's
 * name.
 */
#include "preview/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "downloads/downloads.h"
#include "preview/shell_image.h"

namespace tolvenar::preview {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDayNs = int64_t{86'400} * 1'000'000'000;

// Entries last modified more than a day ago go; every failure here is ignored.
void remove_old(const fs::path& folder, int64_t now_ns) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // lstat judges a link by its own age, and remove_all then removes the link, not its target.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Exactly one day old still stays, and so does an entry dated in the future, whose difference
    // is negative.
    if (now_ns - mtime > kDayNs) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

std::string file_name(const fsops::RequestHeaders& headers) {
  auto header = fsops::usable_header(headers, "x-tolvenar-name");
  if (!header) return "datei";
  auto decoded = fsops::percent_decode_text(*header);
  if (!decoded) return "datei";
  // Drops everything up to the last slash: "../../x.las" becomes "x.las", and "a/" leaves an empty
  // name and so "datei".
  fs::path last = fs::path(*decoded).filename();
  if (last.empty() || last == "." || last == "..") return "datei";
  std::string safe = downloads::sanitize_file_name(last.string());
  return safe.empty() ? "datei" : safe;
}

}  // namespace

int64_t system_nanoseconds() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ns < 0 ? 0 : int64_t(ns);
}

Res<std::string> preview_temp_file(const fsops::RequestBody& body, const fsops::RequestHeaders& headers,
                                   const fs::path& folder, const NanoClock& now) {
  std::string name = file_name(headers);
  auto content = fsops::request_body_bytes(body);
  if (!content) return fail(tr("Inhalt als Rohdaten erwartet.", "Expected content as raw data."));
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (auto ok = ensure_private_folder(folder); !ok) return fail(ok.error());
  int64_t ns = now();
  remove_old(folder, ns);

  fs::path sub = folder / fmt::format("{}-{}", ::getpid(), ns);
  // mkdir fails on an existing name, so two calls with the same process and nanosecond cannot
  // share a folder.
  if (::mkdir(sub.c_str(), 0700) != 0) return fail(os_error_text(errno));
  fs::path file = sub / name;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  for (size_t done = 0; done < content->size();) {
    ssize_t n = ::write(fd, content->data() + done, content->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close and unlink can change errno; a write of 0 bytes sets no errno, hence
      // EIO.
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(file.c_str());
      return fail(os_error_text(e));
    }
    done += size_t(n);
  }
  // Some file systems report a failed write as late as close.
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return file.string();
}

}  // namespace tolvenar::preview
