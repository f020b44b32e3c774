#include "platform/os/spawn.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/os/object_names.h"
#include "platform/os/win_error.h"

namespace qlx::os {

namespace {

// In the child, between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const char* program, char* const* argv, int error_pipe, int max_fd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  // Whatever descriptors above 2 this process holds (ours are close-on-exec already; a
  // library's may not be) do not reach the program.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);  // kernels before 5.11
  }
  execv(program, argv);
  const int error = errno;
  ssize_t ignored = write(error_pipe, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

pid_t wait_child(pid_t pid, int* status) {
  pid_t rc;
  while ((rc = waitpid(pid, status, 0)) < 0 && errno == EINTR) {
  }
  return rc;
}

// The errno that exec reported through the pipe, or 0 when exec succeeded (the pipe closed).
int exec_error(int read_end) {
  int error = 0;
  ssize_t n;
  while ((n = read(read_end, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

uint32_t spawn(const std::vector<std::string>& argv, bool wait_for_exit, uint32_t* exit_code) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return ERROR_INVALID_PARAMETER;
  // Everything the child needs is prepared before fork.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    if (arg.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  rlimit files{};
  const int max_fd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                         ? static_cast<int>(files.rlim_cur)
                         : 65536;

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return win32_error_from_errno(errno);

  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return win32_error_from_errno(error);
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    if (wait_for_exit) exec_child(args[0], args.data(), pipe_fds[1], max_fd);
    // Detached: a grandchild runs the program; this child ends at once, so the program is
    // re-parented and never lingers as our zombie. _Fork, unlike fork, is async-signal-safe:
    // it runs no fork handlers in this copy of a possibly multi-threaded process.
    const pid_t grandchild = _Fork();
    if (grandchild == 0) exec_child(args[0], args.data(), pipe_fds[1], max_fd);
    if (grandchild < 0) {
      const int error = errno;
      ssize_t ignored = write(pipe_fds[1], &error, sizeof error);
      (void)ignored;
    }
    _exit(0);
  }

  close(pipe_fds[1]);
  int status = 0;
  if (!wait_for_exit) {
    const int error = exec_error(pipe_fds[0]);  // EOF once the grandchild has exec'd
    close(pipe_fds[0]);
    wait_child(pid, &status);
    return error == 0 ? ERROR_SUCCESS : win32_error_from_errno(error);
  }
  const int error = exec_error(pipe_fds[0]);
  close(pipe_fds[0]);
  if (wait_child(pid, &status) < 0) return win32_error_from_errno(errno);
  if (error != 0) return win32_error_from_errno(error);
  if (exit_code != nullptr) {
    *exit_code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                   : 128u + static_cast<uint32_t>(WTERMSIG(status));
  }
  return ERROR_SUCCESS;
}

}  // namespace qlx::os
