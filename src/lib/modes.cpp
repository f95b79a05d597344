#include "lib/modes.h"

#include <cstdio>

#include "api/bridge.h"
#include "reader/reader.h"
#include "preview/thumbnail.h"

namespace tolvenar::lib {

namespace {
// A mode whose subsystem is not in this build: says so on standard error, exits non-zero.
int unavailable(const char* mode) {
  std::fprintf(stderr, "tolvenar-projects: the mode %s is not available in this version.\n", mode);
  return 2;
}
}  // namespace

int run_mcp_stdio() { return api::run_mcp_stdio(); }
int reader_main() { return reader::reader_main(); }
int thumbnail_main(const std::vector<std::string>& args) { return preview::thumbnail_main(args); }

}  // namespace tolvenar::lib
