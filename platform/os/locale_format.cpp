/*
 * Builds US-style date and time texts from a SYSTEMTIME; the time separator is read from the
 * shared formats on each call.
 */
#include "platform/os/locale_format.h"

#include <cstdio>

namespace qlx::os {

LocaleFormats& locale_formats() {
  static LocaleFormats formats;
  return formats;
}

namespace {
// The modulo keeps two digits, so the year 2024 gives "24".
std::string two_digits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100u);
  return text;
}
}  // namespace

std::string format_date_text(const SYSTEMTIME& time) {
  return two_digits(time.wMonth) + "/" + two_digits(time.wDay) + "/" + two_digits(time.wYear);
}

std::string format_time_text(const SYSTEMTIME& time) {
  const std::string& separator = locale_formats().time_separator;
  // Hours 0 and 12 both leave remainder 0 and show as 12; 13 shows as 01.
  const unsigned hour = time.wHour % 12u == 0 ? 12u : time.wHour % 12u;
  return two_digits(hour) + separator + two_digits(time.wMinute) + separator +
         two_digits(time.wSecond) + (time.wHour < 12 ? " AM" : " PM");
}

std::string format_date_time_text(const SYSTEMTIME& time) {
  return format_date_text(time) + " " + format_time_text(time);
}

}  // namespace qlx::os
