// tolvenar-invoke: runs setup on a headless app (data folder from TOLVENAR_DATA_DIR) and feeds
// one call per line of standard input through the real dispatcher. Started as its own reader
// child ("--tolvenar-reader") or thumbnail child ("--vorschaubild"), it serves that mode like the
// application does.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/invoke.h"
#include "lib/modes.h"
#include "lib/setup.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  tolvenar::platform::process::limit_openmp_threads(argv);
  if (argc > 1 && std::string_view(argv[1]) == "--tolvenar-reader") return tolvenar::lib::reader_main();
  if (argc > 1 && std::string_view(argv[1]) == "--vorschaubild")
    return tolvenar::lib::thumbnail_main(std::vector<std::string>(argv + 2, argv + argc));
  tolvenar::lib::App app;
  tolvenar::lib::SetupOptions options;
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
  if (auto r = tolvenar::lib::setup(app, options); !r) {
    std::cerr << "tolvenar-invoke: " << r.error() << "\n";
    return 1;
  }
  tolvenar::lib::invoke_stream(app, std::cin, std::cout);
  return 0;
}
