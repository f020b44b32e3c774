#pragma once
// Runs a piece of a test in a forked child process and collects its exit code. The child only
// runs the given function and leaves with _exit, so no test machinery runs twice.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace qlx::os::testing {

inline pid_t fork_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The child's exit code, or -1 when it did not exit normally or there is no such child (a
// failed fork's -1 included, which must not reap some other child).
inline int child_exit_code(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t rc = 0;
  while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (rc != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qlx::os::testing
