#pragma once
// What a failed exchange does to its data block (CDataBlock::ParseError): the code the block's
// LastError property shows, the failure status a read's block gets, and whether the device then
// switches to its other address set. One named failure for each way an exchange fails.
#include <cstdint>

#include "server/frames/plc_frames.h"

namespace qlx::server {

// LastError of a request that got no usable answer. An answer that failed its check leaves its
// CheckAnswer code instead (server/frames/plc_frames.h); clients read both.
inline constexpr uint32_t kLastErrorNoAnswer = 4;
static_assert(kLastErrorNoAnswer == 4 && kAnswerLengthError == 3,
              "LastError codes are read by clients");

// The status a failed read leaves on its block.
enum class FailureKind : uint32_t {
  kDevice = 0,         // kBlockStatusDeviceFailure
  kCommunication = 1,  // kBlockStatusCommFailure
};

// Whether the block's device switches to its other address set after the failure.
enum class DeviceSwitch : uint8_t { kKeep, kSwitch };

struct ExchangeFailure {
  uint32_t last_error;
  FailureKind kind;
  DeviceSwitch device;

  // No answer came: the transport refused the request (or its retransmission), the time-out
  // passed with no retry left, or the link broke while the request waited. The connection is in
  // doubt, so the device switches.
  static constexpr ExchangeFailure NoAnswer() {
    return {kLastErrorNoAnswer, FailureKind::kCommunication, DeviceSwitch::kSwitch};
  }
  // The clock write's local time could not be made; the write was not sent.
  static constexpr ExchangeFailure ClockUnavailable() {
    return {kLastErrorNoAnswer, FailureKind::kCommunication, DeviceSwitch::kKeep};
  }
  // A message reached the parse pass without an answer.
  static constexpr ExchangeFailure AnswerMissing() {
    return {kLastErrorNoAnswer, FailureKind::kDevice, DeviceSwitch::kKeep};
  }
  // The answer failed its check; `check` is the CheckAnswer code.
  static constexpr ExchangeFailure AnswerRejected(uint32_t check) {
    return {check, FailureKind::kCommunication, DeviceSwitch::kKeep};
  }
};

}  // namespace qlx::server
