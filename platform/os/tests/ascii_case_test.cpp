/*
 * Checks ASCII-only case mapping and case-blind comparison, single characters at compile time and
 * whole texts at run time. Bytes and UTF-16 units outside the ASCII letters must pass through
 * unchanged.
 */
#include "platform/os/ascii_case.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qlx::os {
namespace {

static_assert(ascii_upper('a') == 'A' && ascii_upper('z') == 'Z' && ascii_upper('A') == 'A');
static_assert(ascii_lower('A') == 'a' && ascii_lower('Z') == 'z' && ascii_lower('a') == 'a');
// The neighbours of the letter ranges stay.
static_assert(ascii_upper('`') == '`' && ascii_upper('{') == '{');
static_assert(ascii_lower('@') == '@' && ascii_lower('[') == '[');
static_assert(ascii_upper(u'q') == u'Q' && ascii_upper(u'\u00e9') == u'\u00e9');
// A byte above 0x7F is negative where char is signed; it must still come back unchanged.
static_assert(ascii_lower(static_cast<char>(0xC9)) == static_cast<char>(0xC9));

TEST(AsciiCase, TextsChangeOnlyTheirAsciiLetters) {
  EXPECT_EQ(ascii_upper("Tank_1 \xC3\xA9z"), "TANK_1 \xC3\xA9Z");
  EXPECT_EQ(ascii_lower("Tank_1 \xC3\x89Z"), "tank_1 \xC3\x89z");
  EXPECT_EQ(ascii_upper(""), "");
}

// The expected order is exactly -1, 0 or 1, since the test also swaps the operands and expects the
// negated value.
struct CompareCase {
  std::string_view a;
  std::string_view b;
  int order;
};

// Ordered as upper case: '_' (0x5F) comes after the letters, as it does among capitals.
constexpr CompareCase kCompareCases[] = {{"", "", 0},    {"abc", "ABC", 0}, {"Abc", "abd", -1},
                                         {"b", "A", 1},  {"ab", "abc", -1}, {"abc", "AB", 1},
                                         {"z", "_", -1}, {"\xC3", "a", 1},  {"Name_", "NAMEx", 1}};

// "\xC3" against "a" needs unsigned bytes: 0xC3 is above 'A' (0x41), but as a signed char it would
// be negative and sort first.
TEST(AsciiCase, ComparesAsUpperCase) {
  for (const CompareCase& c : kCompareCases) {
    EXPECT_EQ(ascii_compare_no_case(c.a, c.b), c.order) << c.a << " " << c.b;
    EXPECT_EQ(ascii_compare_no_case(c.b, c.a), -c.order) << c.b << " " << c.a;
    EXPECT_EQ(ascii_equal_no_case(c.a, c.b), c.order == 0) << c.a << " " << c.b;
  }
}

TEST(AsciiCase, EqualsAcrossCharacterTypesAndSuffixes) {
  EXPECT_TRUE(ascii_equal_no_case(u"TRUE", "true"));
  EXPECT_FALSE(ascii_equal_no_case(u"tru", "true"));
  // Units are compared without decoding UTF-8: one 16-bit unit does not equal two bytes.
  EXPECT_FALSE(ascii_equal_no_case(u"\u00c9", "\xC3\x89"));
  // The byte must widen unsigned to 0x00E9; sign extension would give 0xFFE9.
  EXPECT_TRUE(ascii_equal_no_case(u"\u00e9", "\xE9"));
  EXPECT_TRUE(ascii_ends_with_no_case("VEVERR.DLL", ".dll"));
  EXPECT_TRUE(ascii_ends_with_no_case(".dll", ".DLL"));
  // A text shorter than the suffix can't end with it.
  EXPECT_FALSE(ascii_ends_with_no_case("dll", ".dll"));
  EXPECT_FALSE(ascii_ends_with_no_case("file.dlx", ".dll"));
}

}  // namespace
}  // namespace qlx::os
