#pragma once
// Child processes of tests, tools' tests and benchmarks.
//
// fork_child runs a piece of a test in a forked child process and child_exit_code collects its
// exit code; the child only runs the given function and leaves with _exit, so no test machinery
// runs twice.
//
// ChildProcess runs a program: argv and extra environment, standard input and output (and error)
// as pipes when asked, descriptors passed on under chosen numbers; lines read and the end waited
// for with a generous patience, so that a hung child fails the test instead of hanging it. The
// object always reaps its child: one still running when the object goes is killed first.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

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

// How long a test waits for a child's line or end before it calls that a failure.
inline constexpr std::chrono::milliseconds kChildPatience{30000};

struct ChildOptions {
  std::vector<std::string> argv;              // argv[0]: the program's path
  std::vector<std::string> env;               // "NAME=value", over this process's environment
  bool pipe_stdin = false;                    // else /dev/null
  bool pipe_stdout = false;                   // else this process's
  bool pipe_stderr = false;                   // else stderr_file, or this process's
  std::string stderr_file;                    // appended to
  std::vector<std::pair<int, int>> pass_fds;  // {descriptor here, its number in the child}
  bool end_with_parent = false;               // SIGTERM when the thread that started it ends
  // Runs in the child between fork and exec (async-signal-safe calls only); false: exit 126.
  std::function<bool()> before_exec;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(ChildOptions options) { start(std::move(options)); }
  // A program with its arguments, standard input and output as pipes.
  explicit ChildProcess(std::vector<std::string> argv) {
    ChildOptions options;
    options.argv = std::move(argv);
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    start(std::move(options));
  }
  ~ChildProcess() {
    kill_and_wait();
    close_fd(&stdin_);
    close_fd(&stdout_);
    close_fd(&stderr_);
  }
  ChildProcess(ChildProcess&& other) noexcept { swap(other); }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    ChildProcess old(std::move(other));
    swap(old);
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Whether the program started (exec succeeded) and has not been reaped yet.
  bool running() const { return pid_ > 0 && !status_; }
  pid_t pid() const { return pid_; }
  // Why the program did not start.
  const std::string& error() const { return error_; }

  bool write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(stdin_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool write_line(std::string_view line) { return write(std::string(line) + "\n"); }
  // The child sees the end of its input.
  void close_stdin() { close_fd(&stdin_); }

  // The next line of standard output (without its '\n'); nothing at its end, or when no line
  // came within the patience.
  std::optional<std::string> read_line(std::chrono::milliseconds patience = kChildPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const size_t end = out_.find('\n');
      if (end != std::string::npos) {
        std::string line = out_.substr(0, end);
        out_.erase(0, end + 1);
        return line;
      }
      if (!fill(stdout_, &out_, deadline)) return std::nullopt;
    }
  }

  // Standard output and error (those that are pipes) up to their ends; nothing when they did
  // not end within the patience.
  struct Output {
    std::string out;
    std::string err;
  };
  std::optional<Output> read_to_end(std::chrono::milliseconds patience = kChildPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string err;
    bool out_open = stdout_ >= 0;
    bool err_open = stderr_ >= 0;
    while (out_open || err_open) {
      pollfd items[2] = {{out_open ? stdout_ : -1, POLLIN, 0},
                         {err_open ? stderr_ : -1, POLLIN, 0}};
      if (!poll_until(items, 2, deadline)) return std::nullopt;
      if (items[0].revents != 0) out_open = read_some(stdout_, &out_) > 0;
      if (items[1].revents != 0) err_open = read_some(stderr_, &err) > 0;
    }
    Output output{std::move(out_), std::move(err)};
    out_.clear();
    return output;
  }

  void signal(int number) const {
    if (running()) ::kill(pid_, number);
  }

  // The exit code once the child ended (128 + the signal when a signal ended it); nothing when
  // it did not end within the patience.
  std::optional<int> wait(std::chrono::milliseconds patience = kChildPatience) {
    if (pid_ <= 0) return std::nullopt;
    if (!status_ && pidfd_ >= 0) {
      pollfd item{pidfd_, POLLIN, 0};
      if (!poll_until(&item, 1, std::chrono::steady_clock::now() + patience)) return std::nullopt;
    }
    return reap();
  }

  // Kills the child (when it still runs) and reaps it; its exit code as wait() gives it.
  std::optional<int> kill_and_wait() {
    if (pid_ <= 0) return std::nullopt;
    if (!status_) ::kill(pid_, SIGKILL);
    return reap();
  }

  // SIGTERM, then SIGKILL when the child has not ended within the patience.
  std::optional<int> terminate(std::chrono::milliseconds patience = kChildPatience) {
    signal(SIGTERM);
    if (auto code = wait(patience)) return code;
    return kill_and_wait();
  }

