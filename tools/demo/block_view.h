#pragma once
// What a client of the common memory sees of one data block: its status word, image and time
// stamp, read through its own attachment, decoded by the block's data type for a person.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory30/common_memory_records.h"

class CCommonMemory;

namespace qlx::demo {

// A block as the demo configured it.
struct BlockInfo {
  std::string name;
  std::string device;
  IOTypeCode area = IOTypeCode::R;
  uint16_t start = 0;
  uint32_t length = 0;
  BlockTypeCode type = BlockTypeCode::UInt;
  uint16_t number = 0;  // store block number
  uint32_t handle = 0;  // object handle, the owner the store keeps beside the block
};

// One read of a block from the common memory.
struct BlockSnapshot {
  BlockStatusWord status = 0;
  DataBlockImage image{};
};

// Reads the block's status and whole image; nothing when the store refuses or the block number
// now belongs to another owner.
std::optional<BlockSnapshot> ReadBlock(CCommonMemory& memory, const BlockInfo& block);

// The raw elements of the image: bits (0/1) of a bit area, 32-bit register elements (controller
// order) of a register area.
std::vector<uint32_t> ImageElements(const BlockInfo& block, const DataBlockImage& image);

// The elements as text by the block's data type ("UInt": low 16 bits, "IEEE32": IEEE single,
// "Float": the controller's float, "Digital": one digit per bit, in groups of 8).
std::string ValuesText(const BlockInfo& block, const DataBlockImage& image);

// "0xC0 Good" and the like.
std::string QualityText(BlockStatusWord status);

// The image's time stamp as local date and time text; "-" when none was written.
std::string TimeStampText(const DataBlockImage& image);

const char* AreaLetter(IOTypeCode area);
const char* TypeName(BlockTypeCode type);

// Prints one aligned row per block (a heading first).
void PrintBlockTable(CCommonMemory& memory, const std::vector<BlockInfo>& blocks);

}  // namespace qlx::demo
