// read_point_list over arbitrary file bytes, as PTS, PTX and XYZ. A bug is a sanitizer report or
// a crash; error returns and empty samples are the reader doing its job.
#include "preview/fuzz_file.h"
#include "preview/point_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvenar::preview::fuzz::with_file(data, size, [](const std::string& path) {
    for (const char* ext : {"pts", "ptx", "xyz"}) (void)tolvenar::preview::points::read_point_list(path, ext);
  });
  return 0;
}
