/*
 * Builds the write requests that go into the output queue, checks them when they come out, and
 * works out how many image bytes a block uses. The builders start from a zeroed record and fill in
 * only what their kind needs. On the way back ParseOutputRecord copies the raw bytes and lets
 * IsWellFormed decide; the value readers check neither kind nor length, so they rely on that step
 * having come first.
 */
#include "platform/memory30/common_memory_records.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// `bytes` is at most 4, as a shift of 32 or more is undefined. For 0x1234 and 2 bytes, out becomes
// 34 12.
void put_le(uint8_t* out, uint32_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le(const uint8_t* in, uint32_t bytes) {
  uint32_t value = 0;
  // The cast comes before the shift: a byte of 0x80 or more, promoted to int and shifted by 24,
  // would reach the sign bit.
  for (uint32_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

OutputRecord zeroed_record(PackedAddress address, uint32_t owner, ModeKind kind) {
  // Zeroes the reserved fields and the unused data tail too, and leaves valueCode at None for
  // digital and text records.
  OutputRecord record{};
  record.packedAddress = address;
  record.owner = owner;
  record.modeKind = kind;
  return record;
}

OutputRecord analog_record(PackedAddress address, uint32_t owner, ValueCode code, uint32_t raw,
                           uint32_t bytes) {
  OutputRecord record = zeroed_record(address, owner, ModeKind::Analog);
  record.valueCode = code;
  record.dataLength = bytes;
  put_le(record.data, raw, bytes);
  return record;
}

// Fewest data bytes that carry the record's value.
uint32_t minimum_data_length(ModeKind mode_kind, ValueCode value_code) {
  if (mode_kind == ModeKind::Text) return 1;
  if (mode_kind != ModeKind::Analog) return 0;
  switch (EffectiveValueCode(value_code)) {
    case ValueCode::I2:
      return 2;
    case ValueCode::I4:
    case ValueCode::R4:
      return 4;
    // None needs no bytes, so an empty block write passes the length check.
    default:
      return 0;
  }
}

}  // namespace

uint32_t DataImageBytesInUse(uint32_t ioType, uint32_t length) {
  if (length == 0) return 0;  // a block without a range uses nothing
  if (IsBitArea(ioType)) return std::min((length + 7) / 8, kMaxBitAreaBytesInUse);
  // Limited before the multiplication, so a huge length cannot overflow: 10 gives 40, 40 gives 32
  // * 4 = 128.
  if (IsRegisterArea(ioType)) return std::min(length, kMaxRegisterBytesInUse / 4) * 4;
  if (ioType == static_cast<uint32_t>(IOTypeCode::P)) return 4;
  if (ioType == static_cast<uint32_t>(IOTypeCode::K)) return 8;
  return 0;
}

// `code` is not checked against the width: with I4 the 2 bytes stored here fall short of the 4
// that IsWellFormed asks for.
OutputRecord OutputRecord::Analog16(PackedAddress address, uint32_t owner, uint16_t raw,
                                    ValueCode code) {
  return analog_record(address, owner, code, raw, 2);
}

OutputRecord OutputRecord::Analog32(PackedAddress address, uint32_t owner, uint32_t raw,
                                    ValueCode code) {
  return analog_record(address, owner, code, raw, 4);
}

OutputRecord OutputRecord::AnalogSingle(PackedAddress address, uint32_t owner, float value) {
  return analog_record(address, owner, ValueCode::R4, std::bit_cast<uint32_t>(value), 4);
}

OutputRecord OutputRecord::Digital(PackedAddress address, uint32_t owner, bool value) {
  OutputRecord record = zeroed_record(address, owner, ModeKind::Digital);
  record.dataLength = 1;
  record.data[0] = value ? 1 : 0;
  return record;
}

OutputRecord OutputRecord::Text(PackedAddress address, uint32_t owner, std::string_view text) {
  OutputRecord record = zeroed_record(address, owner, ModeKind::Text);
  // An empty text gives length 0, which IsWellFormed refuses.
  const size_t length = std::min<size_t>(text.size(), kOutputDataSize);
  std::memcpy(record.data, text.data(), length);
  record.dataLength = static_cast<uint32_t>(length);
  return record;
}

std::optional<OutputRecord> OutputRecord::BlockWrite(PackedAddress address, uint32_t owner,
                                                     std::span<const uint8_t> bytes) {
  if (bytes.size() > kOutputDataSize) return std::nullopt;
  OutputRecord record = zeroed_record(address, owner, ModeKind::Analog);
  record.valueCode = ValueCode::None;
  // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (!bytes.empty()) std::memcpy(record.data, bytes.data(), bytes.size());
  record.dataLength = static_cast<uint32_t>(bytes.size());
  return record;
}

bool OutputRecord::IsWellFormed() const {
  return dataLength <= kOutputDataSize && IsKnownModeKind(static_cast<uint32_t>(modeKind)) &&
         IsKnownValueCode(valueCode) && packedAddress.IsWellFormed() &&
         dataLength >= minimum_data_length(modeKind, valueCode);
}

std::span<const uint8_t> OutputRecord::Data() const {
  return {data, std::min(dataLength, kOutputDataSize)};
}

uint16_t OutputRecord::Raw16() const {
  return static_cast<uint16_t>(get_le(data, 2));
}
uint32_t OutputRecord::Raw32() const {
  return get_le(data, 4);
}
float OutputRecord::Single() const {
  return std::bit_cast<float>(get_le(data, 4));
}
bool OutputRecord::DigitalValue() const {
  return data[0] != 0;
}

std::optional<OutputRecord> ParseOutputRecord(std::span<const uint8_t> bytes) {
  if (bytes.size() != kOutputRecordSize) return std::nullopt;
  OutputRecord record;
  // The check runs on this copy, so a later change of the source bytes cannot alter what was
  // checked.
  std::memcpy(&record, bytes.data(), sizeof record);
  if (!record.IsWellFormed()) return std::nullopt;
  return record;
}
