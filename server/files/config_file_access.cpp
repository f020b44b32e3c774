// How the document reaches its files (config_file_access.h).
#include "server/files/config_file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/os/folder_beneath.h"
#include "server/automation/config_confinement.h"

namespace qlx::server {
namespace {

namespace fs = std::filesystem;

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder of a path, opened (see the header), and the file's name in it; the folder's
// descriptor is -1 with `error` set when it cannot be reached.
struct Place {
  int folder = -1;
  int error = 0;
  std::string name;
};

Place reach(const std::string& path) {
  Place place;
  fs::path full(path);
  if (!full.is_absolute()) full = fs::path(ConfigurationRoot()) / full;
  full = full.lexically_normal();
  place.name = full.filename().string();
  if (place.name.empty() || place.name == "." || place.name == "..") {
    place.error = EISDIR;
    return place;
  }
  const std::string folder = full.parent_path().string();
  if (const std::optional<PathInRoot> within = WithinRoot(folder)) {
    place.folder = qlx::os::open_folder_beneath(within->root, within->below);
  } else if (CallerMayLeaveRoot()) {
    place.folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else {
    errno = EACCES;
  }
  if (place.folder < 0) place.error = errno;
  return place;
}

}  // namespace

int ReadConfigFile(const std::string& path, size_t limit, std::string* bytes) {
  const Place place = reach(path);
  const Descriptor folder(place.folder);
  if (folder.get() < 0) return place.error;
  // Not blocking: a FIFO in the file's place is never waited for.
  const Descriptor file(
      ::openat(folder.get(), place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return errno;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (bytes->size() + static_cast<size_t>(n) > limit) return EFBIG;
    bytes->append(buffer.data(), static_cast<size_t>(n));
  }
}

SaveResult SaveConfigFile(const std::string& path, std::string_view bytes) {
  const Place place = reach(path);
  const Descriptor folder(place.folder);
  if (folder.get() < 0) return {SaveFailure::kCreate, place.error};
  return SafeSaveAt(folder.get(), place.name, bytes);
}

}  // namespace qlx::server
