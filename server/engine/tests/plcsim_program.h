#pragma once
// The qlx-plcsim program as a child process: started with its arguments, its "listening" port
// lines read, control commands written to its standard input (with --stdin), killed at the end.
// Used by the engine's system tests and by bench/poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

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
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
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
    const std::string prefix = "listening 127.0.0.1:";
    for (size_t i = 0; i < devices && pid_ > 0; ++i) {
      const std::optional<std::string> line = read_line();
      if (!line || line->rfind(prefix, 0) != 0) break;
      ports_.push_back(static_cast<uint16_t>(std::stoul(line->substr(prefix.size()))));
    }
  }
  ~PlcsimProgram() {
    kill();
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }
  PlcsimProgram(const PlcsimProgram&) = delete;
  PlcsimProgram& operator=(const PlcsimProgram&) = delete;

  const std::vector<uint16_t>& ports() const { return ports_; }

  // One control command (the program runs with --stdin); its reply line.
  std::optional<std::string> command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return read_line();
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::optional<std::string> read_line() {
    std::string line;
    for (;;) {
      pollfd item{stdout_, POLLIN, 0};
      if (::poll(&item, 1, 10000) != 1) return std::nullopt;
      char c;
      if (::read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::vector<uint16_t> ports_;
};

}  // namespace qlx::server::testing
