// read_las over arbitrary file bytes. A bug is a sanitizer report or a crash; error returns and
// empty samples are the reader doing its job.
#include "preview/fuzz_file.h"
#include "preview/las.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvenar::preview::fuzz::with_file(
      data, size, [](const std::string& path) { (void)tolvenar::preview::points::read_las(path); });
  return 0;
}
