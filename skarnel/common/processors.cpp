/*
 * Counts the processors in the affinity mask; pid 0 means the calling thread.
 */
#include "skarnel/common/processors.h"

#include <sched.h>

namespace skarnel {

unsigned affinity_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace skarnel
