/*
 * Converts between time formats, with FILETIME ticks and day numbers relative to 1970-01-01 as the
 * common ground. Calendar fields are validated, turned into a day number plus a second of the day,
 * then shifted to the target epoch; the reverse path ends in make_system_time. Local-time
 * conversions look up the zone offset for an instant and shift the tick count by it. The DOS
 * conversions go through SYSTEMTIME and reuse its checks, and the functions for the current time
 * take their instant from a Clock.
 */
#include "platform/os/time_convert.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>

#include "platform/os/civil_date.h"

namespace {

using qlx::os::filetime_to_u64;
using qlx::os::kFileTimeTicksPerMs;
using qlx::os::kFileTimeTicksPerSecond;
using qlx::os::kFileTimeUnixEpoch;
using qlx::os::u64_to_filetime;

constexpr int64_t kSecondsPerDay = 86400;
// Ticks up to this limit can be cast to int64_t without turning negative, which the signed
// arithmetic below relies on.
constexpr uint64_t kMaxFileTime = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// unix_days is negative for dates before 1970, so the negation gives a positive distance that is
// added or subtracted to change epoch.
constexpr int64_t kDays1601To1970 = -qlx::os::unix_days(std::chrono::year{1601} / 1 / 1);
constexpr int64_t kDays1899To1970 = -qlx::os::unix_days(std::chrono::year{1899} / 12 / 30);
static_assert(kDays1601To1970 == 134774);

// The fields are unsigned, so the time of day needs only upper bounds. The year limits are passed
// in because FILETIME and DATE cover different ranges.
bool valid_system_time(const SYSTEMTIME& st, int64_t min_year, int64_t max_year) {
  return st.wYear >= min_year && st.wYear <= max_year &&
         qlx::os::civil_date(st.wYear, st.wMonth, st.wDay).has_value() && st.wHour < 24 &&
         st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// Day number relative to 1970-01-01 and second of the day -> SYSTEMTIME.
SYSTEMTIME make_system_time(int64_t unix_days, int64_t second_of_day, int64_t milliseconds) {
  // Nothing is checked here: callers must pass a day whose year fits in 16 bits and a second
  // within 0..86399. Second 45296, for example, splits into 12:34:56.
  const std::chrono::sys_days days{std::chrono::days{unix_days}};
  const std::chrono::year_month_day date{days};
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(static_cast<int>(date.year()));
  st.wMonth = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
  st.wDay = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
  st.wDayOfWeek = static_cast<uint16_t>(std::chrono::weekday{days}.c_encoding());
  st.wHour = static_cast<uint16_t>(second_of_day / 3600);
  st.wMinute = static_cast<uint16_t>(second_of_day / 60 % 60);
  st.wSecond = static_cast<uint16_t>(second_of_day % 60);
  st.wMilliseconds = static_cast<uint16_t>(milliseconds);
  return st;
}

// The day of a SYSTEMTIME that valid_system_time accepted.
int64_t unix_days_of(const SYSTEMTIME& st) {
  return qlx::os::unix_days(std::chrono::year{st.wYear} / st.wMonth / st.wDay);
}

int64_t second_of_day(const SYSTEMTIME& st) {
  return int64_t{st.wHour} * 3600 + int64_t{st.wMinute} * 60 + st.wSecond;
}

// Offset of local time from UTC, in seconds, at the UTC instant `unix_seconds`.
bool local_offset_at(int64_t unix_seconds, int64_t* offset) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  // localtime_r reads the time-zone rule once per process (and again only when TZ changes,
  // which a caller announces with tzset); calling tzset here on every conversion would
  // rebuild the rule under other threads' feet.
  if (localtime_r(&t, &local) == nullptr) return false;
  *offset = local.tm_gmtoff;
  return true;
}

// Rounds toward negative infinity, where plain division rounds toward zero. One tick before 1970
// must fall in second -1, not 0: -1 / 10000000 is 0 with a remainder, the signs differ, and the
// result becomes -1.
int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Shifts a FILETIME by a number of seconds; false when the result leaves 0..kMaxFileTime.
bool shift_file_time(uint64_t ticks, int64_t seconds, FILETIME* out) {
  const int64_t delta = seconds * static_cast<int64_t>(kFileTimeTicksPerSecond);
  const int64_t start = static_cast<int64_t>(ticks);  // ticks <= kMaxFileTime
  // Tested before adding, because signed overflow is undefined. A negative shift cannot overflow
  // with zone-sized offsets, as start is never negative; it can only drop below zero, which is
  // caught after the addition.
  if (delta > 0 && start > std::numeric_limits<int64_t>::max() - delta) return false;
  const int64_t result = start + delta;
  if (result < 0) return false;
  *out = u64_to_filetime(static_cast<uint64_t>(result));
  return true;
}

int64_t unix_seconds_of(uint64_t ticks) {
  return floor_div(static_cast<int64_t>(ticks) - static_cast<int64_t>(kFileTimeUnixEpoch),
                   static_cast<int64_t>(kFileTimeTicksPerSecond));
}

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* file_time) {
  *file_time = qlx::os::system_clock().now_utc();
}

