/*
 * Prints the message by explicit length, as a view need not end in NUL, then aborts without
 * running destructors.
 */
#include "skarnel/common/panic.h"

#include <cstdio>
#include <cstdlib>

namespace skarnel {

void panic(std::string_view message) {
  std::fprintf(stderr, "skarnel: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace skarnel
