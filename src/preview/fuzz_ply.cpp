// read_ply over arbitrary file bytes. A bug is a sanitizer report or a crash; error returns and
// empty samples are the reader doing its job.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "preview/ply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("ply", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  (void)tolvenar::preview::points::read_ply("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  return 0;
}
