/*
 * Reads the kernel clocks for the real time source: the tick from CLOCK_MONOTONIC, which setting
 * the system time does not move, and the UTC time from CLOCK_REALTIME.
 */
#include "platform/os/clock.h"

#include <ctime>

namespace qlx::os {

uint32_t Clock::tick_ms() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so 4294967296 ms reads as 0.
  return static_cast<uint32_t>(ms);
}

FILETIME Clock::now_utc() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t ticks = kFileTimeUnixEpoch +
                         static_cast<uint64_t>(now.tv_sec) * kFileTimeTicksPerSecond +
                         static_cast<uint64_t>(now.tv_nsec) / 100u;
  return u64_to_filetime(ticks);
}

Clock& system_clock() {
  static Clock clock;
  return clock;
}

}  // namespace qlx::os
