#pragma once
// DATE as text in the C locale's US form "M/D/YYYY h:mm:ss AM": the date alone when the time
// is midnight, the time alone when the date is 12/30/1899 (day 0).
#include <string>
#include <string_view>

#include "platform/os/time_types.h"

namespace qlx::com {

enum class DateTextStatus { ok, overflow, not_a_date };

// overflow for a DATE outside the years 100..9999 (or NaN).
DateTextStatus date_to_text(DATE value, std::string* text);

// Reads "M/D/Y", "h:mm[:ss] [AM|PM]" or both separated by blanks (date first). The date
// separator is "/" or "-"; a one- or two-digit year means 2000..2029 for 0..29 and
// 1930..1999 for 30..99; without AM/PM the hour is 0..23. Surrounding blanks are allowed.
DateTextStatus text_to_date(std::u16string_view text, DATE* value);

// True when `value` is a DATE within the years 100..9999.
bool is_valid_date(DATE value);

}  // namespace qlx::com
