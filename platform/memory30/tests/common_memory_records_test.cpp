/*
 * Pins the binary form of the records that pass through the store, and the rules for reading them
 * back. Records built by the factory functions are compared byte for byte with images assembled by
 * hand, so a moved field or a changed code fails even if writer and reader still agree with each
 * other. Other tests damage a valid image one field at a time, or walk tables of limits for block
 * sizes and status words.
 */
#include "platform/memory30/common_memory_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const OutputRecord& record) {
  // Copies the whole object, padding included, so a size other than 280 or a stray nonzero byte
  // breaks the comparison with golden().
  Bytes out(sizeof record);
  std::memcpy(out.data(), &record, sizeof record);
  return out;
}

// The expected 280 bytes: the 24-byte header given field by field, then the data bytes, zeros
// elsewhere.
Bytes golden(uint32_t packed, uint8_t value_code, uint32_t owner, uint32_t mode, uint32_t length,
             const Bytes& data) {
  Bytes out(280, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    // Writes the low byte first whatever the host's byte order: 0x00871234 becomes 34 12 87 00.
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Bytes 0-3 and 9-11 are never set here, so the comparison also demands that a record leaves
  // them zero.
  put32(4, packed);
  out[8] = value_code;
  put32(12, owner);
  put32(16, mode);
  put32(20, length);
  // The data field starts at 24 and ends at 280, so `data` may hold at most 256 bytes; more would
  // write past the vector.
  std::copy(data.begin(), data.end(), out.begin() + 24);
  return out;
}

// Area, bit and element all differ, so swapped fields show. The packed value is 0x800000 | 0x70000
// | 0x1234 = 0x871234.
constexpr PackedAddress kAddress = PackedAddress::Make(4, 0x1234, 7);  // "R", element 0x1234, bit 7
constexpr uint32_t kOwner = 0x89ABCDEFu;

TEST(PackedAddress, FieldsSitInTheirBits) {
  EXPECT_EQ(kAddress.value, (4u << 21) | (7u << 16) | 0x1234u);
  EXPECT_EQ(kAddress.Element(), 0x1234);
  EXPECT_EQ(kAddress.Bit(), 7u);
  EXPECT_EQ(kAddress.IOType(), 4u);
  EXPECT_TRUE(kAddress.IsWellFormed());
  // Bit 24 is the lowest reserved bit, while the largest value of each field together fills just
  // bits 0-23.
  EXPECT_FALSE(PackedAddress{0x01000000u}.IsWellFormed());
  EXPECT_EQ(PackedAddress::Make(7, 0xFFFF, 31).value, 0x00FFFFFFu);
  EXPECT_EQ(MakeInternalAddress(3, 100), (3u << 21) | 100u);
}

TEST(OutputRecord, GoldenBytesOfEachKind) {
  struct Case {
    const char* what;
    OutputRecord record;
    Bytes expected;
  };
  const std::array<uint8_t, 8> block{0x80, 0x00, 0x00, 0x41, 0x00, 0x00, 0x12, 0x34};
  const Case cases[] = {
      {"analog 16-bit", OutputRecord::Analog16(kAddress, kOwner, 0xBEEF),
       golden(kAddress.value, 2, kOwner, 1, 2, {0xEF, 0xBE})},
      {"analog unsigned 16-bit", OutputRecord::Analog16(kAddress, kOwner, 12, ValueCode::UI2),
       golden(kAddress.value, 18, kOwner, 1, 2, {12, 0})},
      {"analog 32-bit", OutputRecord::Analog32(kAddress, kOwner, 0x11223344u),
       golden(kAddress.value, 3, kOwner, 1, 4, {0x44, 0x33, 0x22, 0x11})},
      {"analog unsigned 32-bit", OutputRecord::Analog32(kAddress, kOwner, 5, ValueCode::UI4),
       golden(kAddress.value, 19, kOwner, 1, 4, {5, 0, 0, 0})},
      {"analog single", OutputRecord::AnalogSingle(kAddress, kOwner, 1.0f),
       golden(kAddress.value, 4, kOwner, 1, 4, {0x00, 0x00, 0x80, 0x3F})},
      {"digital", OutputRecord::Digital(kAddress, kOwner, true),
       golden(kAddress.value, 0, kOwner, 2, 1, {1})},
      {"text", OutputRecord::Text(kAddress, kOwner, "AB C"),
       golden(kAddress.value, 0, kOwner, 3, 4, {'A', 'B', ' ', 'C'})},
      {"block write", *OutputRecord::BlockWrite(kAddress, kOwner, block),
       golden(kAddress.value, 0, kOwner, 1, 8, Bytes(block.begin(), block.end()))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_of(c.record), c.expected) << c.what;
    EXPECT_TRUE(c.record.IsWellFormed()) << c.what;
  }
}

TEST(OutputRecord, ReadersTakeLittleEndianValues) {
  // 0xBEEF has its top bit set: a reader that returned it as a signed 16-bit number would give
  // -16657 and fail.
  EXPECT_EQ(OutputRecord::Analog16(kAddress, kOwner, 0xBEEF).Raw16(), 0xBEEF);
  EXPECT_EQ(OutputRecord::Analog32(kAddress, kOwner, 0x11223344u).Raw32(), 0x11223344u);
  EXPECT_EQ(OutputRecord::AnalogSingle(kAddress, kOwner, -2.5f).Single(), -2.5f);
  OutputRecord digital = OutputRecord::Digital(kAddress, kOwner, false);
  EXPECT_FALSE(digital.DigitalValue());
  digital.data[0] = 0x7F;  // any non-zero byte means 1
  EXPECT_TRUE(digital.DigitalValue());
}

TEST(OutputRecord, UnsignedCodesAreHandledAsSigned) {
  EXPECT_EQ(EffectiveValueCode(ValueCode::UI2), ValueCode::I2);
  EXPECT_EQ(EffectiveValueCode(ValueCode::UI4), ValueCode::I4);
  EXPECT_EQ(EffectiveValueCode(ValueCode::R4), ValueCode::R4);
  EXPECT_EQ(EffectiveValueCode(ValueCode::None), ValueCode::None);
}

// Text and block writes share the 256-byte limit but treat an excess differently: 300 characters
// still give a record with length 256, while 257 block bytes give none. Exactly 256 bytes are
// accepted.
TEST(OutputRecord, LongTextIsCutAndOversizedBlockWriteRefused) {
  const std::string text(300, 'x');
  const OutputRecord record = OutputRecord::Text(kAddress, kOwner, text);
  EXPECT_EQ(record.dataLength, 256u);
  EXPECT_EQ(record.Data().size(), 256u);
  const std::vector<uint8_t> too_many(257, 1);
  EXPECT_FALSE(OutputRecord::BlockWrite(kAddress, kOwner, too_many).has_value());
  const std::vector<uint8_t> full(256, 1);
  EXPECT_TRUE(OutputRecord::BlockWrite(kAddress, kOwner, full).has_value());
}

TEST(OutputRecord, ParseChecksRecordsFromOutside) {
  const OutputRecord good = OutputRecord::Analog16(kAddress, kOwner, 1);
  Bytes raw = bytes_of(good);
  ASSERT_TRUE(ParseOutputRecord(raw).has_value());
  // One byte short of a full record must be refused.
  EXPECT_FALSE(ParseOutputRecord(std::span(raw).first(279)).has_value());

  struct Corruption {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // Each row overwrites one byte of a valid 16-bit analog record. Offset 7 is the top byte of the
  // address, 8 the value code, 16 the low byte of the mode and 20-21 the low half of the length.
  const Corruption corruptions[] = {
      {"data length past 256", 21, 0x01},  // 257
      {"mode kind 0", 16, 0},
      {"mode kind 4", 16, 4},
      {"unknown value code", 8, 5},
      {"packed address bits 24-31", 7, 0x01},
      {"one data byte for a 16-bit value", 20, 1},
  };
  for (const Corruption& c : corruptions) {
    // A fresh copy for each row keeps one corruption from hiding the effect of the next.
    Bytes bad = raw;
    bad[c.offset] = c.value;
    // The valid length is 2, so byte 21 alone would make it 0x0102 = 258. Setting byte 20 as well
    // gives 0x0101 = 257, the first length past the limit.
    if (c.offset == 21) bad[20] = 0x01;
    EXPECT_FALSE(ParseOutputRecord(bad).has_value()) << c.what;
  }
  // A corrupted length never lets a reader past the data field.
  OutputRecord record = good;
  record.dataLength = 0xFFFFFFFFu;
  EXPECT_EQ(record.Data().size(), 256u);
}

TEST(DataBlockImage, BytesInUsePerArea) {
  struct Case {
    uint32_t io_type;
    uint32_t length;
    uint32_t bytes;
  };
  // Bit areas round up to whole bytes and stop at 16: 9 bits take 2 bytes, 129 still 16. Register
  // areas take 4 bytes an element and stop at 128, so 33 elements count as 32. Areas 6 and 7 give
  // 4 and 8 bytes for either nonzero length tried; length 0 and the unknown area 8 give 0.
  const Case cases[] = {
      {0, 1, 1},  {0, 8, 1},  {0, 9, 2},    {0, 128, 16}, {0, 129, 16}, {1, 16, 2},
      {2, 17, 3}, {3, 1, 4},  {3, 32, 128}, {4, 10, 40},  {5, 33, 128}, {5, 0xFFFFFFFFu, 128},
      {6, 1, 4},  {6, 50, 4}, {7, 1, 8},    {7, 8, 8},    {8, 1, 0},    {0, 0, 0},
      {4, 0, 0},  {6, 0, 0},  {7, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataImageBytesInUse(c.io_type, c.length), c.bytes)
        << "IOType " << c.io_type << " length " << c.length;
  }
}

TEST(BlockStatusWord, UsableWhenGoodOrLastKnownValue) {
  struct Case {
    uint16_t word;
    bool usable;
  };
  // Bits 6-7 hold the quality, 2-5 the substatus and 0-1 the limit. A word is usable with quality
  // 3 or with substatus 5: 0x54 is quality 1, substatus 5 and passes, while 0x40 has the same
  // quality with substatus 0 and fails.
  const Case cases[] = {
      {kBlockStatusGood, true},
      {kBlockStatusLastKnown, true},
      {kBlockStatusBad, false},
      {kBlockStatusCommFailure, false},
      {kBlockStatusDeviceFailure, false},
      {0xC3, true},  // good with a limit
      {0xD8, true},
      {0x15, true},  // last known value, limited
      {0x40, false},
      {0x54, true},  // uncertain, substatus 5
      {0x80, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUsableBlockStatus(c.word), c.usable) << std::hex << c.word;
  }
  EXPECT_EQ(BlockStatusQuality(kBlockStatusGood), 3u);
  EXPECT_EQ(BlockStatusSubstatus(kBlockStatusCommFailure), 6u);
  EXPECT_EQ(BlockStatusLimit(0xC3), 3u);
}

TEST(ExceptionRecords, EntryTakesTheTagsOfTheRecord) {
  ExceptionRecord record{};
  // The first four bytes occur nowhere in the expected entry, so an entry copied from the wrong
  // half of the record is noticed.
  const uint8_t raw[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0x2A, 0x00, 0x34, 0x12};
  std::memcpy(&record, raw, sizeof raw);
  const ExceptionEntry entry = ToExceptionEntry(record);
  uint8_t out[4];
  std::memcpy(out, &entry, sizeof out);
  EXPECT_EQ(out[0], 0x2A);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0x34);
  EXPECT_EQ(out[3], 0x12);
}

}  // namespace
