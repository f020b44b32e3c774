#pragma once
// Conversions between FILETIME, SYSTEMTIME, local time, MS-DOS date/time and the OLE
// Automation DATE, under their platform names and with their documented behaviour:
// - a conversion that fails returns false and leaves its output untouched;
// - SYSTEMTIME fields are checked (year 1601..30827, month 1..12, day within the month,
//   hour < 24, minute < 60, second < 60, milliseconds < 1000; wDayOfWeek is ignored on input
//   and filled in on output);
// - a FILETIME above 0x7FFFFFFFFFFFFFFF is refused;
// - local time follows the C library's time-zone rules (TZ / localtime_r) for the instant
//   being converted, daylight saving time included;
// - MS-DOS date/time covers 1980-01-01 .. 2107-12-31 with a 2-second resolution (odd seconds
//   and the sub-second part are dropped); no time-zone conversion is made;
// - DATE counts days since 1899-12-30; the fraction is the time of day. For a negative DATE
//   the fraction counts forward from the integer day: -1.25 is 1899-12-29 06:00. DATE covers
//   the years 100..9999 and resolves to one second: SystemTimeToVariantTime ignores
//   wMilliseconds, VariantTimeToSystemTime rounds to the nearest second (wMilliseconds 0).
// The functions reading "now" use qlx::os::system_clock().
#include <cstdint>

#include "platform/os/clock.h"
#include "platform/os/time_types.h"

void GetSystemTimeAsFileTime(FILETIME* file_time);
void GetSystemTime(SYSTEMTIME* system_time);
void GetLocalTime(SYSTEMTIME* local_time);

bool FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* system_time);
bool SystemTimeToFileTime(const SYSTEMTIME* system_time, FILETIME* file_time);

bool FileTimeToLocalFileTime(const FILETIME* utc_time, FILETIME* local_time);
bool LocalFileTimeToFileTime(const FILETIME* local_time, FILETIME* utc_time);

bool FileTimeToDosDateTime(const FILETIME* file_time, uint16_t* dos_date, uint16_t* dos_time);
bool DosDateTimeToFileTime(uint16_t dos_date, uint16_t dos_time, FILETIME* file_time);

bool SystemTimeToVariantTime(const SYSTEMTIME* system_time, DATE* variant_time);
bool VariantTimeToSystemTime(DATE variant_time, SYSTEMTIME* system_time);

namespace qlx::os {

// Local time of `clock`'s current UTC time.
SYSTEMTIME local_time_now(const Clock& clock);
// UTC time of `clock`'s current UTC time.
SYSTEMTIME system_time_now(const Clock& clock);

}  // namespace qlx::os
