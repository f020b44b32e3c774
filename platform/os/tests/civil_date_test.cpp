/*
 * Checks unix_days at compile time and civil_date over a table of year, month and day fields,
 * where a refused date comes back empty and an accepted one must hold the same fields.
 */
#include "platform/os/civil_date.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qlx::os {
namespace {

using std::chrono::year;

static_assert(unix_days(year{1970} / 1 / 1) == 0);
static_assert(unix_days(year{1969} / 12 / 31) == -1);
// 2000 is a leap year, so 29 February lies between the two dates; in a common year the difference
// would be 1.
static_assert(unix_days(year{2000} / 3 / 1) - unix_days(year{2000} / 2 / 28) == 2);

// The fields are wider than chrono's own, so a row can hold month 257, which cut to eight bits
// would be 1 and pass as January.
struct FieldCase {
  int64_t year;
  uint32_t month;
  uint32_t day;
  bool exists;
};

// Fields that would wrap when narrowed to std::chrono's month and day are refused, not wrapped.
constexpr FieldCase kCases[] = {{2024, 2, 29, true},  {2023, 2, 29, false},  {1900, 2, 29, false},
                                {2000, 2, 29, true},  {2024, 12, 31, true},  {2024, 0, 1, false},
                                {2024, 13, 1, false}, {2024, 257, 1, false}, {2024, 1, 257, false},
                                {2024, 1, 0, false},  {32767, 1, 1, true},   {32768, 1, 1, false},
                                {-32767, 1, 1, true}, {-32768, 1, 1, false}};

TEST(CivilDate, ExistsOnlyForRealDays) {
  for (const FieldCase& c : kCases) {
    const auto date = civil_date(c.year, c.month, c.day);
    EXPECT_EQ(date.has_value(), c.exists) << c.year << "-" << c.month << "-" << c.day;
    if (date) {
      EXPECT_EQ(static_cast<int>(date->year()), c.year);
      EXPECT_EQ(static_cast<unsigned>(date->month()), c.month);
      EXPECT_EQ(static_cast<unsigned>(date->day()), c.day);
    }
  }
}

}  // namespace
}  // namespace qlx::os
