/*
 * Checks the conversion between IEEE single floats and a 32-bit PLC format, and the test for
 * usable IEEE values. In the PLC format bits 8 to 31 hold a mantissa with its leading bit stored,
 * bit 7 the sign and bits 0 to 6 an exponent offset by 64. Fixed pairs and both limits come first,
 * then random values in both directions.
 */
#include "common/plc_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace {

// 3.0 is 0xC0000042: mantissa 0xC00000 / 2^24 = 0.75, exponent 0x42 - 64 = 2, and 0.75 * 4 = 3.
TEST(PlcFloat, ConversionTable) {
  struct Case {
    float ieee;
    uint32_t plc;
  };
  const Case cases[] = {
      {1.0f, 0x80000041u},
      {2.0f, 0x80000042u},
      {0.5f, 0x80000040u},
      {-1.0f, 0x800000C1u},
      {0.0f, 0x00000000u},
      {0x1p-63f, 0x80000002u},  // smallest value of the format
      {-0x1p-63f, 0x80000082u},
      {0x1p63f - 0x1p39f, 0xFFFFFF7Fu},  // largest value of the format
      {-(0x1p63f - 0x1p39f), 0xFFFFFFFFu},
      {3.0f, 0xC0000042u},
      {0.75f, 0xC0000040u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IeeeToPlcFloat(c.ieee), c.plc) << c.ieee;
    EXPECT_EQ(PlcFloatToIeee(c.plc), c.ieee) << std::hex << c.plc;
  }
}

TEST(PlcFloat, ValuesOutsideTheFormatGiveZero) {
  // The nearest floats just outside the two limits, which must already give zero.
  const float below = std::nextafter(0x1p-63f, 0.0f);
  const float above = std::nextafter(0x1p63f - 0x1p39f, std::numeric_limits<float>::infinity());
  const float outside[] = {
      1e-20f,
      1e19f,
      below,
      -below,
      above,
      -above,
      -0.0f,
      std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::max(),
      std::numeric_limits<float>::quiet_NaN(),
      -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::signaling_NaN(),
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
  };
  for (float f : outside) EXPECT_EQ(IeeeToPlcFloat(f), 0u) << f;
  // Compared by bits, because -0.0f would also equal 0.0f.
  EXPECT_EQ(std::bit_cast<uint32_t>(PlcFloatToIeee(0)), 0u);
}

TEST(PlcFloat, RandomValuesRoundTrip) {
  std::mt19937 random(20240611);
  // The top mantissa bit is set in this whole range, which makes the value normalised. The
  // exponent starts at 2, since 0.5 * 2^(2 - 64) is the smallest value, 2^-63.
  std::uniform_int_distribution<uint32_t> mantissa(0x800000u, 0xFFFFFFu);
  std::uniform_int_distribution<uint32_t> exponent(2, 127);
  std::uniform_int_distribution<uint32_t> sign(0, 1);
  for (int i = 0; i < 100000; ++i) {
    // A normalised PlcFloat goes to IEEE and back unchanged.
    const uint32_t plc = (mantissa(random) << 8) | (sign(random) << 7) | exponent(random);
    const float ieee = PlcFloatToIeee(plc);
    ASSERT_EQ(IeeeToPlcFloat(ieee), plc) << std::hex << plc;
    // And its value is the format's value.
    const double expected =
        (plc & 0x80u ? -1.0 : 1.0) * std::ldexp((plc >> 8) / 16777216.0, int(plc & 0x7Fu) - 64);
    // Exact equality is right here: a double holds the 24-bit mantissa and the scaling without
    // rounding.
    ASSERT_EQ(static_cast<double>(ieee), expected) << std::hex << plc;
  }
}

TEST(PlcFloat, IeeeValuesInRangeRoundTrip) {
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> bits(0, 0xFFFFFFFFu);
  int tried = 0;
  while (tried < 100000) {
    const float f = std::bit_cast<float>(bits(random));
    const float magnitude = std::fabs(f);
    // Written as a negation so that NaN is skipped too, as it fails both comparisons. Skipped
    // draws don't count.
    if (!(magnitude >= 0x1p-63f && magnitude <= 0x1p63f - 0x1p39f)) continue;
    ++tried;
    ASSERT_EQ(PlcFloatToIeee(IeeeToPlcFloat(f)), f) << f;
  }
}

// The largest float is valid here although IeeeToPlcFloat turns it into zero, so this check
// doesn't replace a range check.
TEST(IsValidFloat, RefusesInfinityNanAndDenormals) {
  EXPECT_TRUE(IsValidFloat(0.0f));
  EXPECT_TRUE(IsValidFloat(-0.0f));
  EXPECT_TRUE(IsValidFloat(1.5f));
  EXPECT_TRUE(IsValidFloat(std::numeric_limits<float>::max()));
  EXPECT_TRUE(IsValidFloat(std::numeric_limits<float>::min()));
  EXPECT_FALSE(IsValidFloat(std::numeric_limits<float>::denorm_min()));
  EXPECT_FALSE(IsValidFloat(std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(IsValidFloat(-std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(IsValidFloat(std::numeric_limits<float>::quiet_NaN()));
}

}  // namespace
