// Runs the qlx-plcsim program: its port lines, the control port, standard-input commands and
// the ways it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/frames/plc_frames.h"
#include "tools/plcsim/plc_memory.h"
#include "tools/plcsim/tests/frame_helpers.h"
#include "tools/plcsim/tests/plc_client.h"

extern char** environ;

namespace qlx::plcsim::testing {
namespace {

std::string ProgramPath() {
  if (const char* dir = std::getenv("QLX_BIN_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/qlx-plcsim";
  }
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "bin" / "qlx-plcsim").string();
}

// The program with pipes to its standard input and output.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = ProgramPath();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Simulator() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_stdin();
    if (stdout_ >= 0) ::close(stdout_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  bool running() const { return pid_ > 0 && pidfd_ >= 0; }

  std::optional<std::string> read_line() {
    std::string line;
    for (;;) {
      pollfd item{stdout_, POLLIN, 0};
      if (::poll(&item, 1, kPatienceMs) != 1) return std::nullopt;
      char c;
      if (::read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  bool write_line(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void signal(int number) { ::kill(pid_, number); }

  // The exit code once the program ended within the patience, else -1.
  int wait_exit() {
    pollfd item{pidfd_, POLLIN, 0};
    if (::poll(&item, 1, kPatienceMs) != 1) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The ports of the "listening" lines and the "control" line.
  bool read_ports(size_t devices) {
    for (size_t i = 0; i < devices; ++i) {
      const auto line = read_line();
      const std::string prefix = "listening 127.0.0.1:";
      if (!line || line->rfind(prefix, 0) != 0) return false;
      ports.push_back(static_cast<uint16_t>(std::stoul(line->substr(prefix.size()))));
    }
    const auto line = read_line();
    const std::string prefix = "control 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) return false;
    control = static_cast<uint16_t>(std::stoul(line->substr(prefix.size())));
    return true;
  }

  std::vector<uint16_t> ports;
  uint16_t control = 0;

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
};

TEST(PlcSimProgram, ServesItsPortsAndEndsOnQuit) {
  Simulator simulator({"--devices", "3", "--threads", "2"});
  ASSERT_TRUE(simulator.running());
  ASSERT_TRUE(simulator.read_ports(3));
  PlcClient control(simulator.control);
  ASSERT_TRUE(control.connected());
  EXPECT_EQ(control.command("set 1:T 200 5 6"), "ok");
  for (const uint16_t port : simulator.ports) {
    PlcClient device(port);
    const auto answer = device.ask(ReadRequest(kT, 200, 2, 1, 77));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(qlx::server::CheckAnswer(*answer, true, kT, 2), qlx::server::kAnswerAccepted);
    EXPECT_EQ(qlx::server::GetU32(*answer, 13), 6u);
  }
  EXPECT_EQ(control.command("stats " + std::to_string(simulator.ports[2])),
            "ok requests=1 answers=1 connections=1");
  EXPECT_EQ(control.command("quit"), "ok");
  EXPECT_EQ(simulator.wait_exit(), 0);
}

TEST(PlcSimProgram, TakesCommandsOnStandardInput) {
  Simulator simulator({"--port", "0", "--stdin"});
  ASSERT_TRUE(simulator.read_ports(1));
  ASSERT_TRUE(simulator.write_line("set R 1 99"));
  EXPECT_EQ(simulator.read_line(), "ok");
  ASSERT_TRUE(simulator.write_line("get R 0 2"));
  EXPECT_EQ(simulator.read_line(), "ok 0 99");
  simulator.close_stdin();
  EXPECT_EQ(simulator.wait_exit(), 0);
}

TEST(PlcSimProgram, EndsOnTermination) {
  Simulator simulator({});
  ASSERT_TRUE(simulator.read_ports(1));
  simulator.signal(SIGTERM);
  EXPECT_EQ(simulator.wait_exit(), 0);
}

TEST(PlcSimProgram, RefusesBadArguments) {
  for (const char* bad : {"--threads", "--devices", "--port-range", "--bogus"}) {
    Simulator simulator({bad, bad == std::string("--port-range") ? "9-3" : "x"});
    EXPECT_EQ(simulator.wait_exit(), 2) << bad;
  }
}

}  // namespace
}  // namespace qlx::plcsim::testing
