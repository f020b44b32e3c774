/*
 * Checks the conversions between FILETIME, SYSTEMTIME, local time, DOS date words and the
 * floating-point DATE. A FILETIME counts 100-nanosecond ticks from 1601-01-01, and most tests go
 * through it or through text(), which turns a SYSTEMTIME into one comparable string. Tables hold
 * known pairs that are often converted both ways. The refusal tests fill the output beforehand and
 * expect it unchanged after a failure.
 */
#include "platform/os/time_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/os/tests/system_time_builder.h"

namespace {

using qlx::os::filetime_to_u64;
using qlx::os::u64_to_filetime;

using qlx::os::testing::make_time;

// Includes the weekday, so comparing two texts covers all eight fields.
std::string text(const SYSTEMTIME& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow%u", t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return buffer;
}

// No conversion yields this value: day 7 of month 7 in year 7 is before every supported range.
constexpr SYSTEMTIME kSentinel{7, 7, 7, 7, 7, 7, 7, 7};

struct FileTimeCase {
  uint64_t ticks;
  const char* expected;
};

TEST(FileTimeToSystemTime, ConvertsAcrossTheWholeRange) {
  // For 1970 the ticks make 11644473600 seconds, or 134774 days. Day 0 is a Monday, and 134774
  // leaves 3 when divided by 7, which gives Thursday, dow4. The last entry is the largest value
  // accepted.
  const FileTimeCase cases[] = {
      {0, "1601-01-01 00:00:00.000 dow1"},
      {116444736000000000ull, "1970-01-01 00:00:00.000 dow4"},
      {125963012967890000ull, "2000-02-29 12:34:56.789 dow2"},
      {125963012967899999ull, "2000-02-29 12:34:56.789 dow2"},  // below a millisecond dropped
      {125911583999990000ull, "1999-12-31 23:59:59.999 dow5"},
      {126227376000000000ull, "2000-12-31 12:00:00.000 dow0"},  // day 366
      {157519296000000000ull, "2100-02-28 00:00:00.000 dow0"},  // no leap day in 2100
      {157520160000000000ull, "2100-03-01 00:00:00.000 dow1"},
      {133536600000000000ull, "2024-02-29 06:00:00.000 dow4"},
      {0x7FFFFFFFFFFFFFFFull, "30828-09-14 02:48:05.477 dow4"},
  };
  for (const auto& c : cases) {
    SYSTEMTIME out{};
    const FILETIME in = u64_to_filetime(c.ticks);
    ASSERT_TRUE(FileTimeToSystemTime(&in, &out)) << c.ticks;
    EXPECT_EQ(text(out), c.expected) << c.ticks;
  }
}

TEST(FileTimeToSystemTime, RefusesTheUpperHalfAndLeavesOutputAlone) {
  // One tick above the last value accepted in the table before.
  const FILETIME in = u64_to_filetime(0x8000000000000000ull);
  SYSTEMTIME out = kSentinel;
  EXPECT_FALSE(FileTimeToSystemTime(&in, &out));
  EXPECT_EQ(text(out), text(kSentinel));
}

TEST(SystemTimeToFileTime, RoundTripsValidTimes) {
  const SYSTEMTIME cases[] = {
      make_time(1601, 1, 1), make_time(1970, 1, 1), make_time(2000, 2, 29, 12, 34, 56, 789),
      make_time(2107, 12, 31, 23, 59, 59, 999), make_time(30827, 12, 31, 23, 59, 59, 999)};
  for (const auto& in : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&in, &ft)) << text(in);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // The inputs carry weekday 0 while the conversion fills in the real one, so it is cleared
    // before comparing.
    back.wDayOfWeek = 0;
    EXPECT_EQ(text(back), text(in));
  }
  FILETIME ft{};
  const SYSTEMTIME epoch = make_time(1970, 1, 1);
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  EXPECT_EQ(filetime_to_u64(ft), 116444736000000000ull);
}

