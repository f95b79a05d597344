// Fuzz support: the input bytes as a file the readers open by path (an anonymous memory file).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tolvenar::preview::fuzz {

// Calls `read(path)` with a path whose file holds exactly `data`; does nothing when no memory
// file can be made.
template <class F>
void with_file(const uint8_t* data, size_t size, F&& read) {
  int fd = ::memfd_create("cloud", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  if (done == size) read("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
}

}  // namespace tolvenar::preview::fuzz
