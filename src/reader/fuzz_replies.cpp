// The application's reading of reply lines: line framing and the Response record on arbitrary
// child output. A bug is a sanitizer report or a hang; a refused line is an error value.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "reader/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar;
  int fd = ::memfd_create("replies", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size) (void)!::write(fd, data, size);
  ::lseek(fd, 0, SEEK_SET);
  reader::LineReader lines(fd);
  while (auto line = lines.next()) {
    auto parsed = skarnel::json::parse_strict(*line);
    if (parsed) (void)fulltext::read_response(*parsed);
  }
  ::close(fd);
  return 0;
}
