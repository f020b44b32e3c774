#pragma once
// Faults the simulator injects into its answers on request, per port:
//   noanswer      the request is taken and never answered
//   late <ms>     the answer leaves <ms> milliseconds late (later answers queue behind it)
//   close         the connection is closed instead of answering
//   short         only the first 8 bytes of the answer are sent, with length field 8 (a frame
//                 shorter than the shortest answer)
//   crc           the answer's check word is inverted
//   seq           the answer carries the request's sequence number + 1
//   length <n>    the answer's payload grows by n bytes (zeros), or shrinks by -n; its length
//                 field and check word follow, so the frame itself is sound
//   error <code>  an error answer (byte 8 = 2) with the code (1-65535)
// A fault applies to the next `count` requests on its port, or to every request until it is
// cleared when count is 0.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::plcsim {

enum class FaultKind {
  kNone,
  kNoAnswer,
  kLate,
  kClose,
  kShort,
  kBadCrc,
  kWrongSequence,
  kWrongLength,
  kControllerError
};

struct Fault {
  FaultKind kind = FaultKind::kNone;
  int32_t argument = 0;  // late: ms; length: byte change; error: code
  uint32_t count = 0;    // requests left; 0 = until cleared
};

// The fault of a command's words after the port: kind [argument] [count]. Nothing when the
// words do not make one.
std::optional<Fault> ParseFault(const std::vector<std::string_view>& words);
std::string FaultKindName(FaultKind kind);

// The answer as the fault changes it (kNoAnswer, kLate and kClose leave it alone: the sender
// acts on them).
std::vector<uint8_t> ApplyFault(const Fault& fault, std::vector<uint8_t> answer);

// The faults of all ports. Safe from any thread.
class FaultTable {
 public:
  static constexpr uint32_t kEveryPort = 0;
  // Sets the fault of one port, or of every port (kEveryPort), replacing what was set.
  void set(uint16_t port, const Fault& fault);
  // Clears one port's fault, or all.
  void clear(std::optional<uint16_t> port);
  // The fault for the next request on the port (kNone for none), counting it down.
  Fault take(uint16_t port);

 private:
  std::mutex mutex_;
  std::map<uint32_t, Fault> faults_;  // by port; kEveryPort for all
};

}  // namespace qlx::plcsim
