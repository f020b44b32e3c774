#pragma once
// Runs busctl's introspection of an object on a bus and answers what it printed; nullopt when
// busctl is not installed or could not be started.
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/os/tests/child_process.h"

namespace qlx::com::testing {

inline std::optional<std::string> busctl_introspect(const std::string& bus_address,
                                                    const std::string& name,
                                                    const std::string& path) {
  const char* program = "/usr/bin/busctl";
  if (access(program, X_OK) != 0) return std::nullopt;
  qlx::os::testing::ChildOptions options;
  options.argv = {program, "--address=" + bus_address, "--no-pager", "introspect", name, path};
  options.pipe_stdout = true;
  qlx::os::testing::ChildProcess busctl(std::move(options));
  if (!busctl.running()) return std::nullopt;
  auto output = busctl.read_to_end();
  busctl.wait();
  // Output that does not end in time is no output (a failure, unlike a missing busctl).
  return output ? std::move(output->out) : std::string();
}

}  // namespace qlx::com::testing
