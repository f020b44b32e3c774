/*
 * Turns one request frame into one answer frame, reading or changing the simulated memory on the
 * way. AnswerRequest() checks length, then check word, then function code, and hands the request
 * to Read() or Write() according to the target that the code maps to. Those check the exact length
 * for the area before touching memory, and turn a range the memory refuses into an address error.
 * Nothing is kept here between calls: the state lives in the PlcMemory passed in and in the
 * caller's list of applied writes.
 */
#include "tools/plcsim/plc_controller.h"

#include <algorithm>
#include <array>

#include "server/frames/plc_frames.h"

namespace qlx::plcsim {
namespace {

namespace frames = qlx::server;

constexpr uint32_t kMinRequestLength = frames::kShortReadRequestLength;

// The 2 bytes beyond the shortest frame hold the error code.
std::vector<uint8_t> ErrorAnswer(uint16_t sequence, uint16_t code) {
  std::vector<uint8_t> answer(frames::kMinFrameLength + 2);
  frames::BuildErrorAnswer(answer, sequence, code);
  return answer;
}

std::vector<uint8_t> ReadAnswer(uint16_t sequence, std::span<const uint8_t> payload) {
  std::vector<uint8_t> answer(frames::kMinFrameLength + payload.size());
  frames::BuildReadAnswer(answer, sequence, payload);
  return answer;
}

std::vector<uint8_t> Read(PlcMemory& memory, std::span<const uint8_t> request, int32_t area,
                          uint8_t station, uint16_t sequence) {
  const uint32_t length = static_cast<uint32_t>(request.size());
  std::vector<uint8_t> payload;
  if (area == kP || area == kK) {
    // "P" and "K" are read whole, so their request is the short form without address and count.
    if (length != frames::kShortReadRequestLength) return ErrorAnswer(sequence, kErrorFrame);
    // For these two areas read_payload() ignores start and count and cannot fail with a payload
    // given, so its result is not tested.
    memory.read_payload(station, area, 0, 1, &payload);
    return ReadAnswer(sequence, payload);
  }
  if (length != frames::kReadRequestLength) return ErrorAnswer(sequence, kErrorFrame);
  // The count byte holds one less than the number of elements: 0 asks for 1, 255 for 256.
  const uint32_t count = request[frames::kFrameCountOffset] + 1u;
  const uint32_t start = frames::GetU16(request, frames::kFrameAddressOffset);
  // Start 65535 with count 2 fails here, since only one element is left in the area.
  if (!memory.read_payload(station, area, start, count, &payload)) {
    return ErrorAnswer(sequence, kErrorAddress);
  }
  return ReadAnswer(sequence, payload);
}

std::vector<uint8_t> Write(PlcMemory& memory, std::span<const uint8_t> request, int32_t area,
                           uint8_t station, uint16_t sequence, std::vector<AppliedWrite>* applied) {
  const uint32_t length = static_cast<uint32_t>(request.size());
  // The success answer is prepared up front; refused requests return a separate error frame
  // instead.
  std::vector<uint8_t> answer(frames::kWriteAnswerLength);
  frames::BuildWriteAnswer(answer, sequence);
  if (area == kK) {
    if (length != frames::kClockWriteLength) return ErrorAnswer(sequence, kErrorFrame);
    std::array<uint8_t, 8> clock{};
    std::copy_n(request.begin() + frames::kFrameClockOffset, clock.size(), clock.begin());
    memory.write_clock(station, clock);
    return answer;
  }
  // At least one data byte is required. This also keeps the subtraction that sizes the data span
  // below from wrapping.
  if (length < frames::kBlockWriteOverhead + 1) return ErrorAnswer(sequence, kErrorFrame);
  const uint32_t address = frames::GetU16(request, frames::kFrameAddressOffset);
  const uint8_t kind = request[frames::kFrameCountOffset];
  if (area == kO || area == kF) {
    if (length != frames::kBitWriteLength || kind != frames::kBitWriteKind) {
      return ErrorAnswer(sequence, kErrorFrame);
    }
    // The value sits in the second data byte, and any nonzero value sets the bit.
    const bool bit = request[frames::kFrameWriteDataOffset + 1] != 0;
    // A 16-bit address cannot leave a bit area of 65536 elements, so this branch needs no address
    // error.
    if (memory.write_bit(station, area, address, bit) && applied != nullptr) {
      applied->push_back(AppliedWrite{station, area, address, bit ? 1u : 0u});
    }
    return answer;
  }
  // "C", "R", "T": byte 11 counts the whole elements of the data bytes.
  const std::span<const uint8_t> data =
      request.subspan(frames::kFrameWriteDataOffset, length - frames::kBlockWriteOverhead);
  // The expected value is the data size rounded down to whole elements, plus 1: 8 bytes need 9, 6
  // bytes need 5, 3 bytes need 1. As byte 11 ends at 255, a block can carry at most 255 data
  // bytes.
  if (kind != ((data.size() & ~std::size_t{3}) + 1)) return ErrorAnswer(sequence, kErrorFrame);
  // Also refuses an area that is not "C", "R" or "T", which is then answered as an address error.
  if (!memory.write_register_bytes(station, area, address, data)) {
    return ErrorAnswer(sequence, kErrorAddress);
  }
  std::vector<uint32_t> values;
  const uint32_t elements = static_cast<uint32_t>((data.size() + 3) / 4);
  // The values are read back rather than taken from the request, because a last partial element is
  // a mix of new and kept bytes. With 6 data bytes, two whole elements are recorded.
  if (applied != nullptr && memory.get(station, area, address, elements, &values)) {
    for (uint32_t i = 0; i < values.size(); ++i) {
      applied->push_back(AppliedWrite{station, area, address + i, values[i]});
    }
  }
  return answer;
}

}  // namespace

std::vector<uint8_t> AnswerRequest(PlcMemory& memory, std::span<const uint8_t> request,
                                   std::vector<AppliedWrite>* applied) {
  // Taken before the checks so that the error answers carry the request's sequence number too.
  const uint16_t sequence = frames::FrameSequenceNumber(request);
  const uint32_t length = static_cast<uint32_t>(request.size());
  // Must come before the check word test, which reads at length - 2 and would wrap on a frame
  // shorter than 2 bytes.
  if (length < kMinRequestLength || frames::FrameLengthField(request) != length) {
    return ErrorAnswer(sequence, kErrorFrame);
  }
  if (frames::GetU16(request, length - 2) != frames::FrameCheckValue(request, length)) {
    return ErrorAnswer(sequence, kErrorCheckWord);
  }
  // Looked up only after the check word matches, so a damaged function byte is reported as a check
  // word error, not as an unknown function.
  const auto target = frames::FunctionCodeTarget(request[frames::kFrameFunctionOffset]);
  if (!target) return ErrorAnswer(sequence, kErrorUnknownFunction);
  const uint8_t station = request[frames::kFrameStationOffset];
  return target->write ? Write(memory, request, target->io_type, station, sequence, applied)
                       : Read(memory, request, target->io_type, station, sequence);
}

}  // namespace qlx::plcsim
