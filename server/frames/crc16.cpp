#include "server/frames/crc16.h"

#include <array>

namespace qlx::server {
namespace {

// table[i]: the kind-2 CRC of the byte i shifted through eight steps from i << 8.
constexpr std::array<uint16_t, 256> MakeFrameTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021u)
                                 : static_cast<uint16_t>(crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kFrameTable = MakeFrameTable();

}  // namespace

uint16_t Crc16Arc(std::span<const uint8_t> bytes, uint16_t start) {
  uint16_t crc = start;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = (crc & 1u) != 0;
      crc = static_cast<uint16_t>(crc >> 1);
      if (low) crc ^= 0xA001u;
    }
  }
  return crc;
}

uint16_t Sum8(std::span<const uint8_t> bytes, uint16_t start) {
  if (bytes.empty()) return start;
  uint8_t sum = static_cast<uint8_t>(start & 0xFFu);
  for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}

uint16_t Crc16Frame(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (const uint8_t byte : bytes) {
    crc = static_cast<uint16_t>((crc << 8) ^ kFrameTable[((crc >> 8) ^ byte) & 0xFFu]);
  }
  return crc;
}

bool CalcChecksum(const uint8_t* bytes, uint32_t length, uint16_t* value, uint32_t kind) {
  if (value == nullptr || (bytes == nullptr && length != 0)) return false;
  const std::span<const uint8_t> data(bytes, length);
  switch (kind) {
    case kChecksumCrc16Arc:
      *value = Crc16Arc(data, *value);
      return true;
    case kChecksumSum8:
      *value = Sum8(data, *value);
      return true;
    case kChecksumCrc16Frame:
      *value = Crc16Frame(data);
      return true;
    default:
      return false;
  }
}

uint16_t DeviceNameCrc(std::string_view name) {
  return Crc16Arc(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()), 0);
}

}  // namespace qlx::server
