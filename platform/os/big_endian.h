#pragma once
// Big-endian (most significant byte first) 16- and 32-bit numbers in byte spans: the order of
// the PLC frames, the GUIDs on the bus and the stored images. The span starts at the number
// and holds at least its bytes; the caller checks that.
#include <cstdint>
#include <span>

namespace qlx::os {

constexpr uint16_t read_be16(std::span<const uint8_t> bytes) {
  return static_cast<uint16_t>((uint32_t{bytes[0]} << 8) | bytes[1]);
}

constexpr uint32_t read_be32(std::span<const uint8_t> bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

constexpr void write_be16(std::span<uint8_t> bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 8);
  bytes[1] = static_cast<uint8_t>(value);
}

constexpr void write_be32(std::span<uint8_t> bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

}  // namespace qlx::os
