#include "platform/os/registry_file.h"

#include "platform/os/object_names.h"
#include "platform/os/win_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qlx::os {
namespace {

constexpr mode_t kFolderMode = 02770;
constexpr mode_t kFileMode = 0660;

void create_folder(const std::string& folder) {
  if (folder.empty()) return;
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) return;
  const size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) create_folder(folder.substr(0, slash));
  create_shared_folder(folder, kFolderMode);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writable_by_others(const struct stat& info) {
  return (info.st_mode & S_IWOTH) != 0;
}

// A missing folder, or one that is not a folder, is left for the database open to report.
uint32_t check_folder(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_SUCCESS;
  return writable_by_others(info) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// Creates the file when it is missing; else checks it without following a final link (and
// without waiting on a FIFO).
uint32_t prepare_file(const std::string& path) {
  // O_EXCL: only a file this process creates is changed; it never follows a link either.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd >= 0) {
    apply_object_permissions(fd, kFileMode);
    close(fd);
    return ERROR_SUCCESS;
  }
  if (errno != EEXIST) return ERROR_SUCCESS;
  fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  struct stat info {};
  const bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !writable_by_others(info);
  close(fd);
  return trusted ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

uint32_t prepare_registry_file(const std::string& path) {
  const std::string folder = folder_of(path);
  if (folder != "/" && folder != ".") create_folder(folder);
  if (const uint32_t rc = check_folder(folder)) return rc;
  // SQLite's side files: the write-ahead log and its shared-memory index.
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    if (const uint32_t rc = prepare_file(file)) return rc;
  }
  return ERROR_SUCCESS;
}

}  // namespace qlx::os
