#pragma once
// Time records in the platform's terms: FILETIME (100-ns intervals since 1601-01-01 UTC),
// SYSTEMTIME (broken-down time) and the OLE Automation DATE (days since 1899-12-30).
#include <cstdint>

struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

using DATE = double;

namespace qlx::os {
// 100-ns intervals between 1601-01-01 and 1970-01-01, and per second / millisecond.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
inline constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;
inline constexpr uint64_t kFileTimeTicksPerMs = 10000ull;

inline uint64_t filetime_to_u64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME u64_to_filetime(uint64_t v) {
  return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}
}  // namespace qlx::os
