/*
 * Checks the conversion between DATE and the packed DOS date and time in both directions, around
 * one fixed moment, and that refused input leaves the outputs alone.
 */
#include <gtest/gtest.h>

#include "platform/com/variant_time.h"

namespace {

// 2003-01-02 16:05:06 as DATE, and as DOS date and time (16:05:06 keeps its even second).
constexpr double kDate = 37623.0 + (16 * 3600 + 5 * 60 + 6) / 86400.0;
constexpr uint16_t kDosDate = ((2003 - 1980) << 9) | (1 << 5) | 2;
constexpr uint16_t kDosTime = (16 << 11) | (5 << 5) | (6 / 2);

TEST(VariantTime, ConvertsToAndFromDosForm) {
  uint16_t dos_date = 0, dos_time = 0;
  ASSERT_TRUE(VariantTimeToDosDateTime(kDate, &dos_date, &dos_time));
  EXPECT_EQ(dos_date, kDosDate);
  EXPECT_EQ(dos_time, kDosTime);
  DATE date = 0;
  ASSERT_TRUE(DosDateTimeToVariantTime(dos_date, dos_time, &date));
  // A tenth of a second absorbs floating-point rounding but would still expose a lost two-second
  // step.
  EXPECT_NEAR(date, kDate, 0.1 / 86400);
}

TEST(VariantTime, DropsOddSeconds) {
  uint16_t dos_date = 0, dos_time = 0;
  // 16:05:07 packs its seconds as 7 / 2 = 3, the same field as 16:05:06.
  ASSERT_TRUE(VariantTimeToDosDateTime(kDate + 1.0 / 86400, &dos_date, &dos_time));
  EXPECT_EQ(dos_time, kDosTime);
}

TEST(VariantTime, RefusesWhatTheDosFormCannotHold) {
  // The sentinels 7 and, below, -5 show that a failed call writes nothing.
  uint16_t dos_date = 7, dos_time = 7;
  EXPECT_FALSE(VariantTimeToDosDateTime(29000.0, &dos_date, &dos_time));  // 1979
  EXPECT_FALSE(VariantTimeToDosDateTime(1e9, &dos_date, &dos_time));
  EXPECT_EQ(dos_date, 7);
  EXPECT_EQ(dos_time, 7);
  DATE date = -5;
  EXPECT_FALSE(DosDateTimeToVariantTime(kDosDate & ~0x01E0, kDosTime, &date));  // month 0
  // June 31 fits the bit fields but not the calendar.
  EXPECT_FALSE(DosDateTimeToVariantTime(((2003 - 1980) << 9) | (6 << 5) | 31, 0, &date));
  EXPECT_FALSE(DosDateTimeToVariantTime(kDosDate, 24 << 11, &date));
  EXPECT_EQ(date, -5);
}

}  // namespace
