#include "platform/os/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/os/object_names.h"

namespace qlx::os {

std::string runtime_dir() {
  const char* configured = std::getenv("QLX_RUNTIME_DIR");
  std::string dir = configured != nullptr && *configured != '\0' ? configured : "/run/qlx";
  if (mkdir(dir.c_str(), 0770) == 0) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      apply_object_permissions(fd, 0770);
      close(fd);
    }
  }
  return dir;
}

}  // namespace qlx::os
