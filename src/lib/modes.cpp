/*
 * Forwards the auxiliary process modes to the modules that carry them out and returns their exit
 * status unchanged.
 */
#include "lib/modes.h"

#include "api/bridge.h"
#include "preview/thumbnail.h"
#include "reader/reader.h"

namespace tolvenar::lib {

int run_mcp_stdio() { return api::run_mcp_stdio(); }
int reader_main() { return reader::reader_main(); }
int thumbnail_main(const std::vector<std::string>& args) { return preview::thumbnail_main(args); }

}  // namespace tolvenar::lib
