// The four process modes. The auxiliary modes run to their end and return the exit status.
#pragma once

#include <string>
#include <vector>

namespace tolvenar::lib {

int run_mcp_stdio();
int reader_main();
int thumbnail_main(const std::vector<std::string>& args);
// The interactive application.
int run(int argc, char** argv);

}  // namespace tolvenar::lib
