/*
 * Maps a signal stack for the calling thread and ties its release to a thread-local object, whose
 * destructor runs when the thread ends.
 */
#include "skarnel/common/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace skarnel {

namespace {

// Room for the handler's backtrace and its log write.
constexpr size_t kSignalStackBytes = 64 * 1024;

struct SignalStack {
  void* memory = nullptr;
  ~SignalStack() {
    if (!memory) return;
    // The stack is disabled before it is unmapped, or the kernel could still deliver a signal onto
    // freed memory.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kSignalStackBytes);
  }
};

}  // namespace

void install_signal_stack() {
  thread_local SignalStack mine;
  if (mine.memory) return;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) return;
  void* memory =
      ::mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kSignalStackBytes;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(memory, kSignalStackBytes);
    return;
  }
  // Recorded only once the stack is in use, so the destructor leaves alone a stack that was
  // already there.
  mine.memory = memory;
}

}  // namespace skarnel
