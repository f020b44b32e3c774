#include "platform/os/futex_event.h"

#include "platform/os/futex_word.h"

namespace qlx::os {

void FutexEvent::set() {
  // Waiters sleep only while the word is 0, so only the change 0 -> 1 needs a wake-up. All are
  // woken: for auto-reset exactly one wins the compare-and-swap, the others sleep again. Waking
  // one alone could strand the set in the word if that waiter gave up or died meanwhile.
  if (word_->exchange(1, std::memory_order_acq_rel) == 0)
    futex_wake_all(word_, FutexScope::kShared);
}

void FutexEvent::reset() {
  word_->store(0, std::memory_order_release);
}

bool FutexEvent::try_acquire() {
  uint32_t value = word_->load(std::memory_order_acquire);
  if (manual_reset_) return value != 0;
  while (value != 0) {
    if (word_->compare_exchange_weak(value, 0, std::memory_order_acq_rel)) return true;
  }
  return false;
}

bool FutexEvent::wait(uint32_t timeout_ms) {
  const WaitDeadline deadline(timeout_ms);
  for (;;) {
    if (try_acquire()) return true;
    if (timeout_ms == 0 || !futex_wait_clear(word_, deadline, FutexScope::kShared))
      return try_acquire();
  }
}

}  // namespace qlx::os