TEST(SystemTimeToFileTime, RefusesFieldsOutOfRange) {
  // Each entry breaks one rule. The year 1900 divides by 100 but not by 400, so it has no 29
  // February. The year 30828 is refused here although FileTimeToSystemTime can return dates in it,
  // because the tick range ends in September of that year.
  const SYSTEMTIME cases[] = {
      make_time(1600, 12, 31),         make_time(30828, 1, 1),
      make_time(2001, 0, 1),           make_time(2001, 13, 1),
      make_time(2001, 1, 0),           make_time(2001, 2, 29),
      make_time(1900, 2, 29),          make_time(2001, 4, 31),
      make_time(2001, 1, 1, 24),       make_time(2001, 1, 1, 0, 60),
      make_time(2001, 1, 1, 0, 0, 60), make_time(2001, 1, 1, 0, 0, 0, 1000),
  };
  for (const auto& in : cases) {
    FILETIME out{1, 2};
    EXPECT_FALSE(SystemTimeToFileTime(&in, &out)) << text(in);
    EXPECT_EQ(out.dwLowDateTime, 1u);
    EXPECT_EQ(out.dwHighDateTime, 2u);
  }
}

// Fixes the process's time zone for each test and puts the former one back afterwards. TZ is
// shared by the whole process, so a change left behind would reach later tests.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // An unset TZ is not the same as an empty one, so its presence is kept apart from its text.
    had_tz_ = old != nullptr;
    // Copied into a string, because the setenv below may invalidate the pointer from getenv.
    if (had_tz_) old_tz_ = old;
    // A POSIX rule, so no time-zone database is needed: UTC-5, daylight time UTC-4 from the
    // second Sunday of March to the first Sunday of November.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    // Makes the C library read the new TZ value.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
      tzset();
    } else {
      unsetenv("TZ");
      tzset();
    }
  }
  // Uses EXPECT because ASSERT cannot return from a function that has a result.
  static FILETIME utc(const SYSTEMTIME& t) {
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&t, &ft));
    return ft;
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalTime, FollowsTheRuleInForceAtThatInstant) {
  // The offset follows the date being converted and not today's: noon UTC is 07:00 in January,
  // five hours back, but 08:00 in July, four hours back.
  struct Case {
    SYSTEMTIME utc;
    SYSTEMTIME local;
  } cases[] = {
      {make_time(2021, 1, 15, 12, 0, 0, 250),
       make_time(2021, 1, 15, 7, 0, 0, 250)},                                       // standard time
      {make_time(2021, 7, 15, 12, 0, 0, 0), make_time(2021, 7, 15, 8, 0, 0, 0)},    // daylight time
      {make_time(2021, 1, 1, 2, 30, 0, 0), make_time(2020, 12, 31, 21, 30, 0, 0)},  // across a year
  };
  for (const auto& c : cases) {
    const FILETIME in = utc(c.utc);
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&in, &local));
    // A local FILETIME holds the wall-clock reading encoded as if it were UTC, so utc() can build
    // the expected value as well.
    EXPECT_EQ(filetime_to_u64(local), filetime_to_u64(utc(c.local))) << text(c.utc);
    FILETIME back{};
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(filetime_to_u64(back), filetime_to_u64(in)) << text(c.utc);
  }
}

TEST_F(LocalTime, RefusesResultsBeforeTheFirstFileTime) {
  const FILETIME local = u64_to_filetime(0);  // local midnight 1601-01-01 is UTC 05:00: fine
  FILETIME back{9, 9};
  EXPECT_TRUE(LocalFileTimeToFileTime(&local, &back));
  // Five hours before tick 0 would be negative, which a FILETIME cannot hold.
  const FILETIME first = u64_to_filetime(0);  // UTC midnight is local 1600-12-31: refused
  FILETIME out{9, 9};
  EXPECT_FALSE(FileTimeToLocalFileTime(&first, &out));
  EXPECT_EQ(out.dwLowDateTime, 9u);
}

// The date word holds the year minus 1980 from bit 9, the month from bit 5 and the day. The time
// word holds the hour from bit 11, the minute from bit 5 and half the seconds. So 1980-01-01 is (0
// << 9) | (1 << 5) | 1 = 0x0021.
struct DosCase {
  SYSTEMTIME time;
  uint16_t date_word;
  uint16_t time_word;
};

