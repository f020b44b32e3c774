/*
 * Tests the simulator's memory by itself, then AnswerRequest() on top of it, without sockets.
 * Answers are compared byte for byte with fixed frames, length and check word included, so a
 * change in the layout shows at once. Writes are checked twice, by the answer and by reading the
 * memory behind it. Most malformed requests start as well-formed ones, are altered in one place
 * and sealed again, so that the defect under test is the one reported.
 */
#include "tools/plcsim/plc_controller.h"

#include <gtest/gtest.h>

#include "tools/plcsim/tests/frame_helpers.h"

namespace qlx::plcsim::testing {
namespace {

namespace frames = qlx::server;

class PlcControllerTest : public ::testing::Test {
 protected:
  bool Set(uint8_t station, int32_t area, uint32_t address, std::vector<uint32_t> values) {
    return memory_.set(station, area, address, values);
  }
  std::vector<uint32_t> Get(uint8_t station, int32_t area, uint32_t address, uint32_t count) {
    std::vector<uint32_t> values;
    EXPECT_TRUE(memory_.get(station, area, address, count, &values));
    return values;
  }
  PlcMemory memory_;
};

TEST_F(PlcControllerTest, MemorySetAndGet) {
  // Addresses end at 65535, so two elements from 65534 just fit, while two from 65535 do not.
  ASSERT_TRUE(Set(0, kR, 65534, {1, 0xFFFFFFFF}));
  EXPECT_EQ(Get(0, kR, 65534, 2), (std::vector<uint32_t>{1, 0xFFFFFFFF}));
  EXPECT_FALSE(Set(0, kR, 65535, {1, 2}));  // leaves the area
  EXPECT_FALSE(Set(0, kI, 0, {2}));         // bits are 0 or 1
  EXPECT_FALSE(Set(0, kK, 0, {256}));       // clock bytes
  EXPECT_FALSE(Set(0, kP, 1, {1}));         // one element
  EXPECT_FALSE(Set(0, kI, 0, {}));
  ASSERT_TRUE(Set(0, kO, 7, {1, 1, 0, 1}));
  // Covers addresses 6 to 11: the four bits set at 7 to 10 with an untouched 0 on either side.
  EXPECT_EQ(Get(0, kO, 6, 6), (std::vector<uint32_t>{0, 1, 1, 0, 1, 0}));
  // Stations keep their own memory.
  EXPECT_EQ(Get(1, kO, 7, 1), std::vector<uint32_t>{0});
  std::vector<uint32_t> values;
  EXPECT_FALSE(memory_.get(0, kT, 65535, 2, &values));
  EXPECT_FALSE(memory_.get(0, 8, 0, 1, &values));
}

TEST_F(PlcControllerTest, AnswersTheReadOfEveryArea) {
  ASSERT_TRUE(Set(3, kI, 100, {1, 0, 1}));
  ASSERT_TRUE(Set(3, kI, 109, {1}));
  ASSERT_TRUE(Set(3, kI, 110, {1}));  // outside the read
  ASSERT_TRUE(Set(3, kO, 0, {1, 0, 0, 0, 0, 0, 0, 1}));
  ASSERT_TRUE(Set(3, kF, 65535, {1}));
  ASSERT_TRUE(Set(3, kC, 10, {0x01020304, 0xFFFFFFFF}));
  ASSERT_TRUE(Set(3, kR, 0, {1234}));
  ASSERT_TRUE(Set(3, kT, 65533, {1, 2, 3}));
  ASSERT_TRUE(Set(3, kP, 0, {0xDEADBEEF}));
  ASSERT_TRUE(Set(3, kK, 0, {0x53, 0x02, 0x24, 0x12, 0x31, 0x23, 0x59, 0x58}));
  struct Row {
    int32_t area;
    uint32_t start;
    uint32_t count;
    const char* answer;
  };
  // Bits are packed from the lowest up: I100 and I102 give 05, and I109 is bit 1 of the second
  // byte, 02. A leaked I110 would make it 06. The length field counts the whole frame, 0D being 13
  // bytes. K answers its eight bytes for a count of 1.
  const Row rows[] = {
      {kI, 100, 10, "00 00 00 0D 00 00 01 01 00 05 02 55 36"},
      {kO, 0, 8, "00 00 00 0C 00 00 01 02 00 81 CB 16"},
      {kF, 65535, 1, "00 00 00 0C 00 00 01 03 00 01 6D AE"},
      {kC, 10, 2, "00 00 00 13 00 00 01 04 00 01 02 03 04 FF FF FF FF C7 31"},
      {kR, 0, 1, "00 00 00 0F 00 00 01 05 00 00 00 04 D2 8A 2A"},
      {kT, 65533, 3, "00 00 00 17 00 00 01 06 00 00 00 00 01 00 00 00 02 00 00 00 03 38 72"},
      {kP, 0, 1, "00 00 00 0F 00 00 01 07 00 DE AD BE EF E2 C6"},
      {kK, 0, 1, "00 00 00 13 00 00 01 08 00 53 02 24 12 31 23 59 58 23 C5"},
  };
  for (const Row& row : rows) {
    // Each area gets its own sequence number, 0x101 to 0x108, which has to come back in bytes 6
    // and 7 of the answer.
    const uint16_t sequence = static_cast<uint16_t>(0x101 + row.area);
    EXPECT_EQ(AnswerRequest(memory_, ReadRequest(row.area, row.start, row.count, 3, sequence)),
              Hex(row.answer))
        << "area " << row.area;
  }
}

TEST_F(PlcControllerTest, CarriesOutEveryWrite) {
  // An accepted write carries no data back, so with the sequence number fixed at 0x200 this one
  // frame fits each write below.
  const Bytes accepted = Hex("00 00 00 0B 00 00 02 00 00 AD C2");
  EXPECT_EQ(AnswerRequest(memory_, BitWrite(kO, 20, true, 2, 0x200)), accepted);
  EXPECT_EQ(Get(2, kO, 19, 3), (std::vector<uint32_t>{0, 1, 0}));
  ASSERT_TRUE(Set(2, kF, 0, {1}));
  EXPECT_EQ(AnswerRequest(memory_, BitWrite(kF, 0, false, 2, 0x200)), accepted);
  EXPECT_EQ(Get(2, kF, 0, 1), std::vector<uint32_t>{0});

  Bytes frame(frames::kMaxFrameLength);
  uint32_t length = frames::BuildRegisterWrite(frame, kC, 1, frames::RegisterElement16(0x1234), 2);
  EXPECT_EQ(AnswerRequest(memory_, Seal(frame, length, 0x200)), accepted);
  EXPECT_EQ(Get(2, kC, 1, 1), std::vector<uint32_t>{0x1234});

  EXPECT_EQ(AnswerRequest(
                memory_, BlockWrite(kR, 100, Hex("00 00 00 01 00 00 00 02 80 00 00 03"), 2, 0x200)),
            accepted);
  EXPECT_EQ(Get(2, kR, 100, 3), (std::vector<uint32_t>{1, 2, 0x80000003}));

  // Five data bytes: one whole element, and the first byte of the next.
  ASSERT_TRUE(Set(2, kT, 8, {0x11223344}));
  EXPECT_EQ(AnswerRequest(memory_, BlockWrite(kT, 7, Hex("41 42 43 44 45"), 2, 0x200)), accepted);
  // T7 takes 41 to 44; the fifth byte replaces the top byte of T8, so 0x11223344 becomes
  // 0x45223344.
  EXPECT_EQ(Get(2, kT, 7, 2), (std::vector<uint32_t>{0x41424344, 0x45223344}));

  length = frames::BuildClockWrite(frame, 2);
  frames::PutClockBytes(frame, length, {0x01, 0x02, 0x24, 0x12, 0x31, 0x23, 0x59, 0x58});
  EXPECT_EQ(AnswerRequest(memory_, Seal(frame, length, 0x200)), accepted);
  EXPECT_EQ(Get(2, kK, 0, 8),
            (std::vector<uint32_t>{0x01, 0x02, 0x24, 0x12, 0x31, 0x23, 0x59, 0x58}));
}

TEST_F(PlcControllerTest, ErrorAnswersForRequestsItCannotCarryOut) {
  // The index is the error code, which stands in the two bytes before the check word; codes start
  // at 1, so entry 0 is a filler.
  auto error = [](uint16_t code) {
    const char* answers[] = {
        "", "00 00 00 0D 00 00 03 00 02 00 01 C6 F7", "00 00 00 0D 00 00 03 00 02 00 02 F6 94",
        "00 00 00 0D 00 00 03 00 02 00 03 E6 B5", "00 00 00 0D 00 00 03 00 02 00 04 96 52"};
    return Hex(answers[code]);
  };
  Bytes unknown = ReadRequest(kR, 0, 1, 0, 0x300);
  // Sealed again after the change, so the check word is right and the function code is the one
  // thing wrong.
  unknown[frames::kFrameFunctionOffset] = 8;
  EXPECT_EQ(AnswerRequest(memory_, Seal(unknown, 16, 0x300)), error(kErrorUnknownFunction));
  unknown[frames::kFrameFunctionOffset] = 9;  // "I" and "P" have no write
  EXPECT_EQ(AnswerRequest(memory_, Seal(unknown, 16, 0x300)), error(kErrorUnknownFunction));

  EXPECT_EQ(AnswerRequest(memory_, ReadRequest(kR, 65535, 2, 0, 0x300)), error(kErrorAddress));
  // Seven bits from 65530 reach 65536, one past the end. The block write below has five bytes, and
  // its fifth would fall into element 65536.
  EXPECT_EQ(AnswerRequest(memory_, ReadRequest(kI, 65530, 7, 0, 0x300)), error(kErrorAddress));
  EXPECT_EQ(AnswerRequest(memory_, BlockWrite(kR, 65535, Bytes(5, 1), 0, 0x300)),
            error(kErrorAddress));

  Bytes bad_check = ReadRequest(kR, 0, 1, 0, 0x300);
  bad_check.back() ^= 1;
  EXPECT_EQ(AnswerRequest(memory_, bad_check), error(kErrorCheckWord));

  Bytes long_read = ReadRequest(kR, 0, 1, 0, 0x300);
  // The extra byte goes in front of the two check bytes, and length and seal are brought up to
  // date: the frame is consistent but too long for a read.
  long_read.insert(long_read.end() - 2, 0);
  frames::PutU32(long_read, 0, 17);
  EXPECT_EQ(AnswerRequest(memory_, Seal(long_read, 17, 0x300)), error(kErrorFrame));

  Bytes p_with_address = ReadRequest(kR, 0, 1, 0, 0x300);
  p_with_address[frames::kFrameFunctionOffset] = 1;
  EXPECT_EQ(AnswerRequest(memory_, Seal(p_with_address, 16, 0x300)), error(kErrorFrame));

  Bytes bit_kind = BitWrite(kO, 1, true, 0, 0x300);
  bit_kind[frames::kFrameCountOffset] = 5;
  EXPECT_EQ(AnswerRequest(memory_, Seal(bit_kind, 18, 0x300)), error(kErrorFrame));

  Bytes block_kind = BlockWrite(kR, 1, Bytes(8, 1), 0, 0x300);
  block_kind[frames::kFrameCountOffset] = 5;  // says one element, carries two
  EXPECT_EQ(AnswerRequest(memory_, Seal(block_kind, 24, 0x300)), error(kErrorFrame));

  // Agrees with its own length field, but is shorter than the 16 bytes of a read request.
  Bytes tiny = Hex("00 00 00 0B 00 00 03 00 00 03 00");
  EXPECT_EQ(AnswerRequest(memory_, Seal(tiny, 11, 0x300)), error(kErrorFrame));
  Bytes lying = ReadRequest(kR, 0, 1, 0, 0x300);
  frames::PutU32(lying, 0, 15);
  EXPECT_EQ(AnswerRequest(memory_, lying), error(kErrorFrame));
  // R1 is the element the mismatched block write above was aimed at; had it been carried out, R1
  // would hold 0x01010101.
  EXPECT_EQ(Get(0, kR, 1, 1), std::vector<uint32_t>{0});  // nothing written by refused frames
}

}  // namespace
}  // namespace qlx::plcsim::testing
