#pragma once
// The controller frame protocol: request frames of every memory area, single-point, register
// and clock writes, answer lengths and the answer check. Every multi-byte field is big-endian.
//
// Request header (bytes 0-10): 0-3 total length including the check word, 4-5 zero,
// 6-7 sequence number, 8 zero, 9 station, 10 function code. The last two bytes of every frame
// are the check word: CRC-16 kind 2 (server/crc16.h) over all bytes before it, high byte first.
// Builders leave the sequence number and the check word 0: the channel numbers and seals a
// frame just before it is sent (SetFrameSequenceNumber, SetFrameCheckWord).
//
// Answer: 0-3 length, 6-7 the sequence number of the request, 8 answer kind, then the payload
// (from byte 9) and the check word. An answer of kind 2 with a non-zero code in bytes 9-10 is
// a controller error.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/os/time_types.h"

namespace qlx::server {

inline constexpr uint32_t kMaxFrameLength = 1460;
inline constexpr uint32_t kMinFrameLength = 11;  // header of an answer without payload

inline constexpr uint32_t kFrameSequenceOffset = 6;
inline constexpr uint32_t kFrameAnswerKindOffset = 8;
inline constexpr uint32_t kFrameStationOffset = 9;
inline constexpr uint32_t kFrameFunctionOffset = 10;
inline constexpr uint32_t kFrameCountOffset = 11;    // read count - 1, or the write's data kind
inline constexpr uint32_t kFrameAddressOffset = 12;  // element address (u16)
inline constexpr uint32_t kFrameWriteDataOffset = 14;
inline constexpr uint32_t kFrameClockOffset = 11;
inline constexpr uint32_t kAnswerPayloadOffset = 9;
inline constexpr uint32_t kAnswerErrorCodeOffset = 9;
inline constexpr uint8_t kAnswerKindError = 2;

inline constexpr uint32_t kReadRequestLength = 16;
inline constexpr uint32_t kShortReadRequestLength = 13;  // "P" and "K": no count, no address
inline constexpr uint32_t kBitWriteLength = 18;
inline constexpr uint32_t kRegisterWriteLength = 20;
inline constexpr uint32_t kClockWriteLength = 21;
inline constexpr uint32_t kBlockWriteOverhead = 16;  // block write length = 16 + data bytes
inline constexpr uint32_t kWriteAnswerLength = 11;
inline constexpr uint32_t kMaxReadCount = 256;        // byte 11 holds count - 1
inline constexpr uint32_t kMaxBlockWriteBytes = 255;  // byte 11 holds (bytes & ~3) + 1
inline constexpr uint32_t kClockByteCount = 8;

inline constexpr uint8_t kBitWriteKind = 3;       // byte 11 of a bit write
inline constexpr uint8_t kRegisterWriteKind = 5;  // byte 11 of a one-element register write

// Results of the answer check; they become the block's LastError.
inline constexpr uint32_t kAnswerAccepted = 0;
inline constexpr uint32_t kAnswerControllerError = 1;
inline constexpr uint32_t kAnswerCheckWordError = 2;
inline constexpr uint32_t kAnswerLengthError = 3;

// Function codes of an area (IOType 0-7): reads I 3, O 5, F 2, C 0, R 6, T 7, P 1, K 4;
// writes O 13, F 11, C 10, R 14, T 15, K 12. -1 when the area has no such frame.
int32_t ReadFunctionCode(int32_t io_type);
int32_t WriteFunctionCode(int32_t io_type);

// What a function code asks for (the controller's side of the table above).
struct FunctionTarget {
  int32_t io_type;
  bool write;
  bool operator==(const FunctionTarget&) const = default;
};
std::optional<FunctionTarget> FunctionCodeTarget(uint8_t function_code);

// Big-endian fields; the reads give 0 when the span is too short, the writes do nothing.
uint16_t GetU16(std::span<const uint8_t> bytes, uint32_t offset);
uint32_t GetU32(std::span<const uint8_t> bytes, uint32_t offset);
void PutU16(std::span<uint8_t> bytes, uint32_t offset, uint16_t value);
void PutU32(std::span<uint8_t> bytes, uint32_t offset, uint32_t value);

// Bytes 0-3 and 6-7 of a frame.
uint32_t FrameLengthField(std::span<const uint8_t> frame);
uint16_t FrameSequenceNumber(std::span<const uint8_t> frame);

// Writes the sequence number into bytes 6-7. False when the frame is shorter than 8 bytes.
bool SetFrameSequenceNumber(std::span<uint8_t> frame, uint16_t sequence);
// The kind-2 check value of the first length - 2 bytes.
uint16_t FrameCheckValue(std::span<const uint8_t> frame, uint32_t length);
// Puts FrameCheckValue into bytes length-2 and length-1. False when length is below 3 or
// beyond the span.
bool SetFrameCheckWord(std::span<uint8_t> frame, uint32_t length);

// Request builders. Each clears the frame bytes it uses, writes the header with the area's
// function code and the station, and answers the frame length; 0 (frame untouched) when the
// parameters make no frame: an unknown area, an area without that frame, an element address
// above 65535, a count outside 1..256, or a span too short.
//
// Read: 16 bytes with byte 11 = count - 1 and bytes 12-13 = start; "P" and "K": 13 bytes
// without count and address (start and count are not used).
uint32_t BuildReadRequest(std::span<uint8_t> frame, int32_t io_type, uint32_t start, uint32_t count,
                          uint8_t station);
// One bit of "O" or "F": 18 bytes, byte 11 = 3, bytes 12-13 element, 14 = 0, 15 = 0 or 1.
uint32_t BuildBitWrite(std::span<uint8_t> frame, int32_t io_type, uint32_t element, bool value,
                       uint8_t station);
// One element of "C", "R" or "T": 20 bytes, byte 11 = 5, bytes 12-13 element, 14-17 the
// element's bytes in controller order.
uint32_t BuildRegisterWrite(std::span<uint8_t> frame, int32_t io_type, uint32_t element,
                            const std::array<uint8_t, 4>& element_bytes, uint8_t station);
// Several elements of "C", "R" or "T" from first_element: 16 + n bytes, byte 11 =
// (n with its two low bits cleared) + 1, then the n data bytes as given (1 <= n <= 255).
uint32_t BuildBlockWrite(std::span<uint8_t> frame, int32_t io_type, uint32_t first_element,
                         std::span<const uint8_t> data, uint8_t station);
// Clock of "K": 21 bytes with 8 zero clock bytes at 11-18, which the channel fills in when it
// sends (PutClockBytes).
uint32_t BuildClockWrite(std::span<uint8_t> frame, uint8_t station);

// The 4 bytes of a register element: a 16-bit value as 0, 0, high, low; a 32-bit value (an
// integer, IEEE single bits or a PlcFloat) high byte first.
std::array<uint8_t, 4> RegisterElement16(uint16_t value);
std::array<uint8_t, 4> RegisterElement32(uint32_t value);

// Controller clock. BCD of v (0-99) is (v / 10) * 16 + v % 10.
uint8_t ToBcd(uint32_t value);
// ISO 8601 week (1-53) of a date of the proleptic Gregorian calendar, 0 when the year (1-9999),
// month or day names no date.
uint32_t IsoWeekNumber(uint32_t year, uint32_t month, uint32_t day);
// Day of the week, 0 = Sunday; 7 when the date is not valid.
uint32_t DayOfWeek(uint32_t year, uint32_t month, uint32_t day);
// The 8 clock bytes of a local time: ISO week, weekday (0 = Sunday, from the date), year mod
// 100, month, day, hour, minute, second, each in BCD. Nothing when the date or the time of
// day is not valid (the week cannot be computed).
std::optional<std::array<uint8_t, 8>> ClockBytes(const SYSTEMTIME& local_time);
// Copies the clock bytes into bytes 11-18 of a clock write of the given length. False when the
// frame is not a 21-byte clock write.
bool PutClockBytes(std::span<uint8_t> frame, uint32_t length, const std::array<uint8_t, 8>& clock);

// Payload bytes of a read answer: ceil(count / 8) for "I", "O", "F", 4 x count for "C", "R",
// "T", 4 for "P", 8 for "K"; 0 for an unknown area. The whole answer is 11 + payload bytes.
uint32_t ReadPayloadLength(int32_t io_type, uint32_t count);
uint32_t ReadAnswerLength(int32_t io_type, uint32_t count);

// The answer check of a received frame, in this order:
//   - shorter than 11 bytes, or a length field that differs from the bytes received: 3;
//   - byte 8 is 2 and bytes 9-10 are not zero: 1 (controller error);
//   - an answer to a read whose length differs from ReadAnswerLength(io_type, count): 3;
//   - a check word that differs from the one computed: 2;
//   - else 0. Nothing is read past the received bytes.
uint32_t CheckAnswer(std::span<const uint8_t> answer, bool read, int32_t io_type, uint32_t count);
// Byte 8 is 2 and bytes 9-10 are not zero (at least 11 bytes).
bool IsErrorAnswer(std::span<const uint8_t> answer);
// Bytes 9-10; 0 when the answer is shorter than 11 bytes.
uint16_t AnswerErrorCode(std::span<const uint8_t> answer);
// Bytes 9 .. size-3 of an answer of at least 11 bytes; empty otherwise.
std::span<const uint8_t> AnswerPayload(std::span<const uint8_t> answer);

// Answer builders (the controller's side): complete frames with the check word. 0 when the
// span is too short or the payload makes the frame longer than 1460 bytes.
uint32_t BuildReadAnswer(std::span<uint8_t> frame, uint16_t sequence,
                         std::span<const uint8_t> payload);
uint32_t BuildWriteAnswer(std::span<uint8_t> frame, uint16_t sequence);
uint32_t BuildErrorAnswer(std::span<uint8_t> frame, uint16_t sequence, uint16_t code);

}  // namespace qlx::server
