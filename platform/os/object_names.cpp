/*
 * Turns object names into single path components and gives the files behind them their shared mode
 * and group. Names and the instance setting pass through the same escaping, so the dots that
 * machine_object_name writes itself cannot be confused with dots in its input.
 * create_shared_folder relies on apply_object_permissions for the final mode.
 */
#include "platform/os/object_names.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/os/win_error.h"

namespace qlx::os {

namespace {

void append_escaped(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // The cast keeps bytes from 0x80 up positive, so that the shift below gives an index from 8 to
    // 15. A backslash (0x5C) becomes "%5C".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '_' || byte == '-') {
      out->push_back(c);
    } else {
      out->push_back('%');
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0x0F]);
    }
  }
}

}  // namespace

uint32_t win32_error_from_errno(int error, uint32_t otherwise) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return otherwise;
  }
}

std::string machine_object_name(std::string_view name) {
  std::string result = "qlx.";
  const char* instance = std::getenv("QLX_INSTANCE");
  // An empty QLX_INSTANCE counts as unset. Instance "a" with name "b" gives "qlx.a.b", while the
  // name "a.b" alone gives "qlx.a%2Eb".
  if (instance != nullptr && *instance != '\0') {
    append_escaped(&result, instance);
    result.push_back('.');
  }
  append_escaped(&result, name);
  return result;
}

void apply_object_permissions(int fd, unsigned mode) {
  group buffer{};
  group* found = nullptr;
  std::vector<char> text(4096);
  // A group entry too large for the buffer counts as no group, and the mode is still applied.
  if (getgrnam_r("qlx", &buffer, text.data(), text.size(), &found) == 0 && found != nullptr) {
    (void)fchown(fd, static_cast<uid_t>(-1), found->gr_gid);
  }
  // After the owner change, which may clear mode bits.
  (void)fchmod(fd, static_cast<mode_t>(mode));
}

bool create_shared_folder(const std::string& path, unsigned mode) {
  // The umask may remove bits from this mode, so it is set again through the descriptor below.
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    apply_object_permissions(fd, mode);
    close(fd);
  }
  return true;
}

}  // namespace qlx::os
