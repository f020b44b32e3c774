#pragma once
// A proleptic Gregorian date from separate year, month and day fields, as std::chrono's
// calendar holds it: the fields are checked before they are narrowed, so a month of 257 is no
// January.
#include <chrono>
#include <cstdint>
#include <optional>

namespace qlx::os {

// The date the fields name, or nothing when no such day exists or the year lies outside
// -32767..32767.
constexpr std::optional<std::chrono::year_month_day> civil_date(int64_t year, uint32_t month,
                                                                uint32_t day) {
  if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                         std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  return date;
}

// Days since 1970-01-01 of a date.
constexpr int64_t unix_days(std::chrono::year_month_day date) {
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

}  // namespace qlx::os
