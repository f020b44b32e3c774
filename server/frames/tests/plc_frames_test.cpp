#include "server/frames/plc_frames.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qlx::server {
namespace {

using Frame = std::vector<uint8_t>;

Frame Hex(const std::string& text) {
  Frame bytes;
  std::istringstream in(text);
  std::string item;
  while (in >> item) bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
  return bytes;
}

// Numbers and seals a built frame as the channel does before sending.
Frame Sent(Frame frame, uint32_t length, uint16_t sequence) {
  EXPECT_TRUE(SetFrameSequenceNumber(frame, sequence));
  EXPECT_TRUE(SetFrameCheckWord(frame, length));
  frame.resize(length);
  return frame;
}

enum Area : int32_t { I = 0, O, F, C, R, T, P, K };

TEST(PlcFrames, ReadRequestOfEveryArea) {
  struct Row {
    int32_t area;
    uint32_t start;
    uint32_t count;
    uint8_t station;
    uint16_t sequence;
    const char* expected;
  };
  const Row rows[] = {
      {I, 100, 10, 3, 1, "00 00 00 10 00 00 00 01 00 03 03 09 00 64 2A E1"},
      {O, 0, 32, 1, 4, "00 00 00 10 00 00 00 04 00 01 05 1F 00 00 ED BD"},
      {F, 16, 1, 2, 5, "00 00 00 10 00 00 00 05 00 02 02 00 00 10 97 40"},
      {C, 65535, 128, 0, 0xFFFF, "00 00 00 10 00 00 FF FF 00 00 00 7F FF FF 8D 35"},
      {R, 256, 32, 2, 6, "00 00 00 10 00 00 00 06 00 02 06 1F 01 00 CB 61"},
      {T, 2, 1, 2, 7, "00 00 00 10 00 00 00 07 00 02 07 00 00 02 79 95"},
      {P, 100, 10, 5, 2, "00 00 00 0D 00 00 00 02 00 05 01 54 D8"},
      {K, 0, 1, 7, 3, "00 00 00 0D 00 00 00 03 00 07 04 14 AB"},
  };
  for (const Row& row : rows) {
    Frame frame(kMaxFrameLength, 0xEE);
    const uint32_t length = BuildReadRequest(frame, row.area, row.start, row.count, row.station);
    EXPECT_EQ(Sent(frame, length, row.sequence), Hex(row.expected)) << "area " << row.area;
  }
}

TEST(PlcFrames, ReadRequestRefusesWhatNoFrameCanCarry) {
  Frame frame(kMaxFrameLength, 0xEE);
  EXPECT_EQ(BuildReadRequest(frame, -1, 0, 1, 0), 0u);
  EXPECT_EQ(BuildReadRequest(frame, 8, 0, 1, 0), 0u);
  EXPECT_EQ(BuildReadRequest(frame, R, 65536, 1, 0), 0u);
  EXPECT_EQ(BuildReadRequest(frame, R, 0, 0, 0), 0u);
  EXPECT_EQ(BuildReadRequest(frame, R, 0, 257, 0), 0u);
  Frame small(15);
  EXPECT_EQ(BuildReadRequest(small, R, 0, 1, 0), 0u);
  EXPECT_EQ(frame, Frame(kMaxFrameLength, 0xEE));  // untouched
  EXPECT_EQ(BuildReadRequest(frame, R, 0, 256, 0), kReadRequestLength);
  EXPECT_EQ(frame[kFrameCountOffset], 255);
}

TEST(PlcFrames, WriteFrames) {
  Frame frame(kMaxFrameLength, 0xEE);
  // Writing 1 to bit 7 of output address 20: the bit write names the element.
  uint32_t length = BuildBitWrite(frame, O, 20, true, 4);
  EXPECT_EQ(Sent(frame, length, 8), Hex("00 00 00 12 00 00 00 08 00 04 0D 03 00 14 00 01 5B 58"));
  length = BuildBitWrite(frame, F, 0, false, 4);
  EXPECT_EQ(Sent(frame, length, 9), Hex("00 00 00 12 00 00 00 09 00 04 0B 03 00 00 00 00 B2 18"));
  // A 16-bit value: two zero bytes, then the value high byte first; 32-bit: all four.
  length = BuildRegisterWrite(frame, R, 10, RegisterElement16(0x1234), 1);
  EXPECT_EQ(Sent(frame, length, 10),
            Hex("00 00 00 14 00 00 00 0A 00 01 0E 05 00 0A 00 00 12 34 8E F8"));
  length = BuildRegisterWrite(frame, C, 1, RegisterElement32(0x89ABCDEF), 1);
  EXPECT_EQ(Sent(frame, length, 11),
            Hex("00 00 00 14 00 00 00 0B 00 01 0A 05 00 01 89 AB CD EF A9 0E"));
  length = BuildRegisterWrite(frame, T, 2, RegisterElement32(0x12345678), 1);
  EXPECT_EQ(Sent(frame, length, 12),
            Hex("00 00 00 14 00 00 00 0C 00 01 0F 05 00 02 12 34 56 78 9D 18"));
  // The clock write carries 8 zero bytes until the channel puts the clock in.
  length = BuildClockWrite(frame, 0);
  ASSERT_EQ(length, kClockWriteLength);
  EXPECT_EQ(Frame(frame.begin() + 11, frame.begin() + 19), Frame(8, 0));
  ASSERT_TRUE(PutClockBytes(frame, length, {0x01, 0x02, 0x24, 0x12, 0x31, 0x23, 0x59, 0x58}));
  EXPECT_EQ(Sent(frame, length, 13),
            Hex("00 00 00 15 00 00 00 0D 00 00 0C 01 02 24 12 31 23 59 58 15 B4"));
}

TEST(PlcFrames, WritesOnlyWhereTheAreaHasThem) {
  Frame frame(kMaxFrameLength);
  const std::array<uint8_t, 4> element{1, 2, 3, 4};
  EXPECT_EQ(BuildBitWrite(frame, I, 0, true, 0), 0u);
  EXPECT_EQ(BuildBitWrite(frame, R, 0, true, 0), 0u);
  EXPECT_EQ(BuildBitWrite(frame, O, 65536, true, 0), 0u);
  EXPECT_EQ(BuildRegisterWrite(frame, O, 0, element, 0), 0u);
  EXPECT_EQ(BuildRegisterWrite(frame, P, 0, element, 0), 0u);
  EXPECT_EQ(BuildRegisterWrite(frame, K, 0, element, 0), 0u);
  EXPECT_EQ(BuildBlockWrite(frame, F, 0, element, 0), 0u);
  EXPECT_EQ(BuildBlockWrite(frame, R, 0, {}, 0), 0u);
  EXPECT_EQ(BuildBlockWrite(frame, R, 0, Frame(256, 1), 0), 0u);
  EXPECT_EQ(WriteFunctionCode(I), -1);
  EXPECT_EQ(WriteFunctionCode(P), -1);
}

TEST(PlcFrames, BlockWriteOfThirtyTwoRegisters) {
  Frame data(128);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  Frame frame(kMaxFrameLength, 0xEE);
  const uint32_t length = BuildBlockWrite(frame, R, 0x0102, data, 9);
  ASSERT_EQ(length, 144u);
  EXPECT_EQ(FrameLengthField(frame), 144u);
  EXPECT_EQ(frame[kFrameStationOffset], 9);
  EXPECT_EQ(frame[kFrameFunctionOffset], 14);
  EXPECT_EQ(frame[kFrameCountOffset], 129);
  EXPECT_EQ(GetU16(frame, kFrameAddressOffset), 0x0102);
  EXPECT_EQ(Frame(frame.begin() + 14, frame.begin() + 142), data);
}

TEST(PlcFrames, BlockWriteCountsWholeRegistersInByteEleven) {
  struct Row {
    size_t bytes;
    uint8_t count_byte;
  };
  const Row rows[] = {{1, 1}, {4, 5}, {5, 5}, {7, 5}, {8, 9}, {131, 129}, {255, 253}};
  for (const Row& row : rows) {
    Frame frame(kMaxFrameLength);
    EXPECT_EQ(BuildBlockWrite(frame, C, 0, Frame(row.bytes, 0x55), 0), 16 + row.bytes);
    EXPECT_EQ(frame[kFrameCountOffset], row.count_byte) << row.bytes;
  }
}

TEST(PlcFrames, FunctionCodesBothWays) {
  const int32_t reads[] = {3, 5, 2, 0, 6, 7, 1, 4};
  const int32_t writes[] = {-1, 13, 11, 10, 14, 15, -1, 12};
  for (int32_t area = I; area <= K; ++area) {
    EXPECT_EQ(ReadFunctionCode(area), reads[area]);
    EXPECT_EQ(WriteFunctionCode(area), writes[area]);
    EXPECT_EQ(FunctionCodeTarget(static_cast<uint8_t>(reads[area])), (FunctionTarget{area, false}));
    if (writes[area] >= 0) {
      EXPECT_EQ(FunctionCodeTarget(static_cast<uint8_t>(writes[area])),
                (FunctionTarget{area, true}));
    }
  }
  EXPECT_FALSE(FunctionCodeTarget(8).has_value());
  EXPECT_FALSE(FunctionCodeTarget(9).has_value());
  EXPECT_FALSE(FunctionCodeTarget(16).has_value());
  EXPECT_EQ(ReadFunctionCode(8), -1);
}

TEST(PlcFrames, SequenceNumberAndCheckWordPlaces) {
  Frame frame(16);
  ASSERT_TRUE(SetFrameSequenceNumber(frame, 0x1234));
  EXPECT_EQ(frame[6], 0x12);
  EXPECT_EQ(frame[7], 0x34);
  EXPECT_EQ(FrameSequenceNumber(frame), 0x1234);
  ASSERT_TRUE(SetFrameCheckWord(frame, 16));
  const uint16_t check = FrameCheckValue(frame, 16);
  EXPECT_EQ(frame[14], check >> 8);
  EXPECT_EQ(frame[15], check & 0xFF);
  EXPECT_FALSE(SetFrameCheckWord(frame, 17));
  EXPECT_FALSE(SetFrameCheckWord(frame, 2));
  Frame tiny(7);
  EXPECT_FALSE(SetFrameSequenceNumber(tiny, 1));
}

TEST(PlcFrames, ReadAnswerLengths) {
  struct Row {
    int32_t area;
    uint32_t count;
    uint32_t length;
  };
  const Row rows[] = {{I, 10, 13},  {I, 1, 12}, {O, 8, 12}, {F, 9, 13}, {F, 128, 27}, {C, 1, 15},
                      {R, 32, 139}, {T, 3, 23}, {P, 1, 15}, {K, 1, 19}, {8, 1, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(ReadAnswerLength(row.area, row.count), row.length)
        << "area " << row.area << " count " << row.count;
  }
}

TEST(PlcFrames, AnswerCheck) {
  struct Row {
    const char* name;
    const char* bytes;
    bool read;
    int32_t area;
    uint32_t count;
    uint32_t expected;
  };
  const Row rows[] = {
      {"read of 10 inputs", "00 00 00 0D 00 00 00 01 00 12 34 33 16", true, I, 10, 0},
      {"bad check word", "00 00 00 0D 00 00 00 01 00 12 34 33 17", true, I, 10, 2},
      {"check word high byte", "00 00 00 0D 00 00 00 01 00 12 34 32 16", true, I, 10, 2},
      {"payload bit flipped", "00 00 00 0D 00 00 00 01 00 12 35 33 16", true, I, 10, 2},
      {"read of 8 bits is 12 bytes", "00 00 00 0C 00 00 00 01 00 AB 61 DA", true, O, 8, 0},
      {"12 bytes for 10 bits", "00 00 00 0C 00 00 00 01 00 AB 61 DA", true, I, 10, 3},
      {"13 bytes for 8 bits", "00 00 00 0D 00 00 00 01 00 12 34 33 16", true, O, 8, 3},
      {"write answer", "00 00 00 0B 00 00 00 01 00 F0 93", false, R, 1, 0},
      {"write answer bad check word", "00 00 00 0B 00 00 00 01 00 F0 94", false, R, 1, 2},
      {"write answer to a read", "00 00 00 0B 00 00 00 01 00 F0 93", true, I, 10, 3},
      {"write answer with payload", "00 00 00 0D 00 00 00 01 00 12 34 33 16", false, R, 1, 0},
      {"controller error", "00 00 00 0D 00 00 00 01 02 00 05 1E 15", true, R, 4, 1},
      {"controller error to a write", "00 00 00 0D 00 00 00 01 02 00 05 1E 15", false, R, 1, 1},
      {"controller error, bad check word", "00 00 00 0D 00 00 00 01 02 00 05 00 00", true, R, 4, 1},
      {"kind 2 with code 0 is an answer", "00 00 00 0D 00 00 00 01 02 00 00 4E B0", true, I, 10, 0},
      {"display register", "00 00 00 0F 00 00 00 09 00 00 00 04 D2 39 A8", true, P, 1, 0},
      {"clock", "00 00 00 13 00 00 00 09 00 53 02 24 12 31 23 59 58 94 C9", true, K, 1, 0},
      {"clock answer too short for it", "00 00 00 0F 00 00 00 09 00 00 00 04 D2 39 A8", true, K, 1,
       3},
      {"empty", "", true, I, 10, 3},
      {"three bytes", "00 00 00", false, I, 1, 3},
      {"ten bytes, honest field", "00 00 00 0A 00 00 00 01 00 00", false, R, 1, 3},
      {"field says more", "00 00 00 0E 00 00 00 01 00 12 34 33 16", true, I, 10, 3},
      {"field says less", "00 00 00 0C 00 00 00 01 00 12 34 33 16", true, I, 10, 3},
      {"field lies on an error answer", "00 00 00 0E 00 00 00 01 02 00 05 1E 15", true, R, 4, 3},
      {"field lies on a write answer", "00 00 01 0B 00 00 00 01 00 F0 93", false, R, 1, 3},
  };
  for (const Row& row : rows) {
    const Frame answer = Hex(row.bytes);
    EXPECT_EQ(CheckAnswer(answer, row.read, row.area, row.count), row.expected) << row.name;
  }
}

TEST(PlcFrames, AnswerParts) {
  const Frame error = Hex("00 00 00 0D 00 00 00 01 02 00 05 1E 15");
  EXPECT_TRUE(IsErrorAnswer(error));
  EXPECT_EQ(AnswerErrorCode(error), 5);
  const Frame read = Hex("00 00 00 0D 00 00 00 01 00 12 34 33 16");
  EXPECT_FALSE(IsErrorAnswer(read));
  const auto payload = AnswerPayload(read);
  EXPECT_EQ(Frame(payload.begin(), payload.end()), Hex("12 34"));
  EXPECT_TRUE(AnswerPayload(Hex("00 00 00 0A 00 00 00 01 00 00")).empty());
  EXPECT_EQ(AnswerErrorCode(Hex("00 00 00 0A 00 00 00 01 02 00")), 0);
}

TEST(PlcFrames, AnswerBuilders) {
  Frame frame(kMaxFrameLength, 0xEE);
  uint32_t length = BuildReadAnswer(frame, 1, Hex("12 34"));
  EXPECT_EQ(Frame(frame.begin(), frame.begin() + length),
            Hex("00 00 00 0D 00 00 00 01 00 12 34 33 16"));
  length = BuildWriteAnswer(frame, 1);
  EXPECT_EQ(Frame(frame.begin(), frame.begin() + length), Hex("00 00 00 0B 00 00 00 01 00 F0 93"));
  length = BuildErrorAnswer(frame, 1, 5);
  EXPECT_EQ(Frame(frame.begin(), frame.begin() + length),
            Hex("00 00 00 0D 00 00 00 01 02 00 05 1E 15"));
  EXPECT_EQ(BuildReadAnswer(frame, 1, Frame(kMaxFrameLength - 10)), 0u);
  EXPECT_EQ(BuildReadAnswer(frame, 1, Frame(kMaxFrameLength - 11)), kMaxFrameLength);
}

TEST(ClockBytes, IsoWeekAtYearBoundaries) {
  struct Row {
    uint32_t year, month, day;
    uint32_t week;
    uint32_t weekday;
  };
  const Row rows[] = {
      {2021, 1, 1, 53, 5},
      {2021, 1, 3, 53, 0},
      {2021, 1, 4, 1, 1},
      {2020, 12, 31, 53, 4},
      {2024, 12, 30, 1, 1},
      {2024, 12, 31, 1, 2},
      {2026, 12, 31, 53, 4},
      {2027, 1, 1, 53, 5},
      {2027, 1, 4, 1, 1},
      {2008, 12, 29, 1, 1},
      {2010, 1, 3, 53, 0},
      {2023, 1, 1, 52, 0},
      {2015, 12, 31, 53, 4},
      {2016, 1, 3, 53, 0},
      {1992, 12, 31, 53, 4},
      {2024, 2, 29, 9, 4},
      {2000, 1, 1, 52, 6},
      {1999, 12, 31, 52, 5},
      {2100, 3, 1, 9, 1},
      // A leap year that starts on a Thursday, and the first and last days of the range.
      {2032, 12, 31, 53, 5},
      {2033, 1, 2, 53, 0},
      {1, 1, 1, 1, 1},
      {9999, 12, 31, 52, 5},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsoWeekNumber(row.year, row.month, row.day), row.week)
        << row.year << "-" << row.month << "-" << row.day;
    EXPECT_EQ(DayOfWeek(row.year, row.month, row.day), row.weekday)
        << row.year << "-" << row.month << "-" << row.day;
  }
}

TEST(ClockBytes, LocalTimeInBcd) {
  SYSTEMTIME time{2024, 12, 0, 31, 23, 59, 58, 999};
  const auto bytes = ClockBytes(time);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, (std::array<uint8_t, 8>{0x01, 0x02, 0x24, 0x12, 0x31, 0x23, 0x59, 0x58}));

