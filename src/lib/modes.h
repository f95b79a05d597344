// The four process modes. The auxiliary modes run to their end and return the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvenar::lib {

int run_mcp_stdio();
int reader_main();
int thumbnail_main(const std::vector<std::string>& args);
// The interactive application.
int run(int argc, char** argv);
// A second start of the interactive application hands over to the running instance before
// anything else: its exit status, or nullopt when this start is the first.
std::optional<int> hand_over_second_start(int argc, char** argv);

}  // namespace tolvenar::lib
