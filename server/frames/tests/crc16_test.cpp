#include "server/frames/crc16.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qlx::server {
namespace {

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

constexpr std::string_view kDigits = "123456789";

TEST(Checksum, KindsGiveTheirCheckValuesOnTheNineDigits) {
  struct Row {
    uint32_t kind;
    uint16_t start;
    uint16_t expected;
  };
  const Row rows[] = {
      {kChecksumCrc16Arc, 0, 0xBB3D},
      {kChecksumSum8, 0, 0xDD},
      {kChecksumCrc16Frame, 0, 0x31C3},
      {kChecksumCrc16Frame, 0xABCD, 0x31C3},  // kind 2 always starts at 0
  };
  for (const Row& row : rows) {
    uint16_t value = row.start;
    EXPECT_TRUE(CalcChecksum(Bytes(kDigits).data(), 9, &value, row.kind)) << row.kind;
    EXPECT_EQ(value, row.expected) << "kind " << row.kind << " start " << row.start;
  }
}

TEST(Checksum, KindsZeroAndOneContinueFromTheValueHeld) {
  // Two halves give the same as the whole when the first result is carried on.
  uint16_t arc = 0;
  ASSERT_TRUE(CalcChecksum(Bytes("1234").data(), 4, &arc, kChecksumCrc16Arc));
  ASSERT_TRUE(CalcChecksum(Bytes("56789").data(), 5, &arc, kChecksumCrc16Arc));
  EXPECT_EQ(arc, 0xBB3D);

  uint16_t sum = 0x1203;  // only the low byte is carried on
  ASSERT_TRUE(CalcChecksum(Bytes(kDigits).data(), 9, &sum, kChecksumSum8));
  EXPECT_EQ(sum, (0x03 + 0xDD) & 0xFF);
}

TEST(Checksum, EmptyInput) {
  uint16_t sum = 0x1234;
  EXPECT_TRUE(CalcChecksum(nullptr, 0, &sum, kChecksumSum8));
  EXPECT_EQ(sum, 0x1234);  // no bytes: unchanged
  uint16_t frame = 0x5555;
  EXPECT_TRUE(CalcChecksum(nullptr, 0, &frame, kChecksumCrc16Frame));
  EXPECT_EQ(frame, 0);
  uint16_t arc = 0x4321;
  EXPECT_TRUE(CalcChecksum(nullptr, 0, &arc, kChecksumCrc16Arc));
  EXPECT_EQ(arc, 0x4321);
}

TEST(Checksum, UnknownKindAndMissingBytesAnswerFalseAndLeaveTheValue) {
  uint16_t value = 0x7777;
  EXPECT_FALSE(CalcChecksum(Bytes(kDigits).data(), 9, &value, 3));
  EXPECT_EQ(value, 0x7777);
  EXPECT_FALSE(CalcChecksum(nullptr, 4, &value, kChecksumCrc16Frame));
  EXPECT_EQ(value, 0x7777);
  EXPECT_FALSE(CalcChecksum(Bytes(kDigits).data(), 9, nullptr, kChecksumCrc16Frame));
}

// Kind 2 bit by bit, as defined: polynomial 0x1021, most significant bit first, from 0.
uint16_t FrameCrcBitByBit(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (const uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021u)
                                 : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// Every length up to the longest frame (so every split into the fast path's four-byte steps
// and the bytes left over), over bytes that use all bit positions.
TEST(Checksum, FrameKindMatchesTheBitByBitDefinitionAtEveryLength) {
  std::vector<uint8_t> bytes(1460);
  uint32_t state = 0x12345678;
  for (uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const std::span<const uint8_t> part(bytes.data(), length);
    ASSERT_EQ(Crc16Frame(part), FrameCrcBitByBit(part)) << "length " << length;
  }
}

TEST(Checksum, DeviceNameCrcIsArcOfTheNameBytes) {
  EXPECT_EQ(DeviceNameCrc("PLC1"), 0x3320);
  EXPECT_EQ(DeviceNameCrc(kDigits), 0xBB3D);
  EXPECT_EQ(DeviceNameCrc(""), 0);
}

}  // namespace
}  // namespace qlx::server
