#pragma once
// Per-test names for the common-memory tests: a QLX_INSTANCE of its own and a runtime folder of
// its own, both removed again with the store's shared-memory object.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/os/shared_memory.h"

namespace qlx::memory30::testing {

inline constexpr const char* kAcronym = "QLX";

class StoreTestEnvironment {
 public:
  StoreTestEnvironment() {
    static int counter = 0;
    instance_ = "h7mem" + std::to_string(getpid()) + "n" + std::to_string(++counter);
    setenv("QLX_INSTANCE", instance_.c_str(), 1);
    std::string pattern = (std::filesystem::temp_directory_path() / "qlx-memory30-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) runtime_dir_ = pattern;
    setenv("QLX_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  }
  ~StoreTestEnvironment() {
    qlx::os::SharedMemory::unlink(kAcronym);
    std::error_code ignored;
    if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ignored);
    unsetenv("QLX_INSTANCE");
    unsetenv("QLX_RUNTIME_DIR");
  }
  StoreTestEnvironment(const StoreTestEnvironment&) = delete;
  StoreTestEnvironment& operator=(const StoreTestEnvironment&) = delete;

 private:
  std::string instance_;
  std::string runtime_dir_;
};

// Runs `body` in a forked child that ends with _exit(body()); answers the child's pid.
template <typename Body>
pid_t fork_child(Body&& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// Waits for a child; its exit code, or -1 when it did not exit normally.
inline int wait_child(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qlx::memory30::testing
