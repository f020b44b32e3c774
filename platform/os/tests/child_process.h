#pragma once
// Runs a piece of a test in a forked child process and collects its exit code. The child only
// runs the given function and leaves with _exit, so no test machinery runs twice.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qlx::os::testing {

inline pid_t fork_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The child's exit code, or -1 when it did not exit normally.
inline int child_exit_code(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qlx::os::testing
