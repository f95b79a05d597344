// A stand-in for the program in tests: runs the thumbnail mode for "--vorschaubild".
#include <string>
#include <vector>

#include "preview/thumbnail.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "--vorschaubild") return 3;
  return tolvenar::preview::thumbnail_main(std::vector<std::string>(argv + 2, argv + argc));
}
