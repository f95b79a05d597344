// The alternate signal stack that every thread the program starts installs first, the engine's
// and the application's alike. Thread-safe: acts on the calling thread only.
#pragma once

namespace skarnel {

// Gives the calling thread an alternate signal stack, so a stack overflow on it still reaches the
// fatal-signal handler and is logged. Keeps a stack the thread already has (the sanitizers give
// their threads one); the stack is released when the thread ends. Idempotent.
void install_signal_stack();

}  // namespace skarnel
