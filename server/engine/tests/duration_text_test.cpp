/*
 * Checks the conversion between duration text and milliseconds in both directions. One table
 * drives the parser and another the formatter, each with fixed separators, and a round trip ties
 * the two together by parsing what was formatted. Single tests cover null text, the length limit
 * and unusual separators. The last test leaves the separators out, so it changes the shared locale
 * formats and has to put them back.
 */
#include "server/engine/duration_text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/locale_format.h"

namespace {

using qlx::server::DurationSeparators;

const DurationSeparators kColonPoint{":", "."};

struct ParseCase {
  const char* text;
  bool ok;
  uint32_t ms;
};

class ParseDurationTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDurationTable, ReadsTextWithColonAndPoint) {
  const ParseCase& c = GetParam();
  // Starts at a value that no row expects, so a refused text passes only if the parser itself
  // writes 0.
  uint32_t ms = 12345;
  EXPECT_EQ(ParseDuration(c.text, &ms, kColonPoint), c.ok) << c.text;
  EXPECT_EQ(ms, c.ms) << c.text;  // 0 whenever the text is refused
}

// Seconds above 59 pass only while the higher fields are zero: "0:75" is 75 s, but "1:75" is
// refused. A fifth field is ignored, so "1:2:3:4:5" is 1 day, 2 h, 3 min and 4 s, or 93,784 s. In
// "1:-5" reading ends at the sign and the 1 counts as seconds.
INSTANTIATE_TEST_SUITE_P(
    Durations, ParseDurationTable,
    ::testing::Values(
        ParseCase{"1:00", true, 60'000}, ParseCase{"0.5", true, 500}, ParseCase{"1.25", false, 0},
        ParseCase{"7:00:00:00", false, 0}, ParseCase{"90", true, 90'000},
        ParseCase{"0:75", true, 75'000}, ParseCase{"1:75", false, 0}, ParseCase{"", true, 0},
        ParseCase{"   ", true, 0}, ParseCase{"0", true, 0},
        ParseCase{"6:23:59:59.9", true, 604'799'900}, ParseCase{"1:01:00:00", true, 90'000'000},
        ParseCase{"01:00:00", true, 3'600'000}, ParseCase{"1:30.5", true, 90'500},
        ParseCase{" 1: 30", true, 90'000}, ParseCase{".5", true, 500}, ParseCase{"2.", true, 2'000},
        ParseCase{"2.x", true, 2'000}, ParseCase{".", false, 0}, ParseCase{"abc", false, 0},
        ParseCase{"0:0:0:90", true, 90'000}, ParseCase{"1:0:0:90", false, 0},
        ParseCase{"24:00:00", false, 0}, ParseCase{"0:60:00", false, 0},
        ParseCase{"1:2:3:4:5", true, 93'784'000},
        // A sign is not part of a number.
        ParseCase{"-5", false, 0}, ParseCase{"+5", false, 0}, ParseCase{"1:-5", true, 1'000},
        // Seconds only, up to what 32 bits of milliseconds hold, never wrapped.
        ParseCase{"4294967", true, 4'294'967'000u}, ParseCase{"4294967.2", true, 4'294'967'200u},
        ParseCase{"4294967.3", false, 0}, ParseCase{"4294968", false, 0},
        ParseCase{"99999999999999999999999", false, 0}, ParseCase{"0:99999999999", false, 0}));

TEST(ParseDuration, NullTextIsRefused) {
  uint32_t ms = 7;
  EXPECT_FALSE(ParseDuration(nullptr, &ms, kColonPoint));
  EXPECT_EQ(ms, 0u);
}

TEST(ParseDuration, ConsidersOnly260Characters) {
  // The 5 is the 260th character, the last one considered. The ".5" added later is dropped, so the
  // result stays 5,000 and not 5,500.
  std::string text(259, ' ');
  text += "5";
  uint32_t ms = 0;
  ASSERT_TRUE(ParseDuration(text.c_str(), &ms, kColonPoint));
  EXPECT_EQ(ms, 5'000u);
  text += ".5";  // beyond the 260th character
  ASSERT_TRUE(ParseDuration(text.c_str(), &ms, kColonPoint));
  EXPECT_EQ(ms, 5'000u);
}

TEST(ParseDuration, UsesTheGivenSeparators) {
  const DurationSeparators seps{"h", ","};
  uint32_t ms = 0;
  ASSERT_TRUE(ParseDuration("1h30,5", &ms, seps));
  EXPECT_EQ(ms, 90'500u);
  // The text holds just the second character of "<>", and that is enough to start the tenths.
  const DurationSeparators long_seps{"::", "<>"};
  ASSERT_TRUE(ParseDuration("1::02::03>5", &ms, long_seps));
  EXPECT_EQ(ms, 3'723'500u);
}

struct FormatCase {
  uint32_t ms;
  const char* text;
};

class FormatDurationTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDurationTable, WritesTextWithColonAndPoint) {
  const FormatCase& c = GetParam();
  char text[kDurationTextSize];
  // Without a zero byte left in the buffer, the match depends on the terminator that
  // FormatDuration writes.
  std::memset(text, 'x', sizeof text);
  FormatDuration(c.ms, text, kColonPoint);
  EXPECT_STREQ(text, c.text);
}

// Tenths are cut, not rounded: 59,999 gives "59.9" and 50 gives "0.0". Zero seconds shrink to one
// digit when tenths follow, as in "0.5" against "01.5".
INSTANTIATE_TEST_SUITE_P(
    Durations, FormatDurationTable,
    ::testing::Values(FormatCase{0, "00"}, FormatCase{500, "0.5"}, FormatCase{1'500, "01.5"},
                      FormatCase{60'000, "01:00"}, FormatCase{3'600'000, "01:00:00"},
                      FormatCase{90'000'000, "1:01:00:00"}, FormatCase{50, "0.0"},
                      FormatCase{59'999, "59.9"}, FormatCase{3'599'000, "59:59"},
                      FormatCase{86'399'000, "23:59:59"}, FormatCase{604'799'900, "6:23:59:59.9"},
                      FormatCase{UINT32_MAX, "49:17:02:47.2"}));

TEST(FormatDuration, ParseGivesTheValueBackCutToTenths) {
  // The values stop 1 ms short of seven days, because the parser refuses "7:00:00:00".
  for (uint32_t ms : {0u, 1u, 99u, 100u, 999u, 1'000u, 59'950u, 61'234u, 3'599'999u, 3'600'001u,
                      86'399'999u, 86'400'000u, 123'456'789u, 604'799'999u}) {
    char text[kDurationTextSize];
    FormatDuration(ms, text, kColonPoint);
    uint32_t back = 1;
    ASSERT_TRUE(ParseDuration(text, &back, kColonPoint)) << text;
    // Integer division drops the hundredths, for example 61,234 becomes 61,200.
    EXPECT_EQ(back, ms / 100 * 100) << text;
  }
}

TEST(FormatDuration, LongestSeparatorsFitTheBuffer) {
  const DurationSeparators seps{std::string(40, ':'), std::string(40, '.')};
  const std::string text = FormatDurationText(UINT32_MAX, seps);
  // Of each 40-character separator, 10 characters are kept between fields and 5 before the tenths,
  // which makes 44 characters here.
  EXPECT_EQ(text, "49" + std::string(10, ':') + "17" + std::string(10, ':') + "02" +
                      std::string(10, ':') + "47" + std::string(5, '.') + "2");
  EXPECT_LT(text.size(), kDurationTextSize);
}

TEST(FormatDuration, UsesTheGivenSeparators) {
  EXPECT_EQ(FormatDurationText(3'723'500, DurationSeparators{"h", ","}), "01h02h03,5");
}

TEST(Duration, DefaultSeparatorsComeFromTheLocaleFormats) {
  qlx::os::LocaleFormats& formats = qlx::os::locale_formats();
  // This must be a copy, since `formats` refers to the shared object changed below.
  const qlx::os::LocaleFormats saved = formats;
  formats.time_separator = "h";
  formats.decimal_separator = ",";
  char text[kDurationTextSize];
  FormatDuration(3'723'500, text);
  uint32_t ms = 0;
  const bool parsed = ParseDuration("1h02h03,5", &ms);
  // Restored ahead of the expectations, so later tests see the former separators whatever the
  // outcome.
  formats = saved;
  EXPECT_STREQ(text, "01h02h03,5");
  EXPECT_TRUE(parsed);
  EXPECT_EQ(ms, 3'723'500u);
}

}  // namespace
