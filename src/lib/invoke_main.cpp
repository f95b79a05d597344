// tolvenar-invoke: runs setup on a headless app (data folder from TOLVENAR_DATA_DIR) and feeds
// one call per line of standard input through the real dispatcher. Started as its own reader
// child ("--tolvenar-reader") or thumbnail child ("--vorschaubild"), it serves that mode like the
// application does.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/downloads.h"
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
  // TOLVENAR_INVOKE_EVENTS=1: the events go out between the answers, for a harness to deliver.
  const char* events = std::getenv("TOLVENAR_INVOKE_EVENTS");
  auto lines = std::make_shared<tolvenar::lib::LineEmitter>(std::cout);
  if (events && std::string_view(events) == "1") app.emitter = lines;
  tolvenar::lib::SetupOptions options;
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
  if (auto r = tolvenar::lib::setup(app, options); !r) {
    std::cerr << "tolvenar-invoke: " << r.error() << "\n";
    return 1;
  }
  // TOLVENAR_INVOKE_PICK=<file>: the tool has no window, so its folder picker answers the file's
  // text as the folder taken (read at each pick; an empty or missing file is a cancel).
  if (const char* pick = std::getenv("TOLVENAR_INVOKE_PICK")) {
    using tolvenar::downloads::Services;
    auto services = std::make_shared<Services>(*app.states.get<Services>());
    services->pick = [file = std::string(pick)](
                         std::string_view, const std::string&,
                         const std::optional<std::string>&) -> std::optional<std::string> {
      std::ifstream in(file);
      std::string line;
      if (!std::getline(in, line) || line.empty()) return std::nullopt;
      return line;
    };
    app.states.put(services);
  }
  tolvenar::lib::invoke_stream(app, std::cin, *lines);
  tolvenar::lib::stop_work(app);
  return 0;
}
