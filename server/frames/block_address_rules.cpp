/*
 * Decides which length and data type a block's area permits, and which element range results from
 * a property write or from growth to take in another address. The functions share no state and
 * change none of their arguments. The range functions work on a copy and return it, or nothing on
 * refusal, so a caller still holds its old range after a failed attempt.
 */
#include "server/frames/block_address_rules.h"

#include <algorithm>

#include "platform/os/ascii_case.h"

namespace qlx::server {
namespace {

constexpr const char* kIOTypeLetters[kIOTypeCount] = {"I", "O", "F", "C", "R", "T", "P", "K"};

// The sign is tested before the cast, because -1 would turn into 4294967295 as an unsigned number.
bool is_bit_area(int32_t io_type) {
  return io_type >= 0 && IsBitArea(static_cast<uint32_t>(io_type));
}
bool is_register_area(int32_t io_type) {
  return io_type >= 0 && IsRegisterArea(static_cast<uint32_t>(io_type));
}

}  // namespace

uint32_t IOTypeLimit(int32_t io_type) {
  if (is_bit_area(io_type)) return 128;
  if (is_register_area(io_type)) return 32;
  if (io_type == IOTypeValue(IOTypeCode::P) || io_type == IOTypeValue(IOTypeCode::K)) return 1;
  return 0;
}

int32_t DefaultDataType(int32_t io_type) {
  if (is_bit_area(io_type)) return DataTypeValue(BlockTypeCode::Digital);
  if (io_type == IOTypeValue(IOTypeCode::K)) return DataTypeValue(BlockTypeCode::Time);
  return DataTypeValue(BlockTypeCode::Long);
}

int32_t DataTypeForArea(int32_t io_type, int32_t data_type, int32_t current) {
  if (is_bit_area(io_type)) return DataTypeValue(BlockTypeCode::Digital);
  if (io_type == IOTypeValue(IOTypeCode::K)) return DataTypeValue(BlockTypeCode::Time);
  if (data_type == DataTypeValue(BlockTypeCode::Ascii) ||
      data_type == DataTypeValue(BlockTypeCode::Digital) ||
      data_type == DataTypeValue(BlockTypeCode::Time)) {
    return current;
  }
  return data_type;
}

int32_t IOTypeFromLetter(std::string_view letter) {
  if (letter.size() != 1) return kIOTypeCount;
  const char c = qlx::os::ascii_upper(letter[0]);
  for (int32_t io_type = 0; io_type < kIOTypeCount; ++io_type) {
    if (kIOTypeLetters[io_type][0] == c) return io_type;
  }
  return kIOTypeCount;
}

const char* IOTypeLetter(int32_t io_type) {
  if (io_type < 0 || io_type >= kIOTypeCount) return "ERROR";
  return kIOTypeLetters[io_type];
}

std::optional<BlockRange> RangeAfterWrite(const BlockRange& current, RangeField field,
                                          uint32_t value, uint32_t limit) {
  BlockRange candidate = current;
  switch (field) {
    case RangeField::kStartAddress:
      if (value > kMaxElementAddress) return std::nullopt;
      candidate.start = value;
      if (current.length == 0) candidate.end = value;
      break;
    case RangeField::kEndAddress:
      if (value > kMaxElementAddress) return std::nullopt;
      candidate.end = value;
      if (current.length == 0) candidate.start = value;
      break;
    case RangeField::kLength:
      if (value < 1 || value > limit) return std::nullopt;
      // The check above keeps value - 1 from wrapping below zero. Start 65530 with length 6 ends
      // at 65535 and passes; length 7 is refused.
      if (current.start > kMaxElementAddress - (value - 1)) return std::nullopt;
      candidate.end = current.start + value - 1;
      break;
  }
  // Order is tested before the unsigned subtraction, which would wrap otherwise. For 10 to 19, a
  // write of start 20 is refused; the end has to be moved first.
  if (candidate.end < candidate.start) return std::nullopt;
  candidate.length = candidate.end - candidate.start + 1;
  if (candidate.length > limit) return std::nullopt;
  return candidate;
}

bool RangesShareElement(const BlockRange& a, const BlockRange& b) {
  if (a.length == 0 || b.length == 0) return false;
  return a.start <= b.end && b.start <= a.end;
}

std::optional<BlockRange> RangeGrownTo(const BlockRange& range, uint32_t address, uint32_t limit) {
  if (range.length == 0) return std::nullopt;
  if (address >= range.start && address <= range.end) return range;
  BlockRange grown = range;
  // The gap counts towards the length: 10 to 19 grown to address 5 becomes 5 to 19 with 15
  // elements, which a limit of 16 allows, while address 3 would need 17.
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
