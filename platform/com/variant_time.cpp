/*
 * Chains the system time conversions through SYSTEMTIME and FILETIME, in opposite order for the
 * two directions, so that a null output pointer or the first failing step ends the call with
 * false.
 */
#include "platform/com/variant_time.h"

#include "platform/os/time_convert.h"

bool VariantTimeToDosDateTime(DATE date, uint16_t* dos_date, uint16_t* dos_time) {
  if (!dos_date || !dos_time) return false;
  SYSTEMTIME st{};
  FILETIME ft{};
  return VariantTimeToSystemTime(date, &st) && SystemTimeToFileTime(&st, &ft) &&
         FileTimeToDosDateTime(&ft, dos_date, dos_time);
}

bool DosDateTimeToVariantTime(uint16_t dos_date, uint16_t dos_time, DATE* date) {
  if (!date) return false;
  FILETIME ft{};
  SYSTEMTIME st{};
  return DosDateTimeToFileTime(dos_date, dos_time, &ft) && FileTimeToSystemTime(&ft, &st) &&
         SystemTimeToVariantTime(&st, date);
}
