/*
 * Checks that one advance of FakeClock moves both its 32-bit millisecond tick and its UTC time,
 * and that the system time calls give a present-day date.
 */
#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include "platform/os/time_convert.h"

namespace {

using qlx::os::FakeClock;

TEST(FakeClock, TickWrapsAndElapsedTimeSurvivesTheWrap) {
  FakeClock clock(0xFFFFFFF0u);
  const uint32_t start = clock.tick_ms();
  clock.advance_ms(0x20);
  // 0xFFFFFFF0 + 0x20 keeps only its low 32 bits, 0x10, and the unsigned difference 0x10 -
  // 0xFFFFFFF0 wraps back to 0x20.
  EXPECT_EQ(clock.tick_ms(), 0x10u);
  EXPECT_EQ(clock.tick_ms() - start, 0x20u);
}

TEST(FakeClock, AdvanceMovesUtcTimeToo) {
  FakeClock clock(0, qlx::os::kFileTimeUnixEpoch);
  clock.advance_ms(1500);
  SYSTEMTIME now = qlx::os::system_time_now(clock);
  EXPECT_EQ(now.wYear, 1970);
  EXPECT_EQ(now.wSecond, 1);
  EXPECT_EQ(now.wMilliseconds, 500);
}

TEST(SystemClock, UtcTimeIsTheCalendarsNow) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  EXPECT_GE(now.wYear, 2024);
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  EXPECT_GT(qlx::os::filetime_to_u64(ft), qlx::os::kFileTimeUnixEpoch);
}

}  // namespace
