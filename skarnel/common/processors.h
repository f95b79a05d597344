// How many processors the calling thread may run on, for the engine's and the application's
// helper threads alike. Thread-safe: stateless.
#pragma once

namespace skarnel {

// The processors in the calling thread's affinity mask, which a container or `taskset` narrows
// below what the machine has; 0 when the system cannot tell.
unsigned affinity_processors();

}  // namespace skarnel
