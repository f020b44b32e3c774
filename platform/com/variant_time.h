#pragma once
// DATE <-> MS-DOS date and time, the Automation pair of the system's DOS conversions (see
// platform/os/time_convert.h for FILETIME, SYSTEMTIME and DATE). DOS values cover
// 1980-01-01 .. 2107-12-31 in steps of two seconds; no time-zone conversion is made.
#include <cstdint>

#include "platform/os/time_types.h"

// The DOS date and time of `date` (odd seconds are dropped); false (outputs untouched) for
// a date outside the DOS range.
bool VariantTimeToDosDateTime(DATE date, uint16_t* dos_date, uint16_t* dos_time);
// The DATE of a DOS date and time; false (output untouched) for invalid fields (month 0,
// 31 June, hour 24, ...).
bool DosDateTimeToVariantTime(uint16_t dos_date, uint16_t dos_time, DATE* date);