void GetSystemTime(SYSTEMTIME* system_time) {
  *system_time = qlx::os::system_time_now(qlx::os::system_clock());
}

void GetLocalTime(SYSTEMTIME* local_time) {
  *local_time = qlx::os::local_time_now(qlx::os::system_clock());
}

bool FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* system_time) {
  const uint64_t ticks = filetime_to_u64(*file_time);
  if (ticks > kMaxFileTime) return false;
  // Tick 116444736000000000 gives 11644473600 seconds, or 134774 whole days; subtracting
  // kDays1601To1970 leaves day 0, 1970-01-01. Anything finer than a millisecond is dropped.
  const int64_t seconds = static_cast<int64_t>(ticks / kFileTimeTicksPerSecond);
  const int64_t milliseconds =
      static_cast<int64_t>(ticks % kFileTimeTicksPerSecond / kFileTimeTicksPerMs);
  *system_time = make_system_time(seconds / kSecondsPerDay - kDays1601To1970,
                                  seconds % kSecondsPerDay, milliseconds);
  return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME* system_time, FILETIME* file_time) {
  // The upper year also keeps the tick count below kMaxFileTime, so the arithmetic that follows
  // cannot overflow.
  if (!valid_system_time(*system_time, 1601, 30827)) return false;
  const int64_t days = unix_days_of(*system_time) + kDays1601To1970;
  const int64_t seconds = days * kSecondsPerDay + second_of_day(*system_time);
  *file_time = u64_to_filetime(static_cast<uint64_t>(seconds) * kFileTimeTicksPerSecond +
                               uint64_t{system_time->wMilliseconds} * kFileTimeTicksPerMs);
  return true;
}

bool FileTimeToLocalFileTime(const FILETIME* utc_time, FILETIME* local_time) {
  const uint64_t ticks = filetime_to_u64(*utc_time);
  if (ticks > kMaxFileTime) return false;
  int64_t offset = 0;
  if (!local_offset_at(unix_seconds_of(ticks), &offset)) return false;
  FILETIME result{};
  if (!shift_file_time(ticks, offset, &result)) return false;
  *local_time = result;
  return true;
}

bool LocalFileTimeToFileTime(const FILETIME* local_time, FILETIME* utc_time) {
  const uint64_t ticks = filetime_to_u64(*local_time);
  if (ticks > kMaxFileTime) return false;
  // The offset that holds at the UTC instant being sought: start from the offset at the local
  // reading taken as UTC, then correct once (enough across a single offset change).
  const int64_t local_seconds = unix_seconds_of(ticks);
  int64_t offset = 0;
  if (!local_offset_at(local_seconds, &offset)) return false;
  int64_t corrected = 0;
  // Suppose clocks move from UTC-5 to UTC-4 at 07:00 UTC and the local reading is 03:30. The first
  // lookup, at 03:30 UTC, gives -5 h; the second, at 08:30 UTC, gives -4 h, so the result is 07:30
  // UTC.
  if (!local_offset_at(local_seconds - offset, &corrected)) return false;
  FILETIME result{};
  if (!shift_file_time(ticks, -corrected, &result)) return false;
  *utc_time = result;
  return true;
}

