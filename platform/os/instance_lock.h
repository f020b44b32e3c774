#pragma once
// A machine-wide single-instance lock: an exclusive flock on the file
// runtime_dir()/machine_object_name(name) + ".lock". The kernel releases it when the holding
// process ends, however it ends. A second holder, in this or another process, is refused.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qlx::os {

class InstanceLock {
 public:
  // The lock, or null: `error` then holds ERROR_ALREADY_EXISTS when another holder has it, or
  // another Win32 error number when the lock file could not be opened.
  static std::unique_ptr<InstanceLock> try_acquire(std::string_view name,
                                                   uint32_t* error = nullptr);
  // Removes the lock file and releases the lock.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  const std::string& path() const { return path_; }

 private:
  InstanceLock(std::string path, int fd);
  std::string path_;
  int32_t owner_pid_;  // a forked child that destroys an inherited lock must not remove the file
  int fd_;
};

}  // namespace qlx::os