  time = SYSTEMTIME{2010, 1, 5 /* ignored */, 3, 7, 5, 9, 0};
  EXPECT_EQ(*ClockBytes(time),
            (std::array<uint8_t, 8>{0x53, 0x00, 0x10, 0x01, 0x03, 0x07, 0x05, 0x09}));
  EXPECT_EQ(ToBcd(99), 0x99);
  EXPECT_EQ(ToBcd(0), 0x00);
}

TEST(ClockBytes, NoWeekForDatesThatDoNotExist) {
  const SYSTEMTIME rows[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 0, 0, 1, 0, 0, 0, 0},
      {2024, 4, 0, 31, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0, 0},  {0, 1, 0, 1, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 60, 0},
      {10000, 1, 0, 1, 0, 0, 0, 0}, {1900, 2, 0, 29, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& time : rows) {
    EXPECT_FALSE(ClockBytes(time).has_value())
        << time.wYear << "-" << time.wMonth << "-" << time.wDay;
  }
  EXPECT_EQ(IsoWeekNumber(2100, 2, 29), 0u);
  EXPECT_EQ(IsoWeekNumber(2000, 2, 29), 9u);
  Frame frame(kMaxFrameLength);
  EXPECT_FALSE(PutClockBytes(frame, kReadRequestLength, {}));
}

}  // namespace
}  // namespace qlx::server
