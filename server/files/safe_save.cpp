// Saving a file through a temporary file (safe_save.h).
#include "server/files/safe_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>

namespace qlx::server {
namespace {

SaveResult failed(SaveFailure failure, int error, int fd, int folder, const std::string& temp) {
  if (fd >= 0) ::close(fd);
  ::unlinkat(folder, temp.c_str(), 0);
  return {failure, error};
}

// A new file beside the target, made with the mode that the umask gives (as the target itself
// would be made); -1 with errno when none can be made.
int create_temporary(int folder, const std::string& stem, std::string* temp) {
  static std::atomic<uint32_t> serial{0};
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    *temp = stem + std::to_string(::getpid()) + "." + std::to_string(serial++) + "." +
            std::to_string(random());
    const int fd =
        ::openat(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

SaveResult SafeSave(const std::string& path, std::string_view bytes) {
  const auto slash = path.rfind('/');
  const std::string folder_name =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const int folder = ::open(folder_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return {SaveFailure::kCreate, errno};
  const SaveResult result =
      SafeSaveAt(folder, slash == std::string::npos ? path : path.substr(slash + 1), bytes);
  ::close(folder);
  return result;
}

SaveResult SafeSaveAt(int folder, const std::string& name, std::string_view bytes) {
  std::string temp;
  const int fd = create_temporary(folder, "." + name + ".", &temp);
  if (fd < 0) return {SaveFailure::kCreate, errno};

  struct stat target {};
  if (::fstatat(folder, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(target.st_mode)) {
    // The group first: changing it may clear set-group bits that the mode then restores.
    if (::fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0 ||
        ::fchmod(fd, target.st_mode & 07777) != 0) {
      return failed(SaveFailure::kCreate, errno, fd, folder, temp);
    }
  }

  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(SaveFailure::kWrite, errno, fd, folder, temp);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failed(SaveFailure::kWrite, errno, fd, folder, temp);
  if (::close(fd) != 0) return failed(SaveFailure::kWrite, errno, -1, folder, temp);
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
    return failed(SaveFailure::kCreate, errno, -1, folder, temp);
  }
  return {};
}

}  // namespace qlx::server
