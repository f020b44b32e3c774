/*
 * Builds and takes apart the byte frames exchanged with a controller, for both the requesting and
 * the answering side. A request builder checks its parameters, clears the bytes it needs, writes
 * the header and then its own fields. The sequence number, and for a clock write the clock bytes,
 * must go in before SetFrameCheckWord, since the check word covers them. Answer builders take the
 * sequence number as a parameter and seal the frame themselves. A received answer goes through
 * CheckAnswer first, after which AnswerPayload or AnswerErrorCode picks out its content. Nothing
 * is kept between calls; the caller owns the buffers.
 */
#include "server/frames/plc_frames.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/os/big_endian.h"
#include "platform/os/civil_date.h"
#include "server/frames/crc16.h"

namespace qlx::server {
namespace {

constexpr int32_t kAreaCount = 8;
// Indexed by IOType: I O F C R T P K.
constexpr int32_t kReadCodes[kAreaCount] = {3, 5, 2, 0, 6, 7, 1, 4};
constexpr int32_t kWriteCodes[kAreaCount] = {-1, 13, 11, 10, 14, 15, -1, 12};

constexpr bool IsArea(int32_t io_type) {
  return io_type >= 0 && io_type < kAreaCount;
}
// The area tests rely on the numeric order I O F C R T P K: 0 to 2 are bits, 3 to 5 registers, 6
// and 7 the areas read without an address.
constexpr bool IsBitArea(int32_t io_type) {
  return io_type >= 0 && io_type <= 2;
}
constexpr bool IsRegisterArea(int32_t io_type) {
  return io_type >= 3 && io_type <= 5;
}
constexpr bool IsSingleElementArea(int32_t io_type) {
  return io_type == 6 || io_type == 7;
}

constexpr uint32_t kMaxElementAddress = 0xFFFF;

// Clears length bytes and writes the request header. The caller checked the span.
void PutRequestHeader(std::span<uint8_t> frame, uint32_t length, int32_t function_code,
                      uint8_t station) {
  // Clearing first leaves the sequence number, the check word and the unused header bytes at zero
  // even in a reused buffer. Bytes of the span beyond length keep their content.
  std::fill_n(frame.begin(), length, uint8_t{0});
  PutU32(frame, 0, length);
  frame[kFrameStationOffset] = station;
  frame[kFrameFunctionOffset] = static_cast<uint8_t>(function_code);
}

// Clears length bytes and writes the answer header.
void PutAnswerHeader(std::span<uint8_t> frame, uint32_t length, uint16_t sequence, uint8_t kind) {
  std::fill_n(frame.begin(), length, uint8_t{0});
  PutU32(frame, 0, length);
  PutU16(frame, kFrameSequenceOffset, sequence);
  frame[kFrameAnswerKindOffset] = kind;
}

// The date, when it exists in years 1 to 9999 (the clock's range).
constexpr std::optional<std::chrono::year_month_day> ClockDate(uint32_t year, uint32_t month,
                                                               uint32_t day) {
  if (year < 1 || year > 9999) return std::nullopt;
  return qlx::os::civil_date(year, month, day);
}

}  // namespace

int32_t ReadFunctionCode(int32_t io_type) {
  return IsArea(io_type) ? kReadCodes[io_type] : -1;
}

int32_t WriteFunctionCode(int32_t io_type) {
  return IsArea(io_type) ? kWriteCodes[io_type] : -1;
}

// Searches both tables backwards from code to area. No code occurs twice across them, so the first
// match is the sole one: 13 gives area 1 as a write. The -1 entries cannot match, as an unsigned
// byte is never negative.
std::optional<FunctionTarget> FunctionCodeTarget(uint8_t function_code) {
  for (int32_t area = 0; area < kAreaCount; ++area) {
    if (kReadCodes[area] == function_code) return FunctionTarget{area, false};
    if (kWriteCodes[area] == function_code) return FunctionTarget{area, true};
  }
  return std::nullopt;
}

uint16_t GetU16(std::span<const uint8_t> bytes, uint32_t offset) {
  // The offset is compared with the size first, so that the subtraction cannot wrap; adding 2 to a
  // very large offset could overflow instead.
  if (offset > bytes.size() || bytes.size() - offset < 2) return 0;
  return qlx::os::read_be16(bytes.subspan(offset));
}

uint32_t GetU32(std::span<const uint8_t> bytes, uint32_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return qlx::os::read_be32(bytes.subspan(offset));
}

void PutU16(std::span<uint8_t> bytes, uint32_t offset, uint16_t value) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return;
  qlx::os::write_be16(bytes.subspan(offset), value);
}

