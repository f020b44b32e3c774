#pragma once
// The qlx-plcsim program as a child process: started with its arguments, its "listening" port
// lines read, control commands written to its standard input (with --stdin), killed at the end.
// Used by the engine's system tests and by bench/poll.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/tests/child_process.h"

namespace qlx::server::testing {

class PlcsimProgram {
 public:
  // Starts QLX_BIN_DIR/qlx-plcsim (else the one beside this program) and reads one port line
  // for each of `devices` ports.
  PlcsimProgram(std::vector<std::string> args, size_t devices) {
    std::string program;
    if (const char* bin = std::getenv("QLX_BIN_DIR"); bin != nullptr && *bin != '\0') {
      program = std::string(bin) + "/qlx-plcsim";
    } else {
      std::error_code error;
      program =
          (std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "qlx-plcsim")
              .string();
    }
    args.insert(args.begin(), program);
    child_ = qlx::os::testing::ChildProcess(std::move(args));
    const std::string prefix = "listening 127.0.0.1:";
    for (size_t i = 0; i < devices && child_.running(); ++i) {
      const std::optional<std::string> line = child_.read_line();
      if (!line || line->rfind(prefix, 0) != 0) break;
      ports_.push_back(static_cast<uint16_t>(std::stoul(line->substr(prefix.size()))));
    }
  }

  const std::vector<uint16_t>& ports() const { return ports_; }

  // One control command (the program runs with --stdin); its reply line.
  std::optional<std::string> command(const std::string& line) {
    if (!child_.write_line(line)) return std::nullopt;
    return child_.read_line();
  }

  void kill() { child_.kill_and_wait(); }

 private:
  qlx::os::testing::ChildProcess child_;
  std::vector<uint16_t> ports_;
};

}  // namespace qlx::server::testing
