#pragma once
// The baseline of qlx-bench-com-call: the same two call shapes as plain sd-bus method calls.
// A server process serves an object with an sd-bus vtable; the client calls it synchronously
// (sd_bus_call) on a connection of its own.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/com_call_values.h"

namespace qlx::bench {

inline constexpr const char* kBareBusName = "Kelvrad.Bench.Bare";

// The server role: serves `Count` ("" -> "i") and `Exchange` ("av" -> "av", the values echoed)
// on the session bus until `control_fd` reaches its end or the bus goes; writes one byte to
// `control_fd` once it owns its name. Answers the process's exit code.
int run_bare_server(int control_fd);

class BareClient {
 public:
  BareClient() = default;
  ~BareClient();
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // Connects to the session bus and finds the server's unique name (calls go to it directly,
  // as the runtime's calls go to the unique name of the object's process). Negative errno.
  int open();
  int count(int32_t* value);
  // `result` receives the echoed values.
  int exchange(const std::vector<BenchValue>& values, std::vector<BenchValue>* result);

 private:
  sd_bus* bus_ = nullptr;
  std::string server_;
};

}  // namespace qlx::bench
