#pragma once
// Records that cross the common memory between the I/O server and its clients, and the two
// records of exception reporting. All multi-byte fields are little-endian (host order) unless
// said otherwise; the data image holds controller data in the controller's (big-endian) order.
// Every record read from the common memory is outside input: check it before use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/memory30/block_status_word.h"
#include "platform/memory30/packed_address.h"
#include "platform/os/time_types.h"

// Value type of a block's points, the type word at offset 258 of its image.
enum class BlockTypeCode : uint16_t {
  Ascii = 0,
  SInt = 1,
  UInt = 2,
  Float = 3,  // PlcFloat
  Digital = 4,
  Time = 5,
  Long = 6,
  SLong = 7,
  IEEE32 = 8,
};
inline constexpr uint32_t kBlockTypeCodeCount = 9;

// ---------------------------------------------------------------------------------------------
// DataBlockImage: the 260-byte store block of every configured data block.

inline constexpr uint32_t kDataBlockSize = 260;         // size of a data block's store block
inline constexpr uint32_t kDataImageSize = 250;         // data image at offset 0
inline constexpr uint32_t kImageTimeStampOffset = 250;  // FILETIME of the last accepted answer
inline constexpr uint32_t kImageTypeCodeOffset = 258;   // BlockTypeCode
inline constexpr uint32_t kMaxBitAreaBytesInUse = 16;
inline constexpr uint32_t kMaxRegisterBytesInUse = 128;

#pragma pack(push, 1)
struct DataBlockImage {
  uint8_t data[kDataImageSize];
  FILETIME readTime;       // UTC; unaligned, so copy it rather than take its address
  uint16_t blockTypeCode;  // BlockTypeCode
};
#pragma pack(pop)
static_assert(sizeof(DataBlockImage) == kDataBlockSize);
static_assert(offsetof(DataBlockImage, data) == 0);
static_assert(offsetof(DataBlockImage, readTime) == kImageTimeStampOffset);
static_assert(offsetof(DataBlockImage, blockTypeCode) == kImageTypeCodeOffset);
static_assert(std::is_trivially_copyable_v<DataBlockImage>);

// Image bytes a block of this area and length uses: bit areas ceil(length / 8) (at most 16),
// register areas 4 x length (at most 128), "P" 4, "K" 8; 0 for an unknown area and for a
// block without a range (length 0).
uint32_t DataImageBytesInUse(uint32_t ioType, uint32_t length);

// ---------------------------------------------------------------------------------------------
// OutputRecord: one write request in the output queue.

// VARIANT type code of an analog value; 18 is handled as 2 and 19 as 3.
enum class ValueCode : uint8_t {
  None = 0,  // no analog value (text, digital, combined block write)
  I2 = 2,
  I4 = 3,
  R4 = 4,
  UI2 = 18,
  UI4 = 19,
};
// 18 -> 2, 19 -> 3, others unchanged.
inline constexpr ValueCode EffectiveValueCode(ValueCode code) {
  if (code == ValueCode::UI2) return ValueCode::I2;
  if (code == ValueCode::UI4) return ValueCode::I4;
  return code;
}
inline constexpr bool IsKnownValueCode(ValueCode code) {
  switch (code) {
    case ValueCode::None:
    case ValueCode::I2:
    case ValueCode::I4:
    case ValueCode::R4:
    case ValueCode::UI2:
    case ValueCode::UI4:
      return true;
  }
  return false;
}

enum class ModeKind : uint32_t {
  Analog = 1,
  Digital = 2,
  Text = 3,
};
inline constexpr bool IsKnownModeKind(uint32_t kind) {
  return kind >= 1 && kind <= 3;
}

inline constexpr uint32_t kOutputRecordSize = 280;
inline constexpr uint32_t kOutputDataSize = 256;

struct OutputRecord {
  uint32_t reserved0;
  PackedAddress packedAddress;  // the point written
  ValueCode valueCode;
  uint8_t reserved1[3];
  uint32_t owner;  // object handle of the data block
  ModeKind modeKind;
  uint32_t dataLength;  // 0..256
  uint8_t data[kOutputDataSize];

  // Zeroed records for each kind. Analog values are stored little-endian in data bytes 0-1 or
  // 0-3.
  static OutputRecord Analog16(PackedAddress address, uint32_t owner, uint16_t raw,
                               ValueCode code = ValueCode::I2);
  static OutputRecord Analog32(PackedAddress address, uint32_t owner, uint32_t raw,
                               ValueCode code = ValueCode::I4);
  static OutputRecord AnalogSingle(PackedAddress address, uint32_t owner, float value);
  static OutputRecord Digital(PackedAddress address, uint32_t owner, bool value);
  // The text's bytes without terminator; a text longer than 256 bytes is cut at 256.
  static OutputRecord Text(PackedAddress address, uint32_t owner, std::string_view text);
  // A combined block write: analog, ValueCode 0, the elements already in controller order,
  // starting at the block's first element. Empty when the bytes do not fit (more than 256).
  static std::optional<OutputRecord> BlockWrite(PackedAddress address, uint32_t owner,
                                                std::span<const uint8_t> bytes);

