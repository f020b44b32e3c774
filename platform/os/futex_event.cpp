#include "platform/os/futex_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/os/event.h"

namespace qlx::os {

namespace {

// Shared (not process-private) futex calls: the kernel keys them on the page, so processes that
// map the same object at different addresses meet.
void futex_wake_all(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while *word == 0, at most until `deadline`. Returns false once the deadline passed.
bool futex_wait_clear(std::atomic<uint32_t>* word, const WaitDeadline& deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, so a retry after EINTR or a
  // spurious wake-up never extends the limit.
  const timespec* end = deadline.infinite() ? nullptr : &deadline.end();
  const auto rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET, 0u, end,
                          nullptr, FUTEX_BITSET_MATCH_ANY);
  return !(rc != 0 && errno == ETIMEDOUT);
}

}  // namespace

void FutexEvent::set() {
  // Waiters sleep only while the word is 0, so only the change 0 -> 1 needs a wake-up. All are
  // woken: for auto-reset exactly one wins the compare-and-swap, the others sleep again. Waking
  // one alone could strand the set in the word if that waiter gave up or died meanwhile.
  if (word_->exchange(1, std::memory_order_acq_rel) == 0) futex_wake_all(word_);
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
    if (timeout_ms == 0 || !futex_wait_clear(word_, deadline)) return try_acquire();
  }
}

}  // namespace qlx::os
