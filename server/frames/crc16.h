#pragma once
// The check values of the controller protocol:
//   kind 0: CRC-16 with the reflected polynomial 0xA001 (CRC-16/ARC when started at 0),
//           continuing from a start value; used for the device id;
//   kind 1: 8-bit sum of the bytes, continuing from the low byte of a start value;
//   kind 2: CRC-16 with the polynomial 0x1021, most significant bit first, always from 0
//           (CRC-16/XMODEM); the check word of every request and answer frame.
// No final inversion in any kind.
#include <cstdint>
#include <span>
#include <string_view>

namespace qlx::server {

inline constexpr uint32_t kChecksumCrc16Arc = 0;
inline constexpr uint32_t kChecksumSum8 = 1;
inline constexpr uint32_t kChecksumCrc16Frame = 2;

// Kind 0 over bytes, continuing from start.
uint16_t Crc16Arc(std::span<const uint8_t> bytes, uint16_t start = 0);
// Kind 1 over bytes, continuing from start: the low byte of the sum, or start itself when
// there are no bytes.
uint16_t Sum8(std::span<const uint8_t> bytes, uint16_t start = 0);
// Kind 2 over bytes (0 for none).
uint16_t Crc16Frame(std::span<const uint8_t> bytes);

// The three kinds behind one call: value holds the start value (kinds 0 and 1) and receives
// the result. False, value untouched, for an unknown kind or for no bytes with a length.
bool CalcChecksum(const uint8_t* bytes, uint32_t length, uint16_t* value, uint32_t kind);

// Kind 0 from 0 over the bytes of a device name: the upper half of the device id.
uint16_t DeviceNameCrc(std::string_view name);

}  // namespace qlx::server
