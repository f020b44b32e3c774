#pragma once
// A server process of qlx-bench-com-call: this program again, started with a role argument and
// a control socket as descriptor 3. The server writes one byte on it when it serves; it ends
// when the benchmark shuts its side (or the benchmark itself ends).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/com/tests/test_roles.h"
#include "platform/os/tests/child_process.h"

namespace qlx::bench {

inline constexpr int kControlFd = 3;

class RoleProcess {
 public:
  explicit RoleProcess(const std::string& role) {
    const std::string self = qlx::com::testing::self_path();
    int fds[2];
    if (self.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    qlx::os::testing::ChildOptions options;
    options.argv = {self, role};
    options.pass_fds = {{fds[1], kControlFd}};
    child_ = qlx::os::testing::ChildProcess(std::move(options));
    close(fds[1]);
    if (!child_.running()) {
      close(fds[0]);
      return;
    }
    control_ = fds[0];
  }
  ~RoleProcess() { stop(); }
  RoleProcess(const RoleProcess&) = delete;
  RoleProcess& operator=(const RoleProcess&) = delete;

  // Whether the server said it serves within `timeout_ms`.
  bool wait_ready(int timeout_ms) {
    if (control_ < 0) return false;
    char byte = 0;
    return wait_readable(timeout_ms) && read(control_, &byte, 1) == 1;
  }

  // Tells the server to end and waits for it (killing it when it does not end within 10 s).
  // Answers its exit code, -1 when it did not exit by itself.
  int stop() {
    if (control_ < 0) return -1;
    shutdown(control_, SHUT_WR);
    // The server's end of the socket closes when it exits.
    char byte = 0;
    bool ended = false;
    while (!ended && wait_readable(10000)) {
      const ssize_t n = read(control_, &byte, 1);
      ended = n == 0 || (n < 0 && errno != EINTR);
    }
    close(control_);
    control_ = -1;
    const auto code = ended ? child_.wait(std::chrono::seconds(10)) : std::nullopt;
    child_.kill_and_wait();
    return code && *code < 128 ? *code : -1;
  }

 private:
  bool wait_readable(int timeout_ms) {
    pollfd fd{control_, POLLIN, 0};
    int r = 0;
    while ((r = poll(&fd, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return r > 0;
  }

  qlx::os::testing::ChildProcess child_;
  int control_ = -1;
};

}  // namespace qlx::bench
