#include "platform/os/futex_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qlx::os {

void futex_wake_all(std::atomic<uint32_t>* word, FutexScope scope) {
  const int op = scope == FutexScope::kPrivate ? FUTEX_WAKE_PRIVATE : FUTEX_WAKE;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, INT_MAX, nullptr, nullptr, 0);
}

bool futex_wait_clear(std::atomic<uint32_t>* word, const WaitDeadline& deadline, FutexScope scope) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, so a retry after EINTR or a
  // spurious wake-up never extends the limit.
  const int op = scope == FutexScope::kPrivate ? FUTEX_WAIT_BITSET_PRIVATE : FUTEX_WAIT_BITSET;
  const timespec* end = deadline.infinite() ? nullptr : &deadline.end();
  const auto rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, 0u, end, nullptr,
                          FUTEX_BITSET_MATCH_ANY);
  return !(rc != 0 && errno == ETIMEDOUT);
}

}  // namespace qlx::os