bool FileTimeToDosDateTime(const FILETIME* file_time, uint16_t* dos_date, uint16_t* dos_time) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(file_time, &st)) return false;
  // The year offset has seven bits, hence 1980 + 127 = 2107 as the last year. 2024-03-15 packs as
  // 44 << 9 | 3 << 5 | 15 = 22639. Halving the seconds makes them fit in five bits.
  if (st.wYear < 1980 || st.wYear > 2107) return false;
  *dos_date = static_cast<uint16_t>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
  *dos_time = static_cast<uint16_t>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
  return true;
}

bool DosDateTimeToFileTime(uint16_t dos_date, uint16_t dos_time, FILETIME* file_time) {
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(1980 + (dos_date >> 9));
  st.wMonth = static_cast<uint16_t>((dos_date >> 5) & 0x0F);
  st.wDay = static_cast<uint16_t>(dos_date & 0x1F);
  st.wHour = static_cast<uint16_t>(dos_time >> 11);
  st.wMinute = static_cast<uint16_t>((dos_time >> 5) & 0x3F);
  st.wSecond = static_cast<uint16_t>((dos_time & 0x1F) * 2);
  // The bit fields can hold impossible values, such as month 0 or second 62; the validation in
  // this call rejects them.
  return SystemTimeToFileTime(&st, file_time);
}

bool SystemTimeToVariantTime(const SYSTEMTIME* system_time, DATE* variant_time) {
  if (!valid_system_time(*system_time, 100, 9999)) return false;
  const int64_t days = unix_days_of(*system_time) + kDays1899To1970;
  // 18:00 gives 64800 / 86400 = 0.75, so 1899-12-28 18:00, day -2, becomes -2.75.
  const double fraction =
      static_cast<double>(second_of_day(*system_time)) / static_cast<double>(kSecondsPerDay);
  // Before the epoch day the fraction still counts forward from the integer day.
  *variant_time =
      days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return true;
}

bool VariantTimeToSystemTime(DATE variant_time, SYSTEMTIME* system_time) {
  constexpr int64_t kFirstDay = -657434;  // 0100-01-01
  constexpr int64_t kLastDay = 2958465;   // 9999-12-31
  // Checked before the cast to an integer, which is undefined for values out of range. The lower
  // bound reaches almost a day below kFirstDay because -657434.75 still means 18:00 on that first
  // day. Negating the whole test makes NaN fail too.
  if (!(variant_time > static_cast<double>(kFirstDay - 1) &&
        variant_time < static_cast<double>(kLastDay + 1))) {
    return false;  // out of range, or NaN
  }
  // Truncation keeps the day right on both sides of zero: -2.75 gives day -2 and 0.75 of a day,
  // 64800 seconds.
  const double whole = std::trunc(variant_time);
  int64_t day = static_cast<int64_t>(whole);
  int64_t seconds =
      std::llround(std::fabs(variant_time - whole) * static_cast<double>(kSecondsPerDay));
  // Rounding can reach a full day: 1.999999 gives 86400 seconds, which becomes day 2 at 00:00:00.
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    ++day;
  }
  // That carry can also step past the last day, so the range is tested again.
  if (day < kFirstDay || day > kLastDay) return false;
  *system_time = make_system_time(day - kDays1899To1970, seconds, 0);
  return true;
}

namespace qlx::os {

SYSTEMTIME system_time_now(const Clock& clock) {
  const FILETIME now = clock.now_utc();
  SYSTEMTIME st{};
  // On failure st keeps its zeros, which is what the caller receives.
  FileTimeToSystemTime(&now, &st);
  return st;
}

SYSTEMTIME local_time_now(const Clock& clock) {
  const FILETIME now = clock.now_utc();
  // Starting from UTC means a failed local conversion yields the UTC time.
  FILETIME local = now;
  FileTimeToLocalFileTime(&now, &local);
  SYSTEMTIME st{};
  FileTimeToSystemTime(&local, &st);
  return st;
}

}  // namespace qlx::os
