/*
 * Parses fault commands, stores them per port and alters finished answer frames accordingly.
 * ParseFault() makes a Fault from words, FaultTable keeps it under a mutex, and take() hands it
 * out once per request while counting it down. ApplyFault() works on a complete answer and holds
 * no state, so it needs no lock. The kinds that concern timing or the connection pass through it
 * unchanged.
 */
#include "tools/plcsim/plc_faults.h"

#include <algorithm>
#include <charconv>

#include "server/frames/plc_frames.h"

namespace qlx::plcsim {
namespace {

namespace frames = qlx::server;

struct KindName {
  FaultKind kind;
  const char* name;
  bool needs_argument;
};
// Both ParseFault() and FaultKindName() use this table, so a new kind needs an entry here. kNone
// has none: it cannot be requested by name and is printed as "none".
constexpr KindName kKinds[] = {
    {FaultKind::kNoAnswer, "noanswer", false}, {FaultKind::kLate, "late", true},
    {FaultKind::kClose, "close", false},       {FaultKind::kShort, "short", false},
    {FaultKind::kBadCrc, "crc", false},        {FaultKind::kWrongSequence, "seq", false},
    {FaultKind::kWrongLength, "length", true}, {FaultKind::kControllerError, "error", true},
};

// The whole word must be a decimal number that fits T: "5x", an empty word and an overflowing
// value give nothing, and so does "-1" for an unsigned T.
template <typename T>
std::optional<T> Number(std::string_view word) {
  T value{};
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Rewrites the length field and the check word after a change of the frame's size or bytes.
void Reseal(std::vector<uint8_t>& answer) {
  // The length goes in first so that the check word is computed over the final bytes.
  frames::PutU32(answer, 0, static_cast<uint32_t>(answer.size()));
  frames::SetFrameCheckWord(answer, static_cast<uint32_t>(answer.size()));
}

}  // namespace

std::optional<Fault> ParseFault(const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  const KindName* kind = nullptr;
  for (const KindName& entry : kKinds) {
    if (words[0] == entry.name) kind = &entry;
  }
  if (kind == nullptr) return std::nullopt;
  Fault fault;
  fault.kind = kind->kind;
  // Index of the optional count word: 1 for kinds without an argument, 2 with one. "close 2" has
  // count 2; "late 500 3" has argument 500 and count 3.
  size_t next = 1;
  if (kind->needs_argument) {
    if (words.size() < 2) return std::nullopt;
    const auto argument = Number<int32_t>(words[1]);
    if (!argument) return std::nullopt;
    switch (kind->kind) {
      case FaultKind::kLate:
        if (*argument < 0 || *argument > 600000) return std::nullopt;
        break;
      // The range matches the 16-bit code that ApplyFault() casts the argument to.
      case FaultKind::kControllerError:
        if (*argument < 1 || *argument > 0xFFFF) return std::nullopt;
        break;
      // Only the length kind gets here, as the other kinds that take an argument have their own
      // case.
      default:
        if (*argument < -1460 || *argument > 1460) return std::nullopt;
        break;
    }
    fault.argument = *argument;
    next = 2;
  }
  // One word may follow at most, so "close 1 2" is refused.
  if (words.size() > next + 1) return std::nullopt;
  if (words.size() == next + 1) {
    const auto count = Number<uint32_t>(words[next]);
    if (!count) return std::nullopt;
    fault.count = *count;
  }
  return fault;
}

std::string FaultKindName(FaultKind kind) {
  for (const KindName& entry : kKinds) {
    if (entry.kind == kind) return entry.name;
  }
  return "none";
}

std::vector<uint8_t> ApplyFault(const Fault& fault, std::vector<uint8_t> answer) {
  // Too short to be an answer. Without this return the size subtractions below could wrap.
  if (answer.size() < frames::kMinFrameLength) return answer;
  switch (fault.kind) {
    case FaultKind::kShort:
      answer.resize(8);
      frames::PutU32(answer, 0, 8);
      break;
    // Inverting both bytes guarantees a value that differs from the one that was there.
    case FaultKind::kBadCrc: {
      const size_t at = answer.size() - 2;
      answer[at] = static_cast<uint8_t>(~answer[at]);
      answer[at + 1] = static_cast<uint8_t>(~answer[at + 1]);
      break;
    }
    case FaultKind::kWrongSequence:
      // The cast makes 65535 wrap to 0. Resealing keeps the check word right, so the sequence
      // number is the only thing wrong.
      frames::SetFrameSequenceNumber(
          answer, static_cast<uint16_t>(frames::FrameSequenceNumber(answer) + 1));
      Reseal(answer);
      break;
    case FaultKind::kWrongLength: {
      // The payload lies between byte 9 and the check word.
      const size_t payload = answer.size() - frames::kMinFrameLength;
      // Signed, because a negative argument may exceed the payload: 4 bytes with -6 gives -2,
      // which is raised to 0 below.
      const int64_t wanted = static_cast<int64_t>(payload) + fault.argument;
      const size_t new_payload = static_cast<size_t>(std::max<int64_t>(
          0, std::min<int64_t>(wanted, frames::kMaxFrameLength - frames::kMinFrameLength)));
      std::vector<uint8_t> changed(frames::kMinFrameLength + new_payload, 0);
      // Copies the header and the payload bytes common to both sizes. The old check word stays
      // behind, as its place moves with the size.
      const size_t kept = frames::kAnswerPayloadOffset + std::min(payload, new_payload);
      for (size_t i = 0; i < kept; ++i) changed[i] = answer[i];
      answer = std::move(changed);
      Reseal(answer);
      break;
    }
    case FaultKind::kControllerError: {
      std::vector<uint8_t> error(frames::kMinFrameLength + 2);
      // Only the sequence number of the real answer survives.
      frames::BuildErrorAnswer(error, frames::FrameSequenceNumber(answer),
                               static_cast<uint16_t>(fault.argument));
      answer = std::move(error);
      break;
    }
    default:
      break;
  }
  return answer;
}

void FaultTable::set(uint16_t port, const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A fault for every port drops the single-port ones, which take() would otherwise prefer. A
  // single-port fault set afterwards overrides it for that port.
  if (port == kEveryPort) faults_.clear();
  faults_[port] = fault;
}

void FaultTable::clear(std::optional<uint16_t> port) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (port) {
    // Removes only the port's own entry; a fault set for every port still applies to it.
    faults_.erase(*port);
  } else {
    faults_.clear();
  }
}

Fault FaultTable::take(uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = faults_.find(port);
  // The fallback entry has one counter for all ports: with count 3 it serves three requests in
  // total, not three per port.
  if (found == faults_.end()) found = faults_.find(kEveryPort);
  if (found == faults_.end()) return Fault{};
  // Copied before the entry may be erased. The copy shows the count before this request, so the
  // last use returns 1.
  const Fault fault = found->second;
  // Count 0 skips the decrement, which would wrap, and so the entry stays until cleared.
  if (fault.count > 0 && --found->second.count == 0) faults_.erase(found);
  return fault;
}

}  // namespace qlx::plcsim
