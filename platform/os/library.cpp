/*
 * Turns the text of a setting into an open file and loads shared libraries from it.
 * open_product_file sorts settings into absolute paths and bare names, maps names through the
 * function it is given, and returns a ProductFile that owns the descriptor. File type, owner and
 * mode are read from that descriptor rather than from the path. Library::open builds on this, and
 * the resulting Library keeps the dlopen handle until it is destroyed. A failed open or load gives
 * an empty result, with the reason in an optional error string.
 */
#include "platform/os/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/os/ascii_case.h"

namespace qlx::os {
namespace {

void set_error(std::string* error, std::string text) {
  if (error != nullptr) {
    *error = std::move(text);
  }
}

// A bare file name that may be looked up in the product folder: no path, no "..", no control
// characters, no backslash (a path of another system).
bool is_plain_file_name(std::string_view name) {
  // ".." is refused anywhere in the name, so "a..b" fails as well.
  if (name.empty() || name.size() > NAME_MAX || name == "." ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : name) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
    // refused as control characters.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

std::string errno_text(int number) {
  return std::error_code(number, std::generic_category()).message();
}

}  // namespace

std::string product_library_dir() {
  const char* configured = std::getenv("QLX_LIB_DIR");
  // An unset, empty or relative value falls through to the folder derived from the running
  // program.
  if (configured != nullptr && configured[0] == '/') {
    return std::filesystem::path(configured).lexically_normal().string();
  }
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !program.is_absolute()) {
    // Without the program's own path there is no product folder; a path that cannot exist keeps
    // every lookup from falling back to the working directory.
    return "/nonexistent/qlx/lib";
  }
  // A program at /opt/qlx/bin/server gives /opt/qlx/bin/../lib, normalised to /opt/qlx/lib. The
  // normalisation works on the text alone and does not look at the file system.
  return (program.parent_path() / ".." / "lib").lexically_normal().string();
}

std::string library_file_name(std::string_view setting) {
  if (ascii_ends_with_no_case(setting, ".dll")) {
    return "lib" + std::string(setting.substr(0, setting.size() - 4)) + ".so";
  }
  // Unlike ".dll", this test is case-sensitive: "X.SO" becomes "libX.SO.so".
  if (setting.ends_with(".so")) {
    return std::string(setting);
  }
  return "lib" + std::string(setting) + ".so";
}

int open_regular_file(const std::string& path, std::string* error) {
  // O_NONBLOCK lets the open of a FIFO return at once, so the type check below can refuse it.
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    set_error(error, "cannot open " + path + ": " + errno_text(errno));
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    set_error(error, path + " is not a regular file");
    return -1;
  }
  return fd;
}

ProductFile::~ProductFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

ProductFile::ProductFile(ProductFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), outside_(other.outside_) {
  // The destructor skips a negative descriptor, so the moved-from object does not close the file
  // its successor now owns.
  other.fd_ = -1;
}

bool is_trusted_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return false;
  }
  return S_ISREG(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<ProductFile> open_product_file(std::string_view setting,
                                             std::string (*file_name_for)(std::string_view),
                                             std::string* error) {
  // The path is later passed on as a C string, which would end at the null and name another file
  // than the one checked here.
  if (setting.find('\0') != std::string_view::npos) {
    set_error(error, "a file setting may not contain a null character");
    return std::nullopt;
  }
  if (setting.starts_with('/')) {
    std::filesystem::path path{std::string(setting)};
    std::string last = path.filename().string();
    if (ascii_ends_with_no_case(last, ".dll")) {
      if (!is_plain_file_name(last)) {
        set_error(error, "refused file setting \"" + std::string(setting) + "\"");
        return std::nullopt;
      }
      // Only the last component changes: with library_file_name, "/opt/x/VevErr.dll" becomes
      // "/opt/x/libVevErr.so".
      path.replace_filename(file_name_for(last));
    }
    // PATH_MAX counts the terminating null, hence >= and not >.
    if (path.string().size() >= PATH_MAX) {
      set_error(error, "file setting too long");
      return std::nullopt;
    }
    int fd = open_regular_file(path.string(), error);
    if (fd < 0) {
      return std::nullopt;
    }
    if (!is_trusted_file(fd)) {
      ::close(fd);
      set_error(error, path.string() +
                           " is refused: it must be owned by root and not writable by group or "
                           "others");
      return std::nullopt;
    }
    return ProductFile(path.string(), fd, true);
  }
  if (!is_plain_file_name(setting)) {
    set_error(error, "refused file setting \"" + std::string(setting) +
                         "\": give a file name or an absolute path");
    return std::nullopt;
  }
  std::string name = file_name_for(setting);
  // Mapping can lengthen a name past NAME_MAX: 250 characters become 256 with "lib" and ".so"
  // added, over the limit of 255.
  if (!is_plain_file_name(name)) {
    set_error(error, "refused file setting \"" + std::string(setting) + "\"");
    return std::nullopt;
  }
  std::string path = product_library_dir() + "/" + name;
  int fd = open_regular_file(path, error);
  if (fd < 0) {
    return std::nullopt;
  }
  return ProductFile(path, fd, false);
}

Library::Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

Library::~Library() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
  }
}

std::unique_ptr<Library> Library::open(std::string_view setting, std::string* error) {
  std::optional<ProductFile> file = open_product_file(setting, &library_file_name, error);
  if (!file) {
    return nullptr;
  }
  // A file outside the product folder was checked through its open descriptor; loading it through
  // that descriptor means the checked file is the one loaded, even if the path changes meanwhile.
  std::string load_path =
      file->outside_product_folder() ? "/proc/self/fd/" + std::to_string(file->fd()) : file->path();
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols out of the lookup for libraries loaded later.
  void* handle = ::dlopen(load_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* reason = ::dlerror();
    set_error(error, "cannot load " + file->path() + ": " + (reason != nullptr ? reason : "?"));
    return nullptr;
  }
  // The descriptor closes when `file` goes out of scope; the mapping made by dlopen stays. path()
  // reports the file's own path, not the /proc/self/fd one.
  return std::unique_ptr<Library>(new Library(handle, file->path()));
}

void* Library::symbol(const char* name) const {
  if (name == nullptr) {
    return nullptr;
  }
  return ::dlsym(handle_, name);
}

}  // namespace qlx::os
