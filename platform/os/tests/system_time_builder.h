/*
 * Builds a SYSTEMTIME from calendar fields without checking them, so tests can make invalid dates
 * too; wDayOfWeek stays 0.
 */
#pragma once
#include "platform/os/time_types.h"

namespace qlx::os::testing {

inline SYSTEMTIME make_time(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
                            uint16_t minute = 0, uint16_t second = 0, uint16_t ms = 0) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = ms;
  return t;
}

}  // namespace qlx::os::testing
