#include "platform/os/wake_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/os/event.h"

namespace qlx::os {

// A setter that finds no sleeper skips the wake-up; a waiter that counts itself a sleeper
// before its futex wait sees the word the setter wrote. Both orders hold because the change of
// the word and the count of sleepers are sequentially consistent: either the setter sees the
// sleeper and wakes it, or the sleeper's futex wait finds the word set and returns at once.
void WakeEvent::set() {
  if (word_.exchange(1, std::memory_order_seq_cst) != 0) return;
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  // All sleepers: one wins the compare-and-swap, the others sleep again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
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
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time: a retry after a signal or a lost
  // race never extends the limit.
  const timespec* end = deadline.infinite() ? nullptr : &deadline.end();
  for (;;) {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const auto rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_),
                            FUTEX_WAIT_BITSET_PRIVATE, 0u, end, nullptr, FUTEX_BITSET_MATCH_ANY);
    const bool timed_out = rc != 0 && errno == ETIMEDOUT;
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    if (try_acquire()) return true;
    if (timed_out) return false;
  }
}

}  // namespace qlx::os
