/*
 * Checks big-endian reads at compile time and write-then-read round trips at run time, including
 * at odd offsets.
 */
#include "platform/os/big_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace qlx::os {
namespace {

constexpr std::array<uint8_t, 5> kBytes{0x12, 0x34, 0xAB, 0xCD, 0xEF};
static_assert(read_be16(kBytes) == 0x1234);
static_assert(read_be32(kBytes) == 0x1234ABCD);
static_assert(read_be32(std::span(kBytes).subspan(1)) == 0x34ABCDEF);

TEST(BigEndian, WritesTheMostSignificantByteFirstAndReadsItBack) {
  for (const uint32_t value : {0u, 1u, 0x80u, 0x1234ABCDu, 0x80000000u, 0xFFFFFFFFu}) {
    // The 0xEE bytes around the four written ones reveal a write outside its range.
    std::array<uint8_t, 6> bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    write_be32(std::span(bytes).subspan(1), value);
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(bytes[1], value >> 24);
    EXPECT_EQ(bytes[4], value & 0xFF);
    EXPECT_EQ(bytes[5], 0xEE);
    EXPECT_EQ(read_be32(std::span(bytes).subspan(1)), value);

    // Keeps the low 16 bits: 0x1234ABCD becomes 0xABCD, stored as 0xAB, 0xCD.
    const auto half = static_cast<uint16_t>(value);
    write_be16(bytes, half);
    EXPECT_EQ(bytes[0], half >> 8);
    EXPECT_EQ(bytes[1], half & 0xFF);
    EXPECT_EQ(read_be16(bytes), half);
  }
}

}  // namespace
}  // namespace qlx::os