void PutU32(std::span<uint8_t> bytes, uint32_t offset, uint32_t value) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return;
  qlx::os::write_be32(bytes.subspan(offset), value);
}

uint32_t FrameLengthField(std::span<const uint8_t> frame) {
  return GetU32(frame, 0);
}

uint16_t FrameSequenceNumber(std::span<const uint8_t> frame) {
  return GetU16(frame, kFrameSequenceOffset);
}

bool SetFrameSequenceNumber(std::span<uint8_t> frame, uint16_t sequence) {
  if (frame.size() < kFrameSequenceOffset + 2) return false;
  PutU16(frame, kFrameSequenceOffset, sequence);
  return true;
}

// The last two bytes are left out because they hold the check word itself. An impossible length
// gives 0, which is also the value for no bytes, so 0 alone does not tell the two apart.
uint16_t FrameCheckValue(std::span<const uint8_t> frame, uint32_t length) {
  if (length < 2 || length > frame.size()) return 0;
  return Crc16Frame(frame.first(length - 2));
}

bool SetFrameCheckWord(std::span<uint8_t> frame, uint32_t length) {
  if (length < 3 || length > frame.size()) return false;
  PutU16(frame, length - 2, FrameCheckValue(frame, length));
  return true;
}

uint32_t BuildReadRequest(std::span<uint8_t> frame, int32_t io_type, uint32_t start, uint32_t count,
                          uint8_t station) {
  if (!IsArea(io_type)) return 0;
  // Handled before the range checks, so a start or count that would be refused for other areas
  // does no harm here.
  if (IsSingleElementArea(io_type)) {
    if (frame.size() < kShortReadRequestLength) return 0;
    PutRequestHeader(frame, kShortReadRequestLength, kReadCodes[io_type], station);
    return kShortReadRequestLength;
  }
  if (frame.size() < kReadRequestLength || start > kMaxElementAddress || count < 1 ||
      count > kMaxReadCount) {
    return 0;
  }
  PutRequestHeader(frame, kReadRequestLength, kReadCodes[io_type], station);
  // Stored less one so that the largest count, 256, fits the byte as 255.
  frame[kFrameCountOffset] = static_cast<uint8_t>(count - 1);
  PutU16(frame, kFrameAddressOffset, static_cast<uint16_t>(start));
  return kReadRequestLength;
}

uint32_t BuildBitWrite(std::span<uint8_t> frame, int32_t io_type, uint32_t element, bool value,
                       uint8_t station) {
  if (!IsBitArea(io_type) || WriteFunctionCode(io_type) < 0 || element > kMaxElementAddress ||
      frame.size() < kBitWriteLength) {
    return 0;
  }
  PutRequestHeader(frame, kBitWriteLength, kWriteCodes[io_type], station);
  frame[kFrameCountOffset] = kBitWriteKind;
  PutU16(frame, kFrameAddressOffset, static_cast<uint16_t>(element));
  frame[kFrameWriteDataOffset] = 0;
  frame[kFrameWriteDataOffset + 1] = value ? 1 : 0;
  return kBitWriteLength;
}

uint32_t BuildRegisterWrite(std::span<uint8_t> frame, int32_t io_type, uint32_t element,
                            const std::array<uint8_t, 4>& element_bytes, uint8_t station) {
  // No test for a missing write code is needed here, since C, R and T each have one.
  if (!IsRegisterArea(io_type) || element > kMaxElementAddress ||
      frame.size() < kRegisterWriteLength) {
    return 0;
  }
  PutRequestHeader(frame, kRegisterWriteLength, kWriteCodes[io_type], station);
  frame[kFrameCountOffset] = kRegisterWriteKind;
  PutU16(frame, kFrameAddressOffset, static_cast<uint16_t>(element));
  std::copy(element_bytes.begin(), element_bytes.end(), frame.begin() + kFrameWriteDataOffset);
  return kRegisterWriteLength;
}

