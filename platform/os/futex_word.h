#pragma once
// The futex calls on one 32-bit event word that the futex-based events share: a wake of every
// sleeper, and a sleep while the word is clear until an absolute deadline.
#include <atomic>
#include <cstdint>

#include "platform/os/event.h"

namespace qlx::os {

enum class FutexScope {
  kShared,   // keyed on the page: processes that map the same object at other addresses meet
  kPrivate,  // the threads of this process only (cheaper for the kernel)
};

// Wakes every thread sleeping on `word`.
void futex_wake_all(std::atomic<uint32_t>* word, FutexScope scope);

// Sleeps while *word == 0, at most until `deadline` (returns at once when it is not 0; may
// return early on a signal or a spurious wake-up). False once the deadline has passed.
bool futex_wait_clear(std::atomic<uint32_t>* word, const WaitDeadline& deadline, FutexScope scope);

}  // namespace qlx::os