TEST(DosDateTime, EncodesWithTwoSecondResolution) {
  const DosCase cases[] = {
      {make_time(1980, 1, 1), 0x0021, 0x0000},
      {make_time(2107, 12, 31, 23, 59, 58), 0xFF9F, 0xBF7D},
      {make_time(2107, 12, 31, 23, 59, 59, 999), 0xFF9F, 0xBF7D},  // odd second and ms dropped
      {make_time(2024, 3, 7, 13, 7, 9), static_cast<uint16_t>((44 << 9) | (3 << 5) | 7),
       static_cast<uint16_t>((13 << 11) | (7 << 5) | 4)},
  };
  for (const auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
    uint16_t date_word = 0;
    uint16_t time_word = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&ft, &date_word, &time_word)) << text(c.time);
    EXPECT_EQ(date_word, c.date_word) << text(c.time);
    EXPECT_EQ(time_word, c.time_word) << text(c.time);

    FILETIME back{};
    ASSERT_TRUE(DosDateTimeToFileTime(date_word, time_word, &back));
    SYSTEMTIME decoded{};
    ASSERT_TRUE(FileTimeToSystemTime(&back, &decoded));
    // Halving the seconds loses the lowest bit, so 59 comes back as 58 and 9 as 8.
    EXPECT_EQ(decoded.wSecond, c.time.wSecond & ~1);
    EXPECT_EQ(decoded.wMilliseconds, 0);
    EXPECT_EQ(decoded.wMinute, c.time.wMinute);
  }
}

TEST(DosDateTime, RefusesYearsOutsideItsRange) {
  // Seven bits hold the year, so the range is 1980 to 1980 + 127 = 2107. These are the nearest
  // times on either side.
  for (const SYSTEMTIME& t : {make_time(1979, 12, 31, 23, 59, 59), make_time(2108, 1, 1)}) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&t, &ft));
    uint16_t date_word = 0x1234;
    uint16_t time_word = 0x5678;
    EXPECT_FALSE(FileTimeToDosDateTime(&ft, &date_word, &time_word)) << text(t);
    EXPECT_EQ(date_word, 0x1234);
    EXPECT_EQ(time_word, 0x5678);
  }
}

TEST(DosDateTime, RefusesInvalidFields) {
  // One field is wrong in each pair. 0x0021 is the valid date 1980-01-01, so the last three fail
  // on the time word alone, and 30 there means 60 seconds.
  const struct {
    uint16_t date_word;
    uint16_t time_word;
  } cases[] = {
      {0x0001, 0},                                // month 0
      {0x0020, 0},                                // day 0
      {static_cast<uint16_t>((13 << 5) | 1), 0},  // month 13
      {static_cast<uint16_t>((2 << 5) | 30), 0},  // 30 February
      {0x0021, static_cast<uint16_t>(24 << 11)},  // hour 24
      {0x0021, static_cast<uint16_t>(60 << 5)},   // minute 60
      {0x0021, 30},                               // second 60
  };
  for (const auto& c : cases) {
    FILETIME out{3, 4};
    EXPECT_FALSE(DosDateTimeToFileTime(c.date_word, c.time_word, &out))
        << c.date_word << " " << c.time_word;
    EXPECT_EQ(out.dwLowDateTime, 3u);
  }
}

// A DATE counts days from 1899-12-30, with the time of day as the fraction.
struct DateCase {
  DATE date;
  SYSTEMTIME time;
};