uint32_t BuildBlockWrite(std::span<uint8_t> frame, int32_t io_type, uint32_t first_element,
                         std::span<const uint8_t> data, uint8_t station) {
  const uint32_t length = kBlockWriteOverhead + static_cast<uint32_t>(data.size());
  // The limit on data.size() also covers the narrowing cast in length above: a size too large for
  // 32 bits is refused before length is used to write anything.
  if (!IsRegisterArea(io_type) || first_element > kMaxElementAddress || data.empty() ||
      data.size() > kMaxBlockWriteBytes || frame.size() < length) {
    return 0;
  }
  // This clears the frame before data is copied in, so data must not lie inside the part of the
  // frame being built.
  PutRequestHeader(frame, length, kWriteCodes[io_type], station);
  // Four data bytes give 5, the same as kRegisterWriteKind, so a block of one element equals the
  // frame of BuildRegisterWrite. Ten bytes give 8 + 1 = 9, and 255 give 253, which still fits the
  // byte.
  frame[kFrameCountOffset] = static_cast<uint8_t>((data.size() & ~std::size_t{3}) + 1);
  PutU16(frame, kFrameAddressOffset, static_cast<uint16_t>(first_element));
  std::copy(data.begin(), data.end(), frame.begin() + kFrameWriteDataOffset);
  return length;
}

uint32_t BuildClockWrite(std::span<uint8_t> frame, uint8_t station) {
  if (frame.size() < kClockWriteLength) return 0;
  PutRequestHeader(frame, kClockWriteLength, kWriteCodes[7], station);
  return kClockWriteLength;
}

std::array<uint8_t, 4> RegisterElement16(uint16_t value) {
  // Widening to 32 bits supplies the two leading zero bytes: 0x1234 becomes 0, 0, 0x12, 0x34.
  return RegisterElement32(value);
}

std::array<uint8_t, 4> RegisterElement32(uint32_t value) {
  std::array<uint8_t, 4> element{};
  qlx::os::write_be32(element, value);
  return element;
}

uint8_t ToBcd(uint32_t value) {
  // 59 becomes 5 * 16 + 9 = 0x59. Hundreds are dropped, so 123 would give 0x23.
  return static_cast<uint8_t>(((value / 10) % 10) * 16 + value % 10);
}

uint32_t IsoWeekNumber(uint32_t year, uint32_t month, uint32_t day) {
  using namespace std::chrono;
  const auto date = ClockDate(year, month, day);
  if (!date) return 0;
  // A week runs Monday to Sunday and is counted in the year that holds its Thursday.
  const sys_days days{*date};
  // The weekday difference is counted modulo 7, giving 0 for Monday up to 6 for Sunday, so the
  // result is the Thursday of the same week. Friday 1 January 2021 goes back 4 days and forward 3
  // to 31 December 2020, which is 365 days after 1 January 2020: 365 / 7 + 1 = week 53.
  const sys_days thursday = days - (weekday{days} - Monday) + std::chrono::days{3};
  const sys_days first_day{year_month_day{thursday}.year() / January / 1};
  return static_cast<uint32_t>((thursday - first_day).count() / 7 + 1);
}

uint32_t DayOfWeek(uint32_t year, uint32_t month, uint32_t day) {
  const auto date = ClockDate(year, month, day);
  return date ? std::chrono::weekday{std::chrono::sys_days{*date}}.c_encoding() : 7;
}

std::optional<std::array<uint8_t, 8>> ClockBytes(const SYSTEMTIME& local_time) {
  const uint32_t week = IsoWeekNumber(local_time.wYear, local_time.wMonth, local_time.wDay);
  // Week 0 stands for a date that does not exist, so past this test DayOfWeek cannot answer 7.
  // Friday 1 January 2021, 13:45:30 gives the bytes 53 05 21 01 01 13 45 30 in hexadecimal.
  if (week == 0 || local_time.wHour > 23 || local_time.wMinute > 59 || local_time.wSecond > 59) {
    return std::nullopt;
  }
  return std::array<uint8_t, 8>{
      ToBcd(week),
      ToBcd(DayOfWeek(local_time.wYear, local_time.wMonth, local_time.wDay)),
      ToBcd(local_time.wYear % 100u),
      ToBcd(local_time.wMonth),
      ToBcd(local_time.wDay),
      ToBcd(local_time.wHour),
      ToBcd(local_time.wMinute),
      ToBcd(local_time.wSecond)};
}

