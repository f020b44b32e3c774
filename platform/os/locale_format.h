#pragma once
// The locale texts the product shows: separators and the date and time texts.
// The formats are one process-wide setting; change them at start-up, before other threads
// read them.
#include <string>

#include "platform/os/time_types.h"

namespace qlx::os {

struct LocaleFormats {
  std::string time_separator = ":";
  std::string decimal_separator = ".";
  std::string list_separator = ",";
};

LocaleFormats& locale_formats();

// "MM/DD/YY": two-digit month, day and year.
std::string format_date_text(const SYSTEMTIME& time);
// "hh:mm:ss AM": 12-hour clock with a two-digit hour (12 for midnight and noon), the time
// separator of locale_formats(), then " AM" or " PM".
std::string format_time_text(const SYSTEMTIME& time);
// format_date_text + " " + format_time_text.
std::string format_date_time_text(const SYSTEMTIME& time);

}  // namespace qlx::os
