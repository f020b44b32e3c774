#include "server/frames/crc16.h"

#include <array>

namespace qlx::server {
namespace {

// tables[k][i]: the kind-2 CRC from 0 of the byte i followed by k zero bytes. A CRC without a
// final step is linear: a register r before bytes b0..b3 acts as r's high byte xor b0 and its
// low byte xor b1 from 0, so four bytes take four independent look-ups.
constexpr std::array<std::array<uint16_t, 256>, 4> MakeFrameTables() {
  std::array<std::array<uint16_t, 256>, 4> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021u)
                                 : static_cast<uint16_t>(crc << 1);
    }
    tables[0][i] = crc;
  }
  for (size_t k = 1; k < 4; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint16_t before = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>((before << 8) ^ tables[0][before >> 8]);
    }
  }
  return tables;
}

constexpr std::array<std::array<uint16_t, 256>, 4> kFrameTables = MakeFrameTables();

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
  const auto& t = kFrameTables;
  uint16_t crc = 0;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  for (; left >= 4; left -= 4, p += 4) {
    crc = static_cast<uint16_t>(t[3][(crc >> 8) ^ p[0]] ^ t[2][(crc & 0xFFu) ^ p[1]] ^ t[1][p[2]] ^
                                t[0][p[3]]);
  }
  for (; left > 0; --left, ++p) {
    crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFFu]);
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
