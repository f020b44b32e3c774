#include "platform/os/registry_file.h"

#include "platform/os/object_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

void prepare_registry_file(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) create_folder(path.substr(0, slash));
  // O_EXCL: only a file this process creates is touched; it also never follows a link.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return;
  apply_object_permissions(fd, kFileMode);
  close(fd);
}

}  // namespace qlx::os
