#pragma once
// The runtime side of qlx-bench-com-call: a local server process with two classes, a small
// object with IOPCConnections (the trivial call) and the runtime tests' object with
// IMarshalTest (the array call), registered as the product's server registers its class.
#include <string>

#include "platform/com/guid.h"

namespace qlx::bench {

inline constexpr CLSID CLSID_QlxBenchConnections = {
    0x6B1C0F2E, 0x4A57, 0x4D3B, {0x9E, 0x61, 0x2C, 0x8A, 0x7D, 0x40, 0xB9, 0x13}};
inline constexpr const char* kBenchConnectionsProgId = "Kelvrad.QlxBenchConnections";

// HKCR entries (in the process-wide registry store) that make both classes local servers run as
// `server_command`. False when the store refused one.
bool register_bench_classes(const std::string& server_command);

// The server role: registers both class objects, writes one byte to `control_fd` once they are
// reachable, and serves until `control_fd` reaches its end or the bus goes. Answers the
// process's exit code.
int run_com_server(int control_fd);

}  // namespace qlx::bench
