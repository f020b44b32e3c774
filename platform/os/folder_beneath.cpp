// Folders reached without following symbolic links (folder_beneath.h).
#include "platform/os/folder_beneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qlx::os {

// Walks one name at a time, holding only the current folder's descriptor; an empty path returns
// the top folder itself.
int open_folder_beneath(const std::string& top, std::string_view below) {
  int folder = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (folder >= 0 && !below.empty()) {
    const size_t slash = below.find('/');
    const std::string name(below.substr(0, slash));
    below = slash == std::string_view::npos ? std::string_view() : below.substr(slash + 1);
    // Doubled, leading or trailing slashes give empty names: "a//b" opens a, then b.
    if (name.empty()) continue;
    int next = -1;
    if (name == "." || name == "..") {
      errno = EINVAL;
    } else {
      next = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // Saved because close() may overwrite the errno the caller is to see.
    const int error = errno;
    ::close(folder);
    errno = error;
    folder = next;
  }
  return folder;
}

}  // namespace qlx::os