 private:
  void start(ChildOptions options) {
    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls.
    std::vector<std::string> env_strings = options.env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::string_view name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const std::string& own : options.env) {
        replaced = replaced || own.compare(0, own.find('='), name) == 0;
      }
      if (!replaced) env_strings.emplace_back(text);
    }
    std::vector<char*> argv;
    argv.reserve(options.argv.size() + 1);
    for (std::string& arg : options.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env_strings.size() + 1);
    for (std::string& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (options.argv.empty()) {
      error_ = "no program";
      return;
    }

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int exec_error[2] = {-1, -1};
    const auto close_all = [&] {
      for (int* pair : {in, out, err, exec_error}) {
        close_fd(&pair[0]);
        close_fd(&pair[1]);
      }
    };
    if ((options.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) ||
        (options.pipe_stdout && pipe2(out, O_CLOEXEC) != 0) ||
        (options.pipe_stderr && pipe2(err, O_CLOEXEC) != 0) || pipe2(exec_error, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      close_all();
      return;
    }
    const char* program = options.argv[0].c_str();
    const char* stderr_file = options.stderr_file.empty() ? nullptr : options.stderr_file.c_str();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      run_child(options, program, argv.data(), envp.data(), parent, in[0], out[1], err[1],
                stderr_file, exec_error[1]);
    }
    if (pid < 0) {
      error_ = std::string("fork: ") + std::strerror(errno);
      close_all();
      return;
    }
    pid_ = pid;
    close_fd(&exec_error[1]);
    int child_errno = 0;
    ssize_t n = 0;
    while ((n = ::read(exec_error[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
      error_ = std::string("cannot run ") + program + ": " + std::strerror(child_errno);
      close_all();
      reap();
      return;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    stdin_ = std::exchange(in[1], -1);
    stdout_ = std::exchange(out[0], -1);
    stderr_ = std::exchange(err[0], -1);
    close_all();
  }

  // In the child: descriptors in place, then exec; a failure's errno goes to `report`.
  [[noreturn]] static void run_child(const ChildOptions& options, const char* program,
                                     char* const* argv, char* const* envp, pid_t parent, int in,
                                     int out, int err, const char* stderr_file, int report) {
    if (options.end_with_parent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) {
      _exit(1);
    }
    if (in < 0) in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (err < 0 && stderr_file != nullptr) {
      err = open(stderr_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    if (in < 0 || !place(in, STDIN_FILENO) || (out >= 0 && !place(out, STDOUT_FILENO)) ||
        (err >= 0 && !place(err, STDERR_FILENO))) {
      exit_with_errno(report);
    }
    for (const auto& [here, there] : options.pass_fds) {
      if (!place(here, there)) exit_with_errno(report);
    }
    if (options.before_exec && !options.before_exec()) _exit(126);
    execve(program, argv, envp);
    exit_with_errno(report);
  }

  // Tells the parent why the child could not run its program, and leaves.
  [[noreturn]] static void exit_with_errno(int report) {
    const int code = errno;
    [[maybe_unused]] const ssize_t sent = ::write(report, &code, sizeof code);
    _exit(127);
  }

  // `fd` as `number`, open across exec (dup2 clears close-on-exec; the same number keeps it).
  static bool place(int fd, int number) {
    if (fd == number) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, number) == number;
  }

  std::optional<int> reap() {
    if (!status_) {
      int status = 0;
      pid_t rc = 0;
      while ((rc = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      if (rc != pid_) return std::nullopt;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      close_fd(&pidfd_);
    }
    return status_;
  }

  static bool poll_until(pollfd* items, nfds_t count,
                         std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const int r = ::poll(items, count, static_cast<int>(std::max<int64_t>(0, left.count())));
      if (r > 0) return true;
      if (r == 0 || errno != EINTR) return false;
    }
  }

  static ssize_t read_some(int fd, std::string* into) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n > 0) into->append(buffer, static_cast<size_t>(n));
    return n;
  }

  static bool fill(int fd, std::string* into, std::chrono::steady_clock::time_point deadline) {
    if (fd < 0) return false;
    pollfd item{fd, POLLIN, 0};
    return poll_until(&item, 1, deadline) && read_some(fd, into) > 0;
  }

  static void close_fd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }

  void swap(ChildProcess& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    std::swap(stdin_, other.stdin_);
    std::swap(stdout_, other.stdout_);
    std::swap(stderr_, other.stderr_);
    std::swap(status_, other.status_);
    std::swap(out_, other.out_);
    std::swap(error_, other.error_);
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::optional<int> status_;
  std::string out_;  // read from standard output, not yet handed out
  std::string error_;
};

}  // namespace qlx::os::testing
