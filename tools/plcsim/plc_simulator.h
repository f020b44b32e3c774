#pragma once
// The PLC simulator: serves the controller frame protocol on loopback ports, one port per
// simulated device, from one or a few epoll loops, with a line-based control interface on a
// separate loopback port (or in-process through execute()).
//
// Control commands, one per line, each answered by one line "ok ..." or "error <reason>":
//   set [<station>:]<area> <address> <value>...   element values (bits 0/1, registers and "P"
//                                                 32-bit, clock bytes 0-255; decimal or 0x..)
//   get [<station>:]<area> <address> [<count>]    -> ok <value>...
//   fault <port>|* <kind> [<argument>] [<count>]  see plc_faults.h
//   clear [<port>]                                clears the faults of one port or all
//   stats <port>                                  -> ok requests=<n> answers=<n> connections=<n>
//   refuse <port>|* <ms>|on|off                   connections to the port are refused for <ms>
//                                                 milliseconds (on: until off): its listening
//                                                 socket is closed and its connections dropped,
//                                                 then it listens again
//   writes <port> [<first>]                       -> ok total=<n> first=<k> <write>... the writes
//                                                 the port applied, in order, from index <first>
//                                                 (at most 256; write_record.h), each
//                                                 [<station>:]<area><address>=<value>
//   ports                                         -> ok <port>...
//   quit                                          sets quit_event()
// Areas are the letters I O F C R T P K; the station defaults to 0.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/event.h"
#include "tools/plcsim/plc_faults.h"
#include "tools/plcsim/plc_memory.h"
#include "tools/plcsim/write_record.h"

namespace qlx::plcsim {

struct SimulatorOptions {
  std::vector<uint16_t> ports;  // device ports on 127.0.0.1; 0 = any free port
  bool control = true;          // open the control port
  uint16_t control_port = 0;    // 0 = any free port
  uint32_t threads = 1;         // serving loops (ports are shared out among them)
};

struct PortStats {
  uint64_t requests = 0;     // whole request frames received
  uint64_t answers = 0;      // answers sent (or queued to be sent)
  uint64_t connections = 0;  // connections accepted
  uint64_t writes = 0;       // write requests applied to the memory
};

class ServeLoop;

class PlcSimulator {
 public:
  explicit PlcSimulator(SimulatorOptions options);
  ~PlcSimulator();
  PlcSimulator(const PlcSimulator&) = delete;
  PlcSimulator& operator=(const PlcSimulator&) = delete;

  // Binds every port and starts the loops. False (with a reason) when a port cannot be bound.
  bool start(std::string* error);
  // Stops and joins the loops and closes every socket.
  void stop();

  // The bound device ports in the order given, and the control port (0 without one).
  std::vector<uint16_t> ports() const { return bound_ports_; }
  uint16_t control_port() const { return control_port_; }

  PlcMemory& memory() { return memory_; }
  FaultTable& faults() { return faults_; }
  std::optional<PortStats> stats(uint16_t port) const;

  // Runs one control command and answers its reply line (without the line end).
  std::string execute(std::string_view command);

  using SteadyClock = std::chrono::steady_clock;
  // Connections to the port are refused until `until` (SteadyClock::time_point::max(): until
  // ended); a time in the past ends the refusal. The loops act on it at once.
  void refuse(uint16_t port, SteadyClock::time_point until);
  // The end of the port's refusal when its connections are refused now.
  std::optional<SteadyClock::time_point> refused_until(uint16_t port) const;
  // The writes the port applied; null for a port that is not served.
  const WriteRecord* applied_writes(uint16_t port) const;
  // Set by the "quit" command.
  qlx::os::Event& quit_event() { return quit_; }

  // Counters of one port, for the loops.
  struct PortCounters {
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> answers{0};
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> writes{0};
    WriteRecord applied;
  };

 private:
  SimulatorOptions options_;
  PlcMemory memory_;
  FaultTable faults_;
  qlx::os::Event quit_{true, false};
  std::vector<uint16_t> bound_ports_;
  uint16_t control_port_ = 0;
  std::map<uint16_t, std::unique_ptr<PortCounters>> counters_;
  mutable std::mutex refuse_lock_;
  std::map<uint16_t, SteadyClock::time_point> refused_;
  std::vector<std::unique_ptr<ServeLoop>> loops_;
};

}  // namespace qlx::plcsim
