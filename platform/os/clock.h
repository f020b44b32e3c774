#pragma once
// Time sources: a 32-bit millisecond tick that wraps (about every 49.7 days) and the current
// UTC time as a FILETIME. Code that times out, retries or reconnects takes a Clock& so that a
// test can drive it with FakeClock.
#include <atomic>
#include <cstdint>

#include "platform/os/time_types.h"

namespace qlx::os {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic clock, truncated to 32 bits: compare ticks by unsigned
  // subtraction (now - start >= limit), never by "<".
  virtual uint32_t tick_ms() const;
  // Current UTC time, 100-ns intervals since 1601-01-01.
  virtual FILETIME now_utc() const;
};

// The process-wide real clock.
Clock& system_clock();

// A clock that only moves when told to; safe to read and move from several threads.
class FakeClock : public Clock {
 public:
  explicit FakeClock(uint32_t tick_ms = 0, uint64_t now_utc = 0) : tick_(tick_ms), now_(now_utc) {}
  uint32_t tick_ms() const override { return tick_.load(); }
  FILETIME now_utc() const override { return u64_to_filetime(now_.load()); }

  void set_tick_ms(uint32_t tick) { tick_.store(tick); }
  void set_now_utc(const FILETIME& now) { now_.store(filetime_to_u64(now)); }
  // Moves the tick (wrapping) and the UTC time forward together.
  void advance_ms(uint32_t ms) {
    tick_.fetch_add(ms);
    now_.fetch_add(static_cast<uint64_t>(ms) * 10000u);
  }

 private:
  std::atomic<uint32_t> tick_;
  std::atomic<uint64_t> now_;
};

}  // namespace qlx::os
