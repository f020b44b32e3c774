#include "platform/os/wake_event.h"

#include "platform/os/futex_word.h"

namespace qlx::os {

// A setter that finds no sleeper skips the wake-up; a waiter that counts itself a sleeper
// before its futex wait sees the word the setter wrote. Both orders hold because the change of
// the word and the count of sleepers are sequentially consistent: either the setter sees the
// sleeper and wakes it, or the sleeper's futex wait finds the word set and returns at once.
void WakeEvent::set() {
  if (word_.exchange(1, std::memory_order_seq_cst) != 0) return;
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  // All sleepers: one wins the compare-and-swap, the others sleep again.
  futex_wake_all(&word_, FutexScope::kPrivate);
}

void WakeEvent::reset() {
  word_.store(0, std::memory_order_release);
}

bool WakeEvent::try_acquire() {
  uint32_t expected = 1;
  return word_.load(std::memory_order_relaxed) != 0 &&
         word_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

bool WakeEvent::wait(uint32_t timeout_ms) {
  if (try_acquire()) return true;
  if (timeout_ms == 0) return false;
  const WaitDeadline deadline(timeout_ms);
  for (;;) {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const bool in_time = futex_wait_clear(&word_, deadline, FutexScope::kPrivate);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    if (try_acquire()) return true;
    if (!in_time) return false;
  }
}

}  // namespace qlx::os
