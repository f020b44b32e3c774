#pragma once
// An event whose whole state is one 32-bit word, which may lie in memory shared between
// processes (the futex calls are not process-private). The word is 0 when clear and non-zero
// when set; a word that another process may have scribbled on is read that way too.
// - manual-reset: set() releases every waiter; the word stays set until reset().
// - auto-reset: each set() releases exactly one waiter (the one whose compare-and-swap takes
//   the word back to 0); setting a set event changes nothing.
// Waits measure time on CLOCK_MONOTONIC and survive signals.
#include <atomic>
#include <cstdint>

namespace qlx::os {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the event word must be a plain lock-free 32-bit word");

class FutexEvent {
 public:
  // `word` must stay mapped while the FutexEvent is used; its value is the event's state.
  FutexEvent(std::atomic<uint32_t>* word, bool manual_reset)
      : word_(word), manual_reset_(manual_reset) {}

  bool manual_reset() const { return manual_reset_; }
  void set();
  void reset();
  // True when set within timeout_ms (kInfinite: no limit); consumes an auto-reset event.
  bool wait(uint32_t timeout_ms);
  // Non-blocking form of wait(0).
  bool try_acquire();

 private:
  std::atomic<uint32_t>* word_;
  bool manual_reset_;
};

}  // namespace qlx::os
