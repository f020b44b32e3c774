/*
 * Checks that ParseStrictDecimal takes digits only, leading zeros included, up to the maximum it
 * is given, and returns no value otherwise.
 */
#include "server/engine/decimal_text.h"

#include <gtest/gtest.h>

namespace qlx::server {
namespace {

TEST(DecimalText, StrictDecimalNumbers) {
  EXPECT_EQ(ParseStrictDecimal("0", 65535), 0u);
  EXPECT_EQ(ParseStrictDecimal("65535", 65535), 65535u);
  EXPECT_EQ(ParseStrictDecimal("007", 65535), 7u);
  EXPECT_FALSE(ParseStrictDecimal("65536", 65535).has_value());
  // Twenty nines exceed 64 bits, so wrapping must not yield a value.
  EXPECT_FALSE(ParseStrictDecimal("99999999999999999999", 65535).has_value());
  for (const char* bad : {"", "12abc", "-1", "+1", " 1", "1 ", "0x10"}) {
    EXPECT_FALSE(ParseStrictDecimal(bad, 65535).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qlx::server
