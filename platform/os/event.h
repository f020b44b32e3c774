#pragma once
// In-process event on an eventfd, with the platform's semantics:
// - manual-reset: set() releases every waiter and stays set until reset();
// - auto-reset: set() releases exactly one waiter (or the next one to come) and the event is
//   clear again; setting an event that is already set changes nothing.
// The descriptor is readable while the event is set, so an Event can take part in an epoll
// wait (see alertable_wait.h).
#include <time.h>

#include <atomic>
#include <cstdint>

namespace qlx::os {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// The end of a wait of timeout_ms on CLOCK_MONOTONIC, for loops that resume after a signal or a
// lost race without stretching the limit.
class WaitDeadline {
 public:
  explicit WaitDeadline(uint32_t timeout_ms);
  bool infinite() const { return infinite_; }
  // Milliseconds left, rounded up: -1 for no limit, 0 once passed (a poll/epoll timeout).
  int remaining_ms() const;
  // The absolute end on CLOCK_MONOTONIC (meaningless when infinite()).
  const timespec& end() const { return end_; }

 private:
  bool infinite_;
  timespec end_{};
};

class Event {
 public:
  Event(bool manual_reset, bool initially_set);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // False when the descriptor could not be created; every operation then fails.
  bool valid() const { return fd_ >= 0; }
  bool manual_reset() const { return manual_reset_; }

  bool set();
  bool reset();
  // True when the event was (or became) set within timeout_ms (kInfinite: no limit); an
  // auto-reset event is consumed by the successful wait. False on time-out or failure.
  bool wait(uint32_t timeout_ms);
  // Non-blocking: consumes an auto-reset event; reports a manual-reset event's state.
  bool try_acquire();

  int fd() const { return fd_; }

 private:
  int fd_;
  bool manual_reset_;
  // Orders what the setter wrote before set() with what a released waiter reads afterwards in
  // terms the memory model (and ThreadSanitizer) sees; the eventfd does the waking.
  std::atomic<uint32_t> sets_{0};
};

}  // namespace qlx::os
