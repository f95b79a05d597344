// skarnel-cli: see skarnel/cli/cli.h.
#include <iostream>
#include <string_view>
#include <vector>

#include "skarnel/cli/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Views into argv, which outlives the call; argv[0], the program name, is left out.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return skarnel::cli::run(args, std::cin, std::cout, std::cerr);
}