  // Structure checks for a record taken from the queue: data length at most 256, a known
  // ModeKind and ValueCode, bits 24-31 of the packed address 0, and data that hold the value:
  // an analog record at least 2 bytes for ValueCode 2/18 and 4 for 3/19/4, a text at least 1.
  bool IsWellFormed() const;
  // The data bytes, never more than the data field holds.
  std::span<const uint8_t> Data() const;
  uint16_t Raw16() const;     // data bytes 0-1, little-endian
  uint32_t Raw32() const;     // data bytes 0-3, little-endian
  float Single() const;       // data bytes 0-3 as an IEEE single
  bool DigitalValue() const;  // data byte 0 non-zero
};
static_assert(sizeof(OutputRecord) == kOutputRecordSize);
static_assert(offsetof(OutputRecord, reserved0) == 0);
static_assert(offsetof(OutputRecord, packedAddress) == 4);
static_assert(offsetof(OutputRecord, valueCode) == 8);
static_assert(offsetof(OutputRecord, reserved1) == 9);
static_assert(offsetof(OutputRecord, owner) == 12);
static_assert(offsetof(OutputRecord, modeKind) == 16);
static_assert(offsetof(OutputRecord, dataLength) == 20);
static_assert(offsetof(OutputRecord, data) == 24);
static_assert(std::is_trivially_copyable_v<OutputRecord> &&
              std::is_standard_layout_v<OutputRecord>);

// Copies a record from raw bytes (exactly 280) and checks it; for records read from outside.
std::optional<OutputRecord> ParseOutputRecord(std::span<const uint8_t> bytes);

// ---------------------------------------------------------------------------------------------
// ExceptionRegistration: one entry of a data block's registration list (server memory).

struct ExceptionRegistration {
  PackedAddress packedAddress;
  uint32_t addressKind;  // as given by the caller
  uint8_t tagByte;       // the host's 8-bit identifier of the point
  uint8_t reserved0;
  uint16_t tagWord;  // the host's 16-bit identifier of the point
  uint32_t changed;  // used only while a read answer is parsed; 0 outside it
  uint8_t modeKind;  // ModeKind
  uint8_t reserved1[3];
  int32_t deadband;  // as given by the caller; the block's DeadBand decides
};
static_assert(sizeof(ExceptionRegistration) == 24);
static_assert(offsetof(ExceptionRegistration, packedAddress) == 0);
static_assert(offsetof(ExceptionRegistration, addressKind) == 4);
static_assert(offsetof(ExceptionRegistration, tagByte) == 8);
static_assert(offsetof(ExceptionRegistration, reserved0) == 9);
static_assert(offsetof(ExceptionRegistration, tagWord) == 10);
static_assert(offsetof(ExceptionRegistration, changed) == 12);
static_assert(offsetof(ExceptionRegistration, modeKind) == 16);
static_assert(offsetof(ExceptionRegistration, reserved1) == 17);
static_assert(offsetof(ExceptionRegistration, deadband) == 20);
static_assert(std::is_trivially_copyable_v<ExceptionRegistration>);

// ---------------------------------------------------------------------------------------------
// ExceptionRecord: 8 bytes through the exception queue; a point (or its block status) changed.

struct ExceptionRecord {
  uint32_t reserved0;  // not read
  uint8_t tagByte;
  uint8_t reserved1;
  uint16_t tagWord;
};
static_assert(sizeof(ExceptionRecord) == 8);
static_assert(offsetof(ExceptionRecord, reserved0) == 0);
static_assert(offsetof(ExceptionRecord, tagByte) == 4);
static_assert(offsetof(ExceptionRecord, reserved1) == 5);
static_assert(offsetof(ExceptionRecord, tagWord) == 6);
static_assert(std::is_trivially_copyable_v<ExceptionRecord>);

// ExceptionEntry: the host's 4-byte entry filled from an ExceptionRecord (and the reference the
// host gives when it registers a point).
struct ExceptionEntry {
  uint8_t tagByte;
  uint8_t unused;
  uint16_t tagWord;
};
static_assert(sizeof(ExceptionEntry) == 4);
static_assert(offsetof(ExceptionEntry, tagByte) == 0);
static_assert(offsetof(ExceptionEntry, unused) == 1);
static_assert(offsetof(ExceptionEntry, tagWord) == 2);
static_assert(std::is_trivially_copyable_v<ExceptionEntry>);

inline constexpr ExceptionEntry ToExceptionEntry(const ExceptionRecord& record) {
  return ExceptionEntry{record.tagByte, 0, record.tagWord};
}

// ---------------------------------------------------------------------------------------------
// DriverStatusBlock: the driver's own store block (size 250, 16 bytes in use). Each counter is
// the low 16 bits of the server's counter; the two bytes after each are never written, so the
// server writes each counter on its own at its offset.

inline constexpr uint32_t kDriverStatusBlockSize = 250;
inline constexpr uint32_t kDriverStatusBytesInUse = 16;

struct DriverStatusBlock {
  uint16_t comReferences;  // COM references to the server object
  uint16_t reserved0;
  uint16_t nioAttachments;
  uint16_t reserved1;
  uint16_t opcConnections;  // OPC client connections
  uint16_t reserved2;
  uint16_t pollStubAttachments;
  uint16_t reserved3;
};
static_assert(sizeof(DriverStatusBlock) == kDriverStatusBytesInUse);
static_assert(offsetof(DriverStatusBlock, comReferences) == 0);
static_assert(offsetof(DriverStatusBlock, nioAttachments) == 4);
static_assert(offsetof(DriverStatusBlock, opcConnections) == 8);
static_assert(offsetof(DriverStatusBlock, pollStubAttachments) == 12);
static_assert(std::is_trivially_copyable_v<DriverStatusBlock>);
