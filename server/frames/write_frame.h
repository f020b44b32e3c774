#pragma once
// Write frames of a data block made from OutputRecords: the check of a record that arrives from
// outside, the frame of one record (single bit, one register element, several elements, clock)
// and the application of a gathered block write to the data of a combined write. Pure
// functions of the record, the block's facts and its last-read register copy.
#include <array>
#include <cstdint>
#include <span>

#include "platform/memory30/common_memory_records.h"
#include "server/frames/block_address_rules.h"

namespace qlx::server {

// What a write frame depends on besides the record.
struct BlockWriteTarget {
  int32_t io_type = 0;
  int32_t data_type = 0;
  BlockRange range;
  uint8_t station = 0;
};

// Bytes sent for n data bytes of a multi-element write: n padded with zeros to whole registers.
constexpr uint32_t PaddedRegisterBytes(uint32_t n) {
  return (n + 3u) & ~3u;
}

// Elements a record writes: one for a digital record and in bit areas, "P" and "K"; for an
// analog or text record of "C", "R", "T" its data bytes padded to whole registers (at least one).
uint32_t RecordElementCount(const OutputRecord& record, int32_t io_type);

// A record taken from the common memory may be handed to a block when it is well formed
// (ModeKind 1-3, ValueCode 0, 2, 3, 4, 18 or 19, at most 256 data bytes, bits 24-31 of the
// address clear), names the block's area and every element it writes lies in the block's range.
bool OutputRecordFitsBlock(const OutputRecord& record, int32_t io_type, const BlockRange& range);

// The 4 bytes of one register element for an analog record: 2/18 the 16-bit value, 3/19 the
// 32-bit value, 4 the single as IEEE bits for DataType 8 "IEEE32", else as a PlcFloat; any other
// code: the record's first four data bytes as they are.
std::array<uint8_t, 4> AnalogRegisterElement(const OutputRecord& record, int32_t data_type);

// Sets or clears bit b of a register element (4 bytes, controller order).
void SetRegisterBit(std::span<uint8_t, 4> element, uint32_t bit, bool value);

// The write frame of a record for the block. A digital record of "C", "R", "T" is built on
// element k of register_copy (the block's last-read payload, 4 x Length bytes) and stored back
// into it. Answers the frame length; 0 when no frame is to be sent (the write passes EndAddress,
// the element lies outside the block, the area takes no writes).
uint32_t BuildOutputFrame(std::span<uint8_t> frame, const OutputRecord& record,
                          const BlockWriteTarget& target, std::span<uint8_t> register_copy);

// Applies one gathered write to the data of a combined write (4 x Length bytes from the block's
// first element): a digital record on the register copy (which it updates), an analog record
// by its ValueCode, a text from byte 4k on, bounded by the data. Nothing outside the block.
void ApplyBlockWrite(std::span<uint8_t> data, std::span<uint8_t> register_copy,
                     const OutputRecord& record, int32_t data_type, const BlockRange& range);

}  // namespace qlx::server
