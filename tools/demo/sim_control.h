#pragma once
// A client of qlx-plcsim's control port: one command line out, one reply line back, over a
// loopback TCP connection with a bounded wait for each reply.
#include <cstdint>
#include <optional>
#include <string>

namespace qlx::demo {

class SimControl {
 public:
  SimControl() = default;
  ~SimControl();
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  // Connects to 127.0.0.1:port; false when the simulator does not answer.
  bool connect(uint16_t port);
  // Sends the command and answers its reply line (without the line end); nothing when the
  // connection failed or no whole line came within the reply limit.
  std::optional<std::string> command(const std::string& line);
  // The command whose reply must start with "ok"; its reply without "ok" and the space.
  std::optional<std::string> command_ok(const std::string& line);

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace qlx::demo
