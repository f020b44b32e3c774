/*
 * Prints a table of data blocks, one row each, with the quality, local time stamp and values found
 * in the common memory. PrintBlockTable drives the work: ReadBlock fills a local snapshot of
 * status and image, and the text functions then work on that snapshot without going back to the
 * memory. ImageElements turns the raw bytes into 32-bit elements, which ValuesText formats by
 * block type. A block that cannot be read still gets a row saying so. Nothing is kept between
 * calls.
 */
#include "tools/demo/block_view.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "common/plc_float.h"
#include "platform/memory30/common_memory.h"
#include "platform/os/big_endian.h"
#include "platform/os/locale_format.h"
#include "platform/os/time_convert.h"
#include "platform/os/win_error.h"
#include "server/engine/quality_text.h"

namespace qlx::demo {

// The block number alone is not enough: the slot must also report this block's handle as its
// owner, or the data would be another block's. Either failed call or a different owner gives
// nullopt.
std::optional<BlockSnapshot> ReadBlock(CCommonMemory& memory, const BlockInfo& block) {
  BlockSnapshot snapshot;
  uint32_t owner = 0;
  if (memory.GetDataBlockStatus(block.number, &snapshot.status, &owner) != ERROR_SUCCESS ||
      owner != block.handle) {
    return std::nullopt;
  }
  // Unchecked: the time stamp and type word lie beyond the bytes in use.
  if (memory.GetDataBlock(block.number, kDataBlockSize, &snapshot.image, 0, 1) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return snapshot;
}

// Bit areas give one element per bit, lowest bit first: element 10 is bit 2 of byte 1. Other areas
// give one big-endian 32-bit element per four bytes: element 3 is bytes 12 to 15. The result is
// shorter than block.length when the bytes in use run out first.
std::vector<uint32_t> ImageElements(const BlockInfo& block, const DataBlockImage& image) {
  std::vector<uint32_t> elements;
  const uint32_t ioType = static_cast<uint32_t>(block.area);
  const uint32_t bytes = DataImageBytesInUse(ioType, block.length);
  for (uint32_t k = 0; k < block.length; ++k) {
    if (IsBitArea(ioType)) {
      if (k / 8 >= bytes) break;
      elements.push_back((image.data[k / 8] >> (k % 8)) & 1u);
    } else {
      const uint32_t at = 4 * k;
      if (at + 4 > bytes) break;
      elements.push_back(qlx::os::read_be32(std::span(image.data).subspan(at)));
    }
  }
  return elements;
}

// Digital values run together in groups of eight, so ten bits read like "10110000 01"; other types
// are parted by single blanks.
std::string ValuesText(const BlockInfo& block, const DataBlockImage& image) {
  std::string text;
  const std::vector<uint32_t> elements = ImageElements(block, image);
  for (size_t k = 0; k < elements.size(); ++k) {
    const uint32_t element = elements[k];
    char value[32];
    switch (block.type) {
      case BlockTypeCode::Digital:
        if (k != 0 && k % 8 == 0) text += ' ';
        text += element != 0 ? '1' : '0';
        // Goes on with the next element of the loop, past the append below, because value is not
        // filled for Digital.
        continue;
      case BlockTypeCode::UInt:
        // 16-bit types also occupy a full element, and only its low half counts: 0x0000FFFE prints
        // as 65534 here and as -2 for SInt.
        std::snprintf(value, sizeof value, "%u", element & 0xFFFFu);
        break;
      case BlockTypeCode::SInt:
        std::snprintf(value, sizeof value, "%d", static_cast<int16_t>(element));
        break;
      case BlockTypeCode::IEEE32:
        // Reinterprets the bits instead of converting the number: 0x3F800000 prints as 1. Float
        // elements need PlcFloatToIeee first.
        std::snprintf(value, sizeof value, "%g", std::bit_cast<float>(element));
        break;
      case BlockTypeCode::Float:
        std::snprintf(value, sizeof value, "%g", PlcFloatToIeee(element));
        break;
      case BlockTypeCode::SLong:
        std::snprintf(value, sizeof value, "%d", static_cast<int32_t>(element));
        break;
      default:
        std::snprintf(value, sizeof value, "%u", element);
        break;
    }
    if (!text.empty()) text += ' ';
    text += value;
  }
  return text;
}

std::string QualityText(BlockStatusWord status) {
  char words[kQualityTextSize] = "";
  QualityToText(&status, words);
  char text[kQualityTextSize + 16];
  std::snprintf(text, sizeof text, "0x%02X %s", static_cast<unsigned>(status), words);
  return text;
}

std::string TimeStampText(const DataBlockImage& image) {
  FILETIME utc;
  std::memcpy(&utc, &image.readTime, sizeof utc);
  FILETIME local{};
  SYSTEMTIME time{};
  // A zero stamp is tested first, as it would otherwise convert to a date in 1601.
  if (qlx::os::filetime_to_u64(utc) == 0 || !FileTimeToLocalFileTime(&utc, &local) ||
      !FileTimeToSystemTime(&local, &time)) {
    return "-";
  }
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03u", static_cast<unsigned>(time.wMilliseconds));
  // "MM/DD/YY hh:mm:ss" + milliseconds + " AM"
  std::string text = qlx::os::format_date_time_text(time);
  // The last blank stands before AM or PM, so the milliseconds land after the seconds: "02:05:09
  // PM" becomes "02:05:09.007 PM".
  const size_t space = text.rfind(' ');
  if (space != std::string::npos) text.insert(space, millis);
  return text;
}

// The letters stand in the numeric order of IOTypeCode, so both must change together; a value past
// the table gives "?".
const char* AreaLetter(IOTypeCode area) {
  static constexpr const char* kLetters[kIOTypeCodeCount] = {"I", "O", "F", "C",
                                                             "R", "T", "P", "K"};
  const auto index = static_cast<uint32_t>(area);
  return index < kIOTypeCodeCount ? kLetters[index] : "?";
}

const char* TypeName(BlockTypeCode type) {
  static constexpr const char* kNames[kBlockTypeCodeCount] = {
      "Ascii", "SInt", "UInt", "Float", "Digital", "Time", "Long", "SLong", "IEEE32"};
  const auto index = static_cast<uint32_t>(type);
  return index < kBlockTypeCodeCount ? kNames[index] : "?";
}

// "0x18 Bad, Comm failure" fits; longer texts push the row along.
constexpr int kQualityWidth = 22;

void PrintBlockTable(CCommonMemory& memory, const std::vector<BlockInfo>& blocks) {
  std::printf("  %-8s %-6s %-11s %-8s %-*s %-25s %s\n", "block", "device", "area", "type",
              kQualityWidth, "quality", "time stamp (local)", "values");
  for (const BlockInfo& block : blocks) {
    char area[32];
    // The range includes its last element: start 100 with length 10 prints "100..109".
    std::snprintf(area, sizeof area, "%s %u..%u", AreaLetter(block.area),
                  static_cast<unsigned>(block.start),
                  static_cast<unsigned>(block.start + block.length - 1));
    const std::optional<BlockSnapshot> snapshot = ReadBlock(memory, block);
    if (!snapshot) {
      std::printf("  %-8s %-6s %-11s %-8s (not readable from the common memory)\n",
                  block.name.c_str(), block.device.c_str(), area, TypeName(block.type));
      continue;
    }
    // The widths repeat those of the heading and must change with them. The temporary strings live
    // until printf returns, so their c_str() pointers stay valid.
    std::printf("  %-8s %-6s %-11s %-8s %-*s %-25s %s\n", block.name.c_str(), block.device.c_str(),
                area, TypeName(block.type), kQualityWidth, QualityText(snapshot->status).c_str(),
                TimeStampText(snapshot->image).c_str(), ValuesText(block, snapshot->image).c_str());
  }
}

}  // namespace qlx::demo