TEST(VariantTime, ConvertsBothWaysIncludingNegativeDates) {
  // Since the fraction always counts forward, -1.75 is 18:00 on 29 December, later than -1.0 at
  // midnight. Negative dates therefore do not sort in time order.
  const DateCase cases[] = {
      {0.0, make_time(1899, 12, 30)},
      {2.0, make_time(1900, 1, 1)},
      {2.5, make_time(1900, 1, 1, 12)},
      {3.25, make_time(1900, 1, 2, 6)},
      {-1.0, make_time(1899, 12, 29)},
      {-1.25, make_time(1899, 12, 29, 6)},  // the fraction counts forward from the integer day
      {-1.75, make_time(1899, 12, 29, 18)},
      {-2.5, make_time(1899, 12, 28, 12)},
      {36526.0, make_time(2000, 1, 1)},
      {-657434.0, make_time(100, 1, 1)},
      {2958465.0, make_time(9999, 12, 31)},
      {2958465.0 + 86399.0 / 86400.0, make_time(9999, 12, 31, 23, 59, 59)},
      {-657434.0 - 86399.0 / 86400.0, make_time(100, 1, 1, 23, 59, 59)},
  };
  for (const auto& c : cases) {
    DATE date = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &date)) << text(c.time);
    // Allows for rounding, as fractions such as 86399/86400 have no exact binary form.
    EXPECT_DOUBLE_EQ(date, c.date) << text(c.time);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back)) << c.date;
    back.wDayOfWeek = 0;
    EXPECT_EQ(text(back), text(c.time)) << c.date;
  }
}

// The whole part is 0 and the fraction still counts forward, so -0.5 means noon on 1899-12-30, not
// noon of the day before.
TEST(VariantTime, SmallNegativeFractionIsTimeOfTheEpochDay) {
  SYSTEMTIME out{};
  ASSERT_TRUE(VariantTimeToSystemTime(-0.5, &out));
  EXPECT_EQ(text(out), "1899-12-30 12:00:00.000 dow6");
}

TEST(VariantTime, RoundsToTheNearestSecond) {
  // 86399.7 seconds round to 86400, a full day, so the carry must reach the date. From -1.0 it
  // goes forward to day 0, not back to day -2.
  const struct {
    DATE date;
    const char* expected;
  } cases[] = {
      {1.0 + 0.4 / 86400.0, "1899-12-31 00:00:00.000 dow0"},
      {1.0 + 0.6 / 86400.0, "1899-12-31 00:00:01.000 dow0"},
      {1.0 + 86399.7 / 86400.0, "1900-01-01 00:00:00.000 dow1"},   // into the next day
      {-1.0 - 86399.7 / 86400.0, "1899-12-30 00:00:00.000 dow6"},  // forward, to day 0
  };
  for (const auto& c : cases) {
    SYSTEMTIME out{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &out)) << c.date;
    EXPECT_EQ(text(out), c.expected) << c.date;
  }
}

TEST(VariantTime, IgnoresMilliseconds) {
  DATE with_ms = 0;
  DATE without_ms = 0;
  // Rounding 999 milliseconds would give second 10, so equal results show they are dropped.
  const SYSTEMTIME a = make_time(2024, 3, 7, 13, 7, 9, 999);
  const SYSTEMTIME b = make_time(2024, 3, 7, 13, 7, 9, 0);
  ASSERT_TRUE(SystemTimeToVariantTime(&a, &with_ms));
  ASSERT_TRUE(SystemTimeToVariantTime(&b, &without_ms));
  EXPECT_EQ(with_ms, without_ms);
}

TEST(VariantTime, RefusesDatesOutsideYears100To9999) {
  // The first two lie one day outside the limits. The third starts within 9999-12-31, but 86399.6
  // rounds up to midnight of year 10000. NaN compares false with every bound, so a plain "too
  // small or too large" test would let it through.
  const DATE bad_dates[] = {-657435.0, 2958466.0, 2958465.0 + 86399.6 / 86400.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
  for (const DATE d : bad_dates) {
    SYSTEMTIME out = kSentinel;
    EXPECT_FALSE(VariantTimeToSystemTime(d, &out)) << d;
    EXPECT_EQ(text(out), text(kSentinel));
  }
  // The last date lies within the year range but does not exist, as 2001 is no leap year.
  for (const SYSTEMTIME& t :
       {make_time(99, 12, 31), make_time(10000, 1, 1), make_time(2001, 2, 29)}) {
    DATE out = 42.0;
    EXPECT_FALSE(SystemTimeToVariantTime(&t, &out)) << text(t);
    EXPECT_EQ(out, 42.0);
  }
}

}  // namespace
