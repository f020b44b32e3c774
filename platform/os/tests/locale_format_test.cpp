/*
 * Checks how SYSTEMTIME values become date and time text, and which separators apply by default.
 * The separators live in one set reached through locale_formats(), which the formatters read at
 * the time of the call. A test that changes one must therefore put it back before the next test
 * runs.
 */
#include "platform/os/locale_format.h"

#include <gtest/gtest.h>

#include "platform/os/tests/system_time_builder.h"

namespace {

using qlx::os::format_date_text;
using qlx::os::format_date_time_text;
using qlx::os::format_time_text;
using qlx::os::locale_formats;

SYSTEMTIME at(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
              uint16_t second) {
  return qlx::os::testing::make_time(year, month, day, hour, minute, second);
}

TEST(LocaleFormats, DefaultsAreColonPointComma) {
  EXPECT_EQ(locale_formats().time_separator, ":");
  EXPECT_EQ(locale_formats().decimal_separator, ".");
  EXPECT_EQ(locale_formats().list_separator, ",");
}

// Hours 0 and 12 both print as 12 and differ in AM or PM, while 13 wraps round to 01.
TEST(LocaleFormats, TimeTextUsesTwelveHourClockWithTwoDigitHour) {
  const struct {
    uint16_t hour, minute, second;
    const char* expected;
  } cases[] = {
      {0, 5, 9, "12:05:09 AM"},  {1, 0, 0, "01:00:00 AM"},  {11, 59, 59, "11:59:59 AM"},
      {12, 0, 0, "12:00:00 PM"}, {13, 7, 8, "01:07:08 PM"}, {23, 59, 59, "11:59:59 PM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time_text(at(2024, 1, 1, c.hour, c.minute, c.second)), c.expected);
  }
}

TEST(LocaleFormats, DateTextIsMonthDayTwoDigitYear) {
  EXPECT_EQ(format_date_text(at(2024, 3, 7, 0, 0, 0)), "03/07/24");
  EXPECT_EQ(format_date_text(at(2000, 12, 31, 0, 0, 0)), "12/31/00");
  EXPECT_EQ(format_date_time_text(at(1999, 1, 2, 13, 7, 8)), "01/02/99 01:07:08 PM");
}

TEST(LocaleFormats, TimeSeparatorIsConfigurable) {
  // The text is kept in a local and the colon restored before the check, so the change stays
  // within these lines.
  locale_formats().time_separator = ".";
  const std::string text = format_time_text(at(2024, 1, 1, 13, 7, 8));
  locale_formats().time_separator = ":";
  EXPECT_EQ(text, "01.07.08 PM");
}

}  // namespace
