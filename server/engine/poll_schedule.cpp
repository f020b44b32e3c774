/*
 * Decides when a block is polled, using only the caller's tick and the timers passed in. PollDue
 * answers whether now has left the waiting interval from last to next_due; when it has, SetNextDue
 * lays down the next interval, or the stopped state that PollDue leaves only on a host access.
 */
#include "server/engine/poll_schedule.h"

namespace qlx::server {
namespace {

constexpr uint32_t kOverrunMinimumMs = 100;

}  // namespace

bool TickInClosedInterval(uint32_t now, uint32_t first, uint32_t last) {
  if (first <= last) return now >= first && now <= last;
  // Wrapped case: with first 0xFFFFFFF0 and last 0x10, tick 0x5 lies inside and tick 0x100
  // outside.
  return now >= first || now <= last;
}

bool TickInHalfOpenInterval(uint32_t now, uint32_t first, uint32_t end) {
  if (first <= end) return now >= first && now < end;
  return now >= first || now < end;
}

bool PollDue(PollTimers& timers, const PollSettings& settings, uint32_t now, bool accessed) {
  if (timers.last == 0 && timers.next_due == 0) {
    timers.last = now;
    timers.next_due = now + settings.phase;
    timers.window_start = timers.next_due;
    timers.window_end =
        timers.next_due + (settings.access == kNoTime ? settings.primary : settings.access);
  }
  if (settings.primary == kNoTime) return false;
  const bool stopped = timers.last == kNoTime && timers.next_due == kNoTime;
  if (stopped && accessed) {
    timers.next_due = now;
    // The interval [now - 1, now) does not contain now, so the test at the end reports the poll as
    // due at once.
    timers.last = now - 1;
  }
  if (settings.access != kNoTime && accessed &&
      !TickInClosedInterval(now, timers.window_start, timers.window_end)) {
    timers.last = now - 1;
    timers.next_due = now;
  }
  if (timers.last == kNoTime && timers.next_due == kNoTime) return false;
  // With last 1000 and next_due 2000, tick 1999 still waits and tick 2000 is due. Equal values, as
  // after a phase of 0, form an empty interval and are due immediately.
  return !TickInHalfOpenInterval(now, timers.last, timers.next_due);
}

NextPoll SetNextDue(PollTimers& timers, const PollSettings& settings, uint32_t now, bool accessed) {
  if (accessed) {
    timers.last = now;
    timers.next_due = now + settings.primary;
    if (settings.access == kNoTime) {
      timers.window_start = kNoTime;
      timers.window_end = kNoTime;
    } else {
      timers.window_start = now;
      timers.window_end = now + settings.access;
    }
    return NextPoll::kPrimary;
  }
  if (settings.access == kNoTime ||
      TickInClosedInterval(now, timers.window_start, timers.window_end)) {
    timers.last = now;
    timers.next_due = now + settings.primary;
    return NextPoll::kPrimary;
  }
  if (settings.secondary != kNoTime) {
    timers.last = now;
    timers.next_due = now + settings.secondary;
    return NextPoll::kSecondary;
  }
  // Both timers must be set, since PollDue recognises a stopped block by the pair.
  timers.last = kNoTime;
  timers.next_due = kNoTime;
  return NextPoll::kStopped;
}

bool CountsPollOverrun(const PollSettings& settings) {
  return settings.primary >= kOverrunMinimumMs && settings.secondary >= kOverrunMinimumMs;
}

}  // namespace qlx::server
