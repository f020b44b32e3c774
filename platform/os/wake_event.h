#pragma once
// An auto-reset event for the threads of one process, on a private futex, for a worker that
// waits on nothing else. set() makes a system call only when a thread sleeps in wait(), and
// wait() only when the event is clear; setting a set event changes nothing, and each set
// releases exactly one wait. It has no descriptor: it cannot take part in a WaitSet.
#include <atomic>
#include <cstdint>

namespace qlx::os {

class WakeEvent {
 public:
  WakeEvent() = default;
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void set();
  void reset();
  // True when the event was (or became) set within timeout_ms (kInfinite: no limit), and
  // consumes it; false on time-out.
  bool wait(uint32_t timeout_ms);
  // Non-blocking: consumes the event when set.
  bool try_acquire();

 private:
  std::atomic<uint32_t> word_{0};      // 0 clear, 1 set
  std::atomic<uint32_t> sleepers_{0};  // threads inside (or about to enter) the futex wait
};

}  // namespace qlx::os
