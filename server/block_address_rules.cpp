/*
 * Computes what a data block may cover: the element limit, byte size, data type and letter of an
 * I/O area, and the range of element addresses. The range functions leave their input alone and
 * return a new range, or nullopt when the result would break a rule, so a caller can keep the old
 * one. A range includes both ends, and length 0 marks one not set yet.
 */
#include "server/block_address_rules.h"

#include <algorithm>

namespace qlx::server {
namespace {

// Indexed by io_type, so the order must match the kIOType constants.
constexpr const char* kIOTypeLetters[kIOTypeCount] = {"I", "O", "F", "C", "R", "T", "P", "K"};

}  // namespace

bool IsBitArea(int32_t io_type) {
  return io_type == kIOTypeInput || io_type == kIOTypeOutput || io_type == kIOTypeFlag;
}

bool IsRegisterArea(int32_t io_type) {
  return io_type == kIOTypeCounter || io_type == kIOTypeRegister || io_type == kIOTypeTimer;
}

uint32_t IOTypeLimit(int32_t io_type) {
  if (IsBitArea(io_type)) return 128;
  if (IsRegisterArea(io_type)) return 32;
  if (io_type == kIOTypePulse || io_type == kIOTypeClock) return 1;
  return 0;
}

// Lengths above the area's limit are cut to it, and an unknown area gives 0. Bits are packed and
// rounded up: 10 inputs take (10 + 7) / 8 = 2 bytes.
uint32_t BlockBytesInUse(int32_t io_type, uint32_t length) {
  const uint32_t elements = std::min(length, IOTypeLimit(io_type));
  if (IsBitArea(io_type)) return (elements + 7) / 8;
  if (io_type == kIOTypeClock) return 8 * elements;
  return 4 * elements;
}

int32_t DefaultDataType(int32_t io_type) {
  if (IsBitArea(io_type)) return kDataTypeDigital;
  if (io_type == kIOTypeClock) return kDataTypeTime;
  return kDataTypeLong;
}

int32_t DataTypeForArea(int32_t io_type, int32_t data_type, int32_t current) {
  if (IsBitArea(io_type)) return kDataTypeDigital;
  if (io_type == kIOTypeClock) return kDataTypeTime;
  // The remaining areas do not take these three types, so the request is ignored and the current
  // type stays.
  if (data_type == kDataTypeAscii || data_type == kDataTypeDigital || data_type == kDataTypeTime) {
    return current;
  }
  return data_type;
}

int32_t IOTypeFromLetter(std::string_view letter) {
  if (letter.size() != 1) return kIOTypeCount;
  char c = letter[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (int32_t io_type = 0; io_type < kIOTypeCount; ++io_type) {
    if (kIOTypeLetters[io_type][0] == c) return io_type;
  }
  return kIOTypeCount;
}

const char* IOTypeLetter(int32_t io_type) {
  if (io_type < 0 || io_type >= kIOTypeCount) return "ERROR";
  return kIOTypeLetters[io_type];
}

// The area goes into bits 21 to 23 and the start into the low 16: area 2 with start 5 gives
// 0x400005.
uint32_t BlockInternalAddress(int32_t io_type, uint32_t start) {
  return (static_cast<uint32_t>(io_type & 0x7) << 21) | (start & 0xFFFFu);
}

std::optional<BlockRange> RangeAfterWrite(const BlockRange& current, RangeField field,
                                          uint32_t value, uint32_t limit) {
  BlockRange candidate = current;
  switch (field) {
    case RangeField::kStartAddress:
      if (value > kMaxElementAddress) return std::nullopt;
      candidate.start = value;
      // The first write to an unset range sets both ends, giving length 1.
      if (current.length == 0) candidate.end = value;
      break;
    case RangeField::kEndAddress:
      if (value > kMaxElementAddress) return std::nullopt;
      candidate.end = value;
      if (current.length == 0) candidate.start = value;
      break;
    case RangeField::kLength:
      if (value < 1 || value > limit) return std::nullopt;
      // Subtracting from the maximum checks the end before start + value - 1 is computed; value is
      // at least 1 here.
      if (current.start > kMaxElementAddress - (value - 1)) return std::nullopt;
      candidate.end = current.start + value - 1;
      break;
  }
  if (candidate.end < candidate.start) return std::nullopt;
  candidate.length = candidate.end - candidate.start + 1;
  if (candidate.length > limit) return std::nullopt;
  return candidate;
}

bool RangesShareElement(const BlockRange& a, const BlockRange& b) {
  if (a.length == 0 || b.length == 0) return false;
  return a.start <= b.end && b.start <= a.end;
}

// With limit 4, the range 10 to 12 grows to 10 to 13 for address 13, but address 14 would need 5
// elements and is refused.
std::optional<BlockRange> RangeGrownTo(const BlockRange& range, uint32_t address, uint32_t limit) {
  if (range.length == 0) return std::nullopt;
  if (address >= range.start && address <= range.end) return range;
  BlockRange grown = range;
  if (address < range.start) {
    if (range.end - address + 1 > limit) return std::nullopt;
    grown.start = address;
  } else {
    if (address - range.start + 1 > limit) return std::nullopt;
    grown.end = address;
  }
  grown.length = grown.end - grown.start + 1;
  return grown;
}

}  // namespace qlx::server
