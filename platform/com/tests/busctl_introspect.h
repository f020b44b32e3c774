#pragma once
// Runs busctl's introspection of an object on a bus and answers what it printed; nullopt when
// busctl is not installed or could not be started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace qlx::com::testing {

inline std::optional<std::string> busctl_introspect(const std::string& bus_address,
                                                    const std::string& name,
                                                    const std::string& path) {
  const char* program = "/usr/bin/busctl";
  if (access(program, X_OK) != 0) return std::nullopt;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string address = "--address=" + bus_address;
  std::string command = "introspect";
  std::string bus_name = name;
  std::string object_path = path;
  std::string pager = "--no-pager";
  std::vector<char*> argv = {
      const_cast<char*>(program), address.data(), pager.data(), command.data(), bus_name.data(),
      object_path.data(),         nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

}  // namespace qlx::com::testing
