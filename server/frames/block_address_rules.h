#pragma once
// The memory areas of a data block and the rules for its element range: the largest length of
// each area, the image bytes a range uses, the data types an area allows, range writes,
// overlap and growth on demand.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/memory30/common_memory_records.h"
#include "platform/memory30/packed_address.h"

namespace qlx::server {

// IOType values 0 to 7 name an area (IOTypeCode of common/packed_address.h); IOTypeFromLetter
// answers kIOTypeCount for no area. DataType values 0 to 8 are the BlockTypeCode values.
inline constexpr int32_t kIOTypeCount = 8;
inline constexpr int32_t kDataTypeCount = 9;

constexpr int32_t IOTypeValue(IOTypeCode code) {
  return static_cast<int32_t>(code);
}
constexpr int32_t DataTypeValue(BlockTypeCode code) {
  return static_cast<int32_t>(code);
}

// Element addresses are 16-bit.
inline constexpr uint32_t kMaxElementAddress = 65535;

// An element range. length = end - start + 1, or 0 while no range is set.
struct BlockRange {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t length = 0;
  bool operator==(const BlockRange&) const = default;
};

// The largest length of a block of the area: 128 for bit areas, 32 for "C", "R", "T", 1 for
// "P" and "K"; 0 for a value that names no area.
uint32_t IOTypeLimit(int32_t io_type);

// The DataType a block takes when its IOType is set: "Digital" for bit areas, "Time" for
// "K", "Long" for the others.
int32_t DefaultDataType(int32_t io_type);

// The DataType a block takes when data_type (0 to 8) is written: bit areas always "Digital",
// "K" always "Time"; "C", "R", "T", "P" ignore "Ascii", "Digital" and "Time" (current stays).
int32_t DataTypeForArea(int32_t io_type, int32_t data_type, int32_t current);

// The area of a letter (letter case aside), kIOTypeCount when the text names none.
int32_t IOTypeFromLetter(std::string_view letter);
// The letter of an area, "ERROR" for a value that names none.
const char* IOTypeLetter(int32_t io_type);

enum class RangeField { kStartAddress, kEndAddress, kLength };

// The range that a write of one range property would give, or nothing when the value is not
// acceptable. StartAddress sets the start (and the end while no range is set); EndAddress the
// end (and the start while no range is set); Length n sets end = start + n - 1. The result
// must hold 1 to limit elements and end at or below element 65535.
std::optional<BlockRange> RangeAfterWrite(const BlockRange& current, RangeField field,
                                          uint32_t value, uint32_t limit);

// True when both ranges are set and share at least one element.
bool RangesShareElement(const BlockRange& a, const BlockRange& b);

// The range grown so that it holds address: the range itself when it holds it already; grown
// downwards (new start) or upwards (new end) when the grown range stays within limit; nothing
// when it cannot be grown that far or no range is set.
std::optional<BlockRange> RangeGrownTo(const BlockRange& range, uint32_t address, uint32_t limit);

}  // namespace qlx::server
