#pragma once
// A server process of qlx-bench-com-call: this program again, started with a role argument and
// a control socket as descriptor 3. The server writes one byte on it when it serves; it ends
// when the benchmark shuts its side (or the benchmark itself ends).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/com/tests/test_roles.h"

namespace qlx::bench {

inline constexpr int kControlFd = 3;

class RoleProcess {
 public:
  explicit RoleProcess(const std::string& role) {
    const std::string self = qlx::com::testing::self_path();
    int fds[2];
    if (self.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(role.c_str()),
                               nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      // Descriptor 3 is the control socket, open across exec (dup2 clears close-on-exec).
      if (fds[1] == kControlFd) {
        fcntl(kControlFd, F_SETFD, 0);
      } else if (dup2(fds[1], kControlFd) < 0) {
        _exit(126);
      }
      execv(self.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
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
    if (pid_ <= 0) return -1;
    shutdown(control_, SHUT_WR);
    // The server's end of the socket closes when it exits.
    char byte = 0;
    bool ended = false;
    while (!ended && wait_readable(10000)) {
      const ssize_t n = read(control_, &byte, 1);
      ended = n == 0 || (n < 0 && errno != EINTR);
    }
    if (!ended) kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    close(control_);
    control_ = -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool wait_readable(int timeout_ms) {
    pollfd fd{control_, POLLIN, 0};
    int r = 0;
    while ((r = poll(&fd, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return r > 0;
  }

  pid_t pid_ = -1;
  int control_ = -1;
};

}  // namespace qlx::bench