bool PutClockBytes(std::span<uint8_t> frame, uint32_t length, const std::array<uint8_t, 8>& clock) {
  // The length must match exactly, because in a longer or shorter frame bytes 11 to 18 would be
  // other fields or the check word.
  if (length != kClockWriteLength || frame.size() < kClockWriteLength) return false;
  std::copy(clock.begin(), clock.end(), frame.begin() + kFrameClockOffset);
  return true;
}

uint32_t ReadPayloadLength(int32_t io_type, uint32_t count) {
  // Rounds up to whole bytes: 10 bits take 17 / 8 = 2 bytes.
  if (IsBitArea(io_type)) return (count + 7) / 8;
  if (IsRegisterArea(io_type)) return 4 * count;
  if (io_type == 6) return 4;
  if (io_type == 7) return kClockByteCount;
  return 0;
}

uint32_t ReadAnswerLength(int32_t io_type, uint32_t count) {
  if (!IsArea(io_type)) return 0;
  // kMinFrameLength already counts the 9 header bytes and the 2 check bytes, so three registers
  // give 11 + 12 = 23.
  return kMinFrameLength + ReadPayloadLength(io_type, count);
}

uint32_t CheckAnswer(std::span<const uint8_t> answer, bool read, int32_t io_type, uint32_t count) {
  const uint32_t received = static_cast<uint32_t>(std::min<std::size_t>(answer.size(), UINT32_MAX));
  if (received < kMinFrameLength || FrameLengthField(answer) != received) {
    return kAnswerLengthError;
  }
  // Tested ahead of the expected read length, because an error answer has its own size: 13 bytes
  // from BuildErrorAnswer against 15 for a read of one register, which would otherwise be reported
  // as a length error.
  if (IsErrorAnswer(answer)) return kAnswerControllerError;
  // A write has no expected length here, so io_type and count play no part when read is false.
  if (read && received != ReadAnswerLength(io_type, count)) return kAnswerLengthError;
  if (GetU16(answer, received - 2) != FrameCheckValue(answer, received)) {
    return kAnswerCheckWordError;
  }
  return kAnswerAccepted;
}

bool IsErrorAnswer(std::span<const uint8_t> answer) {
  return answer.size() >= kMinFrameLength && answer[kFrameAnswerKindOffset] == kAnswerKindError &&
         GetU16(answer, kAnswerErrorCodeOffset) != 0;
}

uint16_t AnswerErrorCode(std::span<const uint8_t> answer) {
  return answer.size() >= kMinFrameLength ? GetU16(answer, kAnswerErrorCodeOffset) : 0;
}

std::span<const uint8_t> AnswerPayload(std::span<const uint8_t> answer) {
  if (answer.size() < kMinFrameLength) return {};
  // The view points into answer and is valid only as long as that buffer. An 11-byte answer gives
  // an empty payload, a 13-byte one gives 2 bytes.
  return answer.subspan(kAnswerPayloadOffset, answer.size() - kMinFrameLength);
}

uint32_t BuildReadAnswer(std::span<uint8_t> frame, uint16_t sequence,
                         std::span<const uint8_t> payload) {
  // Compared before the cast, so length cannot overflow; the largest payload accepted is 1460 - 11
  // = 1449 bytes.
  if (payload.size() > kMaxFrameLength - kMinFrameLength) return 0;
  const uint32_t length = kMinFrameLength + static_cast<uint32_t>(payload.size());
  if (frame.size() < length) return 0;
  // As the frame is cleared here before the copy, payload must not overlap it.
  PutAnswerHeader(frame, length, sequence, 0);
  std::copy(payload.begin(), payload.end(), frame.begin() + kAnswerPayloadOffset);
  SetFrameCheckWord(frame, length);
  return length;
}

uint32_t BuildWriteAnswer(std::span<uint8_t> frame, uint16_t sequence) {
  // An empty payload leaves the bare 11 bytes of a write answer.
  return BuildReadAnswer(frame, sequence, {});
}

uint32_t BuildErrorAnswer(std::span<uint8_t> frame, uint16_t sequence, uint16_t code) {
  const uint32_t length = kMinFrameLength + 2;
  if (frame.size() < length) return 0;
  PutAnswerHeader(frame, length, sequence, kAnswerKindError);
  PutU16(frame, kAnswerErrorCodeOffset, code);
  // Sealing comes last, because a change to the code or the sequence number afterwards would make
  // the check word wrong.
  SetFrameCheckWord(frame, length);
  return length;
}

}  // namespace qlx::server
