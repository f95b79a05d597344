// read_e57 over arbitrary file bytes. A bug is a sanitizer report, a crash or a hang; error
// returns and empty samples are the reader doing its job. Checksums are checked, so the corpus
// seeds carry valid ones and mutations mostly probe the page and header checks.
#include "preview/e57.h"
#include "preview/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvenar::preview::fuzz::with_file(
      data, size, [](const std::string& path) { (void)tolvenar::preview::points::read_e57(path); });
  return 0;
}
