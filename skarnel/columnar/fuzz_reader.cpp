// Fuzz target: opens arbitrary bytes as a columnar file and reads every column, row and term.
// A bug is a sanitizer report or a stop of the program; an error return is the expected outcome.
#include <cstddef>
#include <cstdint>

#include "skarnel/columnar/exercise_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  skarnel::columnar::exercise_columnar_file(std::vector<uint8_t>(data, data + size));
  return 0;
}
