#pragma once
// BlockStatusWord: the u16 status the store keeps beside each block. The low byte is an OPC
// Data Access quality (bits 7-6 quality, bits 5-2 substatus, bits 1-0 limit); the high byte is 0.
#include <cstdint>

using BlockStatusWord = uint16_t;

// The values the I/O server writes.
inline constexpr BlockStatusWord kBlockStatusBad = 0x00;            // bad, non-specific
inline constexpr BlockStatusWord kBlockStatusLastKnown = 0x14;      // bad, last known value
inline constexpr BlockStatusWord kBlockStatusCommFailure = 0x18;    // bad, communication failure
inline constexpr BlockStatusWord kBlockStatusDeviceFailure = 0x0C;  // bad, device failure
inline constexpr BlockStatusWord kBlockStatusGood = 0xC0;           // good

// Quality bits: 0 bad, 1 uncertain, 3 good.
inline constexpr uint32_t BlockStatusQuality(BlockStatusWord w) {
  return (w >> 6) & 0x3u;
}
inline constexpr uint32_t BlockStatusSubstatus(BlockStatusWord w) {
  return (w >> 2) & 0xFu;
}
inline constexpr uint32_t BlockStatusLimit(BlockStatusWord w) {
  return w & 0x3u;
}

// Image values are usable when the quality is good or the substatus is "last known value".
inline constexpr bool IsUsableBlockStatus(BlockStatusWord w) {
  return (w & 0xC0u) == 0xC0u || (w & 0x3Cu) == 0x14u;
}
