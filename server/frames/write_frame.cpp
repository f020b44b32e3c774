#include "server/frames/write_frame.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "common/plc_float.h"
#include "server/frames/plc_frames.h"

namespace qlx::server {
namespace {

bool IsRegisterBlock(int32_t io_type) {
  return io_type >= 0 && IsRegisterArea(static_cast<uint32_t>(io_type));
}

// Element k of the block for an absolute element address; nothing outside the range.
std::optional<uint32_t> ElementIndex(uint32_t element, const BlockRange& range) {
  if (range.length == 0 || element < range.start || element > range.end) return std::nullopt;
  return element - range.start;
}

// The register element k of `bytes` (4 x Length bytes), when it lies inside.
std::optional<std::span<uint8_t, 4>> RegisterAt(std::span<uint8_t> bytes, uint32_t k) {
  if ((size_t{k} + 1) * 4 > bytes.size()) return std::nullopt;
  return bytes.subspan(size_t{k} * 4).first<4>();
}

// The record's first (up to) four data bytes as they are, zero-padded.
std::array<uint8_t, 4> RawRegisterElement(const OutputRecord& record) {
  std::array<uint8_t, 4> element{};
  const auto data = record.Data();
  std::copy_n(data.begin(), std::min<size_t>(data.size(), 4), element.begin());
  return element;
}

}  // namespace

uint32_t RecordElementCount(const OutputRecord& record, int32_t io_type) {
  if (!IsRegisterBlock(io_type) || record.modeKind == ModeKind::Digital) return 1;
  const uint32_t bytes = PaddedRegisterBytes(std::min(record.dataLength, kOutputDataSize));
  return std::max(1u, bytes / 4);
}

bool OutputRecordFitsBlock(const OutputRecord& record, int32_t io_type, const BlockRange& range) {
  if (!record.IsWellFormed() || io_type < 0) return false;
  if (record.packedAddress.IOType() != static_cast<uint32_t>(io_type)) return false;
  const uint32_t element = record.packedAddress.Element();
  if (range.length == 0 || element < range.start) return false;
  return element + RecordElementCount(record, io_type) - 1 <= range.end;
}

std::array<uint8_t, 4> AnalogRegisterElement(const OutputRecord& record, int32_t data_type) {
  switch (EffectiveValueCode(record.valueCode)) {
    case ValueCode::I2:
      return RegisterElement16(record.Raw16());
    case ValueCode::I4:
      return RegisterElement32(record.Raw32());
    case ValueCode::R4:
      return RegisterElement32(data_type == DataTypeValue(BlockTypeCode::IEEE32)
                                   ? std::bit_cast<uint32_t>(record.Single())
                                   : IeeeToPlcFloat(record.Single()));
    default:
      return RawRegisterElement(record);
  }
}

void SetRegisterBit(std::span<uint8_t, 4> element, uint32_t bit, bool value) {
  uint32_t word = GetU32(element, 0);
  const uint32_t mask = 1u << (bit & 31u);
  word = value ? (word | mask) : (word & ~mask);
  PutU32(element, 0, word);
}

uint32_t BuildOutputFrame(std::span<uint8_t> frame, const OutputRecord& record,
                          const BlockWriteTarget& target, std::span<uint8_t> register_copy) {
  const uint32_t element = record.packedAddress.Element();
  const int32_t io_type = target.io_type;
  if (io_type == IOTypeValue(IOTypeCode::K)) return BuildClockWrite(frame, target.station);
  if (io_type == IOTypeValue(IOTypeCode::O) || io_type == IOTypeValue(IOTypeCode::F)) {
    return BuildBitWrite(frame, io_type, element, record.DigitalValue(), target.station);
  }
  if (!IsRegisterBlock(io_type)) return 0;

  if (record.modeKind == ModeKind::Digital) {
    const auto k = ElementIndex(element, target.range);
    if (!k) return 0;
    const auto copy = RegisterAt(register_copy, *k);
    if (!copy) return 0;
    SetRegisterBit(*copy, record.packedAddress.Bit(), record.DigitalValue());
    std::array<uint8_t, 4> bytes{};
    std::copy(copy->begin(), copy->end(), bytes.begin());
    return BuildRegisterWrite(frame, io_type, element, bytes, target.station);
  }

  const auto data = record.Data();
  if (data.size() > 4) {
    // Several elements: the data bytes padded to whole registers, all inside the block.
    const uint32_t padded = PaddedRegisterBytes(static_cast<uint32_t>(data.size()));
    if (element + padded / 4 - 1 > target.range.end) return 0;
    std::array<uint8_t, kOutputDataSize> bytes{};
    std::copy(data.begin(), data.end(), bytes.begin());
    return BuildBlockWrite(frame, io_type, element, std::span<const uint8_t>(bytes.data(), padded),
                           target.station);
  }
  const std::array<uint8_t, 4> bytes = record.modeKind == ModeKind::Analog
                                           ? AnalogRegisterElement(record, target.data_type)
                                           : RawRegisterElement(record);
  return BuildRegisterWrite(frame, io_type, element, bytes, target.station);
}

void ApplyBlockWrite(std::span<uint8_t> data, std::span<uint8_t> register_copy,
                     const OutputRecord& record, int32_t data_type, const BlockRange& range) {
  const auto k = ElementIndex(record.packedAddress.Element(), range);
  if (!k) return;
  if (record.modeKind == ModeKind::Digital) {
    const auto copy = RegisterAt(register_copy, *k);
    const auto target = RegisterAt(data, *k);
    if (!copy || !target) return;
    SetRegisterBit(*copy, record.packedAddress.Bit(), record.DigitalValue());
    std::copy(copy->begin(), copy->end(), target->begin());
    return;
  }
  if (record.modeKind == ModeKind::Text) {
    const auto text = record.Data();
    const size_t at = size_t{*k} * 4;
    if (at >= data.size()) return;
    const size_t count = std::min(text.size(), data.size() - at);
    std::copy_n(text.begin(), count, data.begin() + static_cast<std::ptrdiff_t>(at));
    return;
  }
  switch (EffectiveValueCode(record.valueCode)) {
    case ValueCode::I2:
    case ValueCode::I4:
    case ValueCode::R4:
      if (const auto target = RegisterAt(data, *k)) {
        const auto element = AnalogRegisterElement(record, data_type);
        std::copy(element.begin(), element.end(), target->begin());
      }
      return;
    default:
      return;  // other codes leave the element as it is
  }
}

}  // namespace qlx::server
