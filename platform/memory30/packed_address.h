#pragma once
// PackedAddress: the 32-bit name of one data point, and the internal address of a data block.
//   bits 0-15  element address (absolute controller address)
//   bits 16-20 bit number inside a register element (0 for other points)
//   bits 21-23 data area (IOTypeCode)
//   bits 24-31 always 0
#include <cstdint>

// Data areas of a block.
enum class IOTypeCode : uint32_t {
  I = 0,  // bit areas
  O = 1,
  F = 2,
  C = 3,  // register areas
  R = 4,
  T = 5,
  P = 6,  // one 4-byte element
  K = 7,  // controller clock
};
inline constexpr uint32_t kIOTypeCodeCount = 8;

inline constexpr bool IsBitArea(uint32_t ioType) {
  return ioType <= 2;
}
inline constexpr bool IsRegisterArea(uint32_t ioType) {
  return ioType >= 3 && ioType <= 5;
}

struct PackedAddress {
  uint32_t value;

  static constexpr uint32_t kElementMask = 0xFFFFu;
  static constexpr uint32_t kBitShift = 16;
  static constexpr uint32_t kBitMask = 0x1Fu;
  static constexpr uint32_t kIOTypeShift = 21;
  static constexpr uint32_t kIOTypeMask = 0x7u;
  static constexpr uint32_t kReservedMask = 0xFF000000u;

  // Fields wider than their bits are masked; callers pass checked values.
  static constexpr PackedAddress Make(uint32_t ioType, uint16_t element, uint32_t bit) {
    return PackedAddress{((ioType & kIOTypeMask) << kIOTypeShift) |
                         ((bit & kBitMask) << kBitShift) | element};
  }

  constexpr uint16_t Element() const { return static_cast<uint16_t>(value & kElementMask); }
  constexpr uint32_t Bit() const { return (value >> kBitShift) & kBitMask; }
  constexpr uint32_t IOType() const { return (value >> kIOTypeShift) & kIOTypeMask; }
  // A value read from outside is well formed when its bits 24-31 are 0.
  constexpr bool IsWellFormed() const { return (value & kReservedMask) == 0; }

  friend constexpr bool operator==(PackedAddress a, PackedAddress b) = default;
};
static_assert(sizeof(PackedAddress) == 4);

// Internal address of a block as the store keeps it: IOType << 21 | StartAddress.
inline constexpr uint32_t MakeInternalAddress(uint32_t ioType, uint16_t startAddress) {
  return PackedAddress::Make(ioType, startAddress, 0).value;
}
