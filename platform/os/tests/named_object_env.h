#pragma once
// Per-test names for machine-wide objects: a QLX_INSTANCE of its own and a temporary
// QLX_RUNTIME_DIR, both removed (with any shared-memory object left under the instance) at the
// end, so tests can run in parallel and leave nothing behind.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/tests/temp_folder.h"

namespace qlx::os::testing {

// The shared-memory objects (names in /dev/shm) that belong to `instance`.
inline std::vector<std::string> shm_objects_of(const std::string& instance) {
  std::vector<std::string> names;
  const std::string prefix = "qlx." + instance + ".";
  if (DIR* dir = opendir("/dev/shm")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// Removes the shared-memory objects of `instance` (left by a server that was killed, say).
inline void remove_shm_objects_of(const std::string& instance) {
  for (const std::string& name : shm_objects_of(instance)) shm_unlink(("/" + name).c_str());
}

class NamedObjectEnv {
 public:
  NamedObjectEnv() {
    static std::atomic<int> counter{0};
    instance_ = "t" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    setenv("QLX_INSTANCE", instance_.c_str(), 1);
    setenv("QLX_RUNTIME_DIR", runtime_dir_.path().c_str(), 1);
  }
  ~NamedObjectEnv() {
    remove_shm_objects_of(instance_);
    unsetenv("QLX_INSTANCE");
    unsetenv("QLX_RUNTIME_DIR");
  }
  NamedObjectEnv(const NamedObjectEnv&) = delete;
  NamedObjectEnv& operator=(const NamedObjectEnv&) = delete;

  const std::string& instance() const { return instance_; }
  const std::string& runtime_dir() const { return runtime_dir_.path(); }

  // The shared-memory objects (names in /dev/shm) that belong to this instance.
  std::vector<std::string> shm_objects() const { return shm_objects_of(instance_); }

 private:
  std::string instance_;
  TempFolder runtime_dir_;  // removed with everything in it after the destructor's body
};

}  // namespace qlx::os::testing
