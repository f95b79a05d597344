// Process entry: the first argument alone selects the mode.
#include <cstdio>
#include <string>
#include <vector>

#include "lib/modes.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  // A second start is done before the process starts itself again for the thread limit.
  if (first != "--mcp-stdio" && first != "--tolvenar-reader" && first != "--vorschaubild") {
    if (auto status = tolvenar::lib::hand_over_second_start(argc, argv)) return *status;
  }
  tolvenar::platform::process::limit_openmp_threads(argv);
  if (first == "--mcp-stdio") return tolvenar::lib::run_mcp_stdio();
  if (first == "--tolvenar-reader") return tolvenar::lib::reader_main();
  if (first == "--vorschaubild") {
    std::vector<std::string> rest(argv + 2, argv + argc);
    return tolvenar::lib::thumbnail_main(rest);
  }
  return tolvenar::lib::run(argc, argv);
}
