/*
 * Builds waitable events on a non-blocking eventfd whose non-zero counter means "set". Setting
 * adds to the counter, and a reset or an auto-reset acquire reads it back to zero. A timed wait
 * alternates between trying to acquire and polling the descriptor, with a fixed deadline that
 * keeps repeated rounds within the limit.
 */
#include "platform/os/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qlx::os {

WaitDeadline::WaitDeadline(uint32_t timeout_ms) : infinite_(timeout_ms == kInfinite) {
  if (infinite_) return;
  clock_gettime(CLOCK_MONOTONIC, &end_);
  end_.tv_sec += static_cast<time_t>(timeout_ms / 1000u);
  // The sum can pass one second: 1500 ms from 10.7 s gives 11 s and 1200000000 ns, carried to 12.2
  // s.
  end_.tv_nsec += static_cast<decltype(end_.tv_nsec)>(timeout_ms % 1000u) * 1000000;
  if (end_.tv_nsec >= 1000000000) {
    end_.tv_nsec -= 1000000000;
    ++end_.tv_sec;
  }
}

int WaitDeadline::remaining_ms() const {
  if (infinite_) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t left_ns =
      (static_cast<int64_t>(end_.tv_sec) - now.tv_sec) * 1000000000L + (end_.tv_nsec - now.tv_nsec);
  if (left_ns <= 0) return 0;
  // Rounded down, a last fraction of a millisecond would read as 0 and end the wait early; 1 ns
  // left gives 1.
  const int64_t left_ms = (left_ns + 999999) / 1000000;
  return left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
}

Event::Event(bool manual_reset, bool initially_set)
    : fd_(eventfd(initially_set ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)),
      manual_reset_(manual_reset) {}

Event::~Event() {
  if (fd_ >= 0) close(fd_);
}

bool Event::set() {
  if (fd_ < 0) return false;
  // Counted before the write, so the count is published by the time a waiter wakes.
  sets_.fetch_add(1, std::memory_order_release);
  const uint64_t one = 1;
  // The counter only ever grows by the sets between two resets; any non-zero value is "set".
  return write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

bool Event::reset() {
  if (fd_ < 0) return false;
  uint64_t value = 0;
  // Reading takes the counter back to 0; EAGAIN means it was already clear.
  return read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value) || errno == EAGAIN;
}

bool Event::try_acquire() {
  if (fd_ < 0) return false;
  bool acquired = false;
  if (manual_reset_) {
    pollfd item{fd_, POLLIN, 0};
    acquired = poll(&item, 1, 0) == 1 && (item.revents & POLLIN) != 0;
  } else {
    // Exactly one reader gets the non-zero counter (and clears it); the others see EAGAIN.
    uint64_t value = 0;
    acquired = read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  }
  // Pairs with the release increment in set(); the value itself is not needed.
  if (acquired) sets_.load(std::memory_order_acquire);
  return acquired;
}

bool Event::wait(uint32_t timeout_ms) {
  if (fd_ < 0) return false;
  const WaitDeadline deadline(timeout_ms);
  for (;;) {
    // Trying comes before the time check, so a zero timeout still takes an event that is set, and
    // a set during the last poll is not missed.
    if (try_acquire()) return true;
    const int remaining = deadline.remaining_ms();
    if (remaining == 0) return false;
    pollfd item{fd_, POLLIN, 0};
    // Readiness is only a hint, since another waiter may empty the counter first; the loop then
    // tries again with the time left.
    if (poll(&item, 1, remaining) < 0 && errno != EINTR) return false;
  }
}

}  // namespace qlx::os
