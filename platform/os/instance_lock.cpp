#include "platform/os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/object_names.h"
#include "platform/os/runtime_dir.h"
#include "platform/os/win_error.h"

namespace qlx::os {

std::unique_ptr<InstanceLock> InstanceLock::try_acquire(std::string_view name, uint32_t* error) {
  const std::string path = runtime_dir() + "/" + machine_object_name(name) + ".lock";
  uint32_t failure = ERROR_ALREADY_EXISTS;
  // A holder removes the file when it lets go; a file we opened just before that removal is
  // no longer the lock, so try again on the new one.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) {
      failure = win32_error_from_errno(errno);
      break;
    }
    int rc = 0;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      failure = errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : win32_error_from_errno(errno);
      close(fd);
      break;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_nlink == 0) {
      close(fd);
      continue;
    }
    apply_object_permissions(fd, 0660);
    if (error != nullptr) *error = ERROR_SUCCESS;
    return std::unique_ptr<InstanceLock>(new InstanceLock(path, fd));
  }
  if (error != nullptr) *error = failure;
  return nullptr;
}

InstanceLock::InstanceLock(std::string path, int fd)
    : path_(std::move(path)), owner_pid_(getpid()), fd_(fd) {}

InstanceLock::~InstanceLock() {
  // Remove the file while still holding the lock, so no one holds a lock on a removed file
  // without noticing (see try_acquire). A forked child shares the lock with its parent and
  // only closes its descriptor.
  if (getpid() == owner_pid_) unlink(path_.c_str());
  close(fd_);
}

}  // namespace qlx::os
