#include "platform/os/registry_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace qlx::os {
namespace {

constexpr mode_t kFolderMode = 02770;
constexpr mode_t kFileMode = 0660;

std::optional<gid_t> product_group() {
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  while (getgrnam_r("qlx", &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return found->gr_gid;
}

// Gives a folder or file this process just created the product's group and `mode` (the umask
// would otherwise take the group's write permission away). Not being allowed to is no error.
void share_with_group(int fd, mode_t mode) {
  if (const auto gid = product_group()) {
    if (fchown(fd, static_cast<uid_t>(-1), *gid) != 0) {
      // Not a member of the group: the file keeps the creator's group.
    }
  }
  if (fchmod(fd, mode) != 0) {
    // A file system without permissions: nothing more to do.
  }
}

void create_folder(const std::string& folder) {
  if (folder.empty()) return;
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) return;
  const size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) create_folder(folder.substr(0, slash));
  if (mkdir(folder.c_str(), kFolderMode) != 0) return;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  share_with_group(fd, kFolderMode);
  close(fd);
}

}  // namespace

void prepare_registry_file(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) create_folder(path.substr(0, slash));
  // O_EXCL: only a file this process creates is touched; it also never follows a link.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return;
  share_with_group(fd, kFileMode);
  close(fd);
}

}  // namespace qlx::os
