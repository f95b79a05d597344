#include <cstdio>

#include "lib/modes.h"

namespace tolvenar::lib {

// The interactive shell arrives with the desktop layer; until then start-up cannot run.
int run(int, char**) {
  std::fprintf(stderr, "Tolvenar Doraduza konnte nicht starten\n");
  return 1;
}

}  // namespace tolvenar::lib
