#include "server/frames/block_address_rules.h"

#include <gtest/gtest.h>
namespace qlx::server {
namespace {

TEST(BlockAreas, LimitsBytesAndDefaultTypes) {
  struct Row {
    int32_t io_type;
    uint32_t limit;
    int32_t default_type;
  };
  const Row rows[] = {{IOTypeValue(IOTypeCode::I), 128, DataTypeValue(BlockTypeCode::Digital)},
                      {IOTypeValue(IOTypeCode::O), 128, DataTypeValue(BlockTypeCode::Digital)},
                      {IOTypeValue(IOTypeCode::F), 128, DataTypeValue(BlockTypeCode::Digital)},
                      {IOTypeValue(IOTypeCode::C), 32, DataTypeValue(BlockTypeCode::Long)},
                      {IOTypeValue(IOTypeCode::R), 32, DataTypeValue(BlockTypeCode::Long)},
                      {IOTypeValue(IOTypeCode::T), 32, DataTypeValue(BlockTypeCode::Long)},
                      {IOTypeValue(IOTypeCode::P), 1, DataTypeValue(BlockTypeCode::Long)},
                      {IOTypeValue(IOTypeCode::K), 1, DataTypeValue(BlockTypeCode::Time)}};
  for (const Row& row : rows) {
    EXPECT_EQ(IOTypeLimit(row.io_type), row.limit) << row.io_type;
    EXPECT_EQ(DefaultDataType(row.io_type), row.default_type) << row.io_type;
  }
  EXPECT_EQ(IOTypeLimit(8), 0u);
}

TEST(BlockAreas, DataTypeRulesPerArea) {
  struct Row {
    int32_t io_type;
    int32_t written;
    int32_t current;
    int32_t result;
  };
  const Row rows[] = {
      {IOTypeValue(IOTypeCode::I), DataTypeValue(BlockTypeCode::IEEE32),
       DataTypeValue(BlockTypeCode::Digital), DataTypeValue(BlockTypeCode::Digital)},
      {IOTypeValue(IOTypeCode::O), DataTypeValue(BlockTypeCode::Ascii),
       DataTypeValue(BlockTypeCode::Digital), DataTypeValue(BlockTypeCode::Digital)},
      {IOTypeValue(IOTypeCode::K), DataTypeValue(BlockTypeCode::Long),
       DataTypeValue(BlockTypeCode::Time), DataTypeValue(BlockTypeCode::Time)},
      {IOTypeValue(IOTypeCode::R), DataTypeValue(BlockTypeCode::Ascii),
       DataTypeValue(BlockTypeCode::Long), DataTypeValue(BlockTypeCode::Long)},
      {IOTypeValue(IOTypeCode::R), DataTypeValue(BlockTypeCode::Digital),
       DataTypeValue(BlockTypeCode::Long), DataTypeValue(BlockTypeCode::Long)},
      {IOTypeValue(IOTypeCode::T), DataTypeValue(BlockTypeCode::Time),
       DataTypeValue(BlockTypeCode::SInt), DataTypeValue(BlockTypeCode::SInt)},
      {IOTypeValue(IOTypeCode::R), DataTypeValue(BlockTypeCode::IEEE32),
       DataTypeValue(BlockTypeCode::Long), DataTypeValue(BlockTypeCode::IEEE32)},
      {IOTypeValue(IOTypeCode::C), DataTypeValue(BlockTypeCode::Float),
       DataTypeValue(BlockTypeCode::Long), DataTypeValue(BlockTypeCode::Float)},
      {IOTypeValue(IOTypeCode::P), DataTypeValue(BlockTypeCode::SLong),
       DataTypeValue(BlockTypeCode::Long), DataTypeValue(BlockTypeCode::SLong)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DataTypeForArea(row.io_type, row.written, row.current), row.result)
        << row.io_type << " " << row.written;
  }
}

TEST(BlockAreas, Letters) {
  EXPECT_EQ(IOTypeFromLetter("r"), IOTypeValue(IOTypeCode::R));
  EXPECT_EQ(IOTypeFromLetter("K"), IOTypeValue(IOTypeCode::K));
  EXPECT_EQ(IOTypeFromLetter("X"), kIOTypeCount);
  EXPECT_EQ(IOTypeFromLetter("RR"), kIOTypeCount);
  EXPECT_EQ(IOTypeFromLetter(""), kIOTypeCount);
  EXPECT_STREQ(IOTypeLetter(IOTypeValue(IOTypeCode::F)), "F");
  EXPECT_STREQ(IOTypeLetter(8), "ERROR");
}

TEST(BlockRanges, RangeWrites) {
  struct Row {
    BlockRange current;
    RangeField field;
    uint32_t value;
    uint32_t limit;
    bool accepted;
    BlockRange result;
  };
  const BlockRange none{};
  const Row rows[] = {
      // A block without range: start or end alone gives a one-element range.
      {none, RangeField::kStartAddress, 100, 32, true, {100, 100, 1}},
      {none, RangeField::kEndAddress, 7, 32, true, {7, 7, 1}},
      {none, RangeField::kLength, 10, 32, true, {0, 9, 10}},
      {{10, 19, 10}, RangeField::kLength, 32, 32, true, {10, 41, 32}},
      {{10, 19, 10}, RangeField::kLength, 33, 32, false, {}},
      {{0, 0, 0}, RangeField::kLength, 129, 128, false, {}},
      {{0, 0, 1}, RangeField::kLength, 1, 1, true, {0, 0, 1}},
      {{0, 0, 1}, RangeField::kLength, 2, 1, false, {}},
      {{10, 19, 10}, RangeField::kLength, 0, 32, false, {}},
      {{10, 19, 10}, RangeField::kStartAddress, 15, 32, true, {15, 19, 5}},
      {{10, 19, 10}, RangeField::kStartAddress, 20, 32, false, {}},
      {{10, 19, 10}, RangeField::kEndAddress, 41, 32, true, {10, 41, 32}},
      {{10, 19, 10}, RangeField::kEndAddress, 42, 32, false, {}},
      {{10, 19, 10}, RangeField::kEndAddress, 9, 32, false, {}},
      {none, RangeField::kStartAddress, 65535, 32, true, {65535, 65535, 1}},
      {none, RangeField::kStartAddress, 65536, 32, false, {}},
      // A length whose end would pass 65535.
      {{65530, 65530, 1}, RangeField::kLength, 6, 32, true, {65530, 65535, 6}},
      {{65530, 65530, 1}, RangeField::kLength, 7, 32, false, {}},
  };
  for (const Row& row : rows) {
    const auto result = RangeAfterWrite(row.current, row.field, row.value, row.limit);
    ASSERT_EQ(result.has_value(), row.accepted)
        << row.current.start << "-" << row.current.end << " value " << row.value;
    if (row.accepted) {
      EXPECT_EQ(*result, row.result) << row.value;
    }
  }
}

TEST(BlockRanges, Overlap) {
  EXPECT_TRUE(RangesShareElement({0, 9, 10}, {9, 15, 7}));
  EXPECT_FALSE(RangesShareElement({0, 9, 10}, {10, 15, 6}));
  EXPECT_TRUE(RangesShareElement({5, 5, 1}, {0, 9, 10}));
  EXPECT_FALSE(RangesShareElement({0, 0, 0}, {0, 9, 10}));
}

TEST(BlockRanges, Growth) {
  const BlockRange r{10, 30, 21};
  EXPECT_EQ(RangeGrownTo(r, 20, 32), r);
  EXPECT_EQ(RangeGrownTo(r, 40, 32), (BlockRange{10, 40, 31}));
  EXPECT_EQ(RangeGrownTo(r, 41, 32), (BlockRange{10, 41, 32}));
  EXPECT_FALSE(RangeGrownTo(r, 45, 32).has_value());
  EXPECT_EQ(RangeGrownTo(r, 0, 32), (BlockRange{0, 30, 31}));
  EXPECT_FALSE(RangeGrownTo({40, 50, 11}, 0, 32).has_value());
  EXPECT_FALSE(RangeGrownTo({5, 5, 1}, 6, 1).has_value());
  EXPECT_FALSE(RangeGrownTo({0, 0, 0}, 0, 32).has_value());
}

}  // namespace
}  // namespace qlx::server
