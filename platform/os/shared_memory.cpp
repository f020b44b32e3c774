#include "platform/os/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/os/object_names.h"
#include "platform/os/win_error.h"

namespace qlx::os {

namespace {

// Attempts before giving up when the object keeps being removed or replaced under us.
constexpr int kAttempts = 16;

void report(uint32_t* error, uint32_t value) {
  if (error != nullptr) *error = value;
}

// Gives up on an object: closes the descriptor and reports `code`.
std::nullptr_t give_up(int fd, uint32_t* error, uint32_t code) {
  close(fd);
  report(error, code);
  return nullptr;
}

// Open-file-description locks on each object (released when the descriptor closes, also when
// the process dies): the creation lock, held exclusively while an object is sized and
// initialised and shared while an opener inspects it; the hold lock, held shared by every handle
// for its lifetime and taken exclusively only by a closing handle that is the last one; and the
// owner mark, held exclusively by the creator that takes it.
constexpr off_t kCreationLock = 0;
constexpr off_t kHoldLock = 1;
constexpr off_t kOwnerMark = 2;

bool lock_byte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether the descriptor still names a linked object (a last closer may have removed it while
// we waited for the lock).
bool still_linked(int fd, struct stat* info) {
  return fstat(fd, info) == 0 && info->st_nlink > 0;
}

void* map_object(int fd, size_t size) {
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return data == MAP_FAILED ? nullptr : data;
}

std::string system_name_of(std::string_view name) {
  return "/" + machine_object_name(name);
}

// Opens the object, creating it when it is absent. An existing object is opened without O_CREAT:
// the kernel refuses O_CREAT on another user's file in a sticky, world-writable folder such as
// /dev/shm (fs.protected_regular), and the product's users share these objects.
int open_or_create_object(const std::string& system_name) {
  int fd = -1;
  for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
    fd = shm_open(system_name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd >= 0 || errno != ENOENT) break;
    fd = shm_open(system_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

// Objects of this platform are open to their owner and group only; one that others may use was
// not made by it, and its contents cannot be trusted.
bool open_to_others(const struct stat& info) {
  return (info.st_mode & S_IRWXO) != 0;
}

}  // namespace

SharedMemory::SharedMemory(std::string system_name, int fd, void* data, size_t size, bool created)
    : system_name_(std::move(system_name)),
      owner_pid_(getpid()),
      fd_(fd),
      data_(data),
      size_(size),
      created_(created) {}

SharedMemory::~SharedMemory() {
  munmap(data_, size_);
  // A forked child shares this handle's locks: it must neither drop the owner mark (its parent's)
  // nor take the hold lock for the last one. The owner drops its mark at once, even while a
  // forked child still has the descriptor.
  const bool owner = getpid() == owner_pid_;
  if (owner && owner_mark_) lock_byte(fd_, kOwnerMark, F_UNLCK, false);
  // The handle that can take the lock exclusively is the last one: it removes the name, unless
  // the name already belongs to a newer object.
  struct stat info {};
  if (owner && lock_byte(fd_, kHoldLock, F_WRLCK, false) && still_linked(fd_, &info)) {
    shm_unlink(system_name_.c_str());
  }
  close(fd_);
}

bool SharedMemory::take_owner_mark() {
  if (!owner_mark_) owner_mark_ = lock_byte(fd_, kOwnerMark, F_WRLCK, false);
  return owner_mark_;
}

bool SharedMemory::owner_mark_held() const {
  if (owner_mark_) return true;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kOwnerMark;
  lock.l_len = 1;
  // Reports a lock of another description that would stop ours; this one's own never shows.
  if (fcntl(fd_, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

std::unique_ptr<SharedMemory> SharedMemory::create(std::string_view name, size_t size,
                                                   bool replace_existing,
                                                   const Initializer& initializer,
                                                   uint32_t* error) {
  return create_system(system_name_of(name), size, replace_existing, initializer, error);
}

std::unique_ptr<SharedMemory> SharedMemory::open(std::string_view name, size_t min_size,
                                                 uint32_t* error) {
  return open_system(system_name_of(name), min_size, error);
}

bool SharedMemory::unlink(std::string_view name) {
  return shm_unlink(system_name_of(name).c_str()) == 0;
}

std::unique_ptr<SharedMemory> SharedMemory::create_system(const std::string& system_name,
                                                          size_t size, bool replace_existing,
                                                          const Initializer& initializer,
                                                          uint32_t* error) {
  if (size == 0) {
    report(error, ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (replace_existing) shm_unlink(system_name.c_str());
    const int fd = open_or_create_object(system_name);
    if (fd < 0) {
      report(error, win32_error_from_errno(errno));
      return nullptr;
    }
    // Creation and first sizing happen under the exclusive creation lock: whoever finds the
    // object empty makes it; everyone else waits here until it is complete.
    struct stat info {};
    if (!lock_byte(fd, kCreationLock, F_WRLCK, true) || !still_linked(fd, &info)) {
      close(fd);
      continue;
    }
    if (open_to_others(info)) return give_up(fd, error, ERROR_ACCESS_DENIED);
    // An object that no handle holds any more outlived its last holder (which died, or could
    // not remove another user's object): it is gone, as on the platform, and is made afresh.
    const bool orphaned = info.st_size != 0 && !replace_existing &&
                          lock_byte(fd, kHoldLock, F_WRLCK, false) && ftruncate(fd, 0) == 0;
    bool created = false;
    size_t mapped = static_cast<size_t>(info.st_size);
    if (info.st_size == 0 || orphaned) {
      apply_object_permissions(fd, 0660);
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const uint32_t failure = win32_error_from_errno(errno);
        shm_unlink(system_name.c_str());
        return give_up(fd, error, failure);
      }
      created = true;
      mapped = size;
    } else if (replace_existing) {
      close(fd);  // made by someone else after our unlink: replace it too
      continue;
    } else if (mapped < size) {
      return give_up(fd, error, ERROR_INVALID_DATA);
    }
    void* data = map_object(fd, mapped);
    if (data == nullptr) {
      if (created) shm_unlink(system_name.c_str());
      return give_up(fd, error, ERROR_NOT_ENOUGH_MEMORY);
    }
    if (created && initializer) initializer(data, mapped);
    // Hold the object for as long as this handle lives; a last closer may have removed the
    // name before we got the hold.
    if (!lock_byte(fd, kHoldLock, F_RDLCK, true) || !still_linked(fd, &info)) {
      munmap(data, mapped);
      close(fd);
      continue;
    }
    lock_byte(fd, kCreationLock, F_UNLCK, false);
    report(error, created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return std::unique_ptr<SharedMemory>(new SharedMemory(system_name, fd, data, mapped, created));
  }
  report(error, ERROR_ACCESS_DENIED);
  return nullptr;
}

std::unique_ptr<SharedMemory> SharedMemory::open_system(const std::string& system_name,
                                                        size_t min_size, uint32_t* error) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = shm_open(system_name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
      report(error, win32_error_from_errno(errno));
      return nullptr;
    }
    struct stat info {};
    if (!lock_byte(fd, kCreationLock, F_RDLCK, true) || !lock_byte(fd, kHoldLock, F_RDLCK, true) ||
        !still_linked(fd, &info)) {
      close(fd);
      continue;
    }
    if (open_to_others(info)) return give_up(fd, error, ERROR_ACCESS_DENIED);
    // Size 0: its creator has not taken the lock yet (or died before sizing it).
    if (info.st_size == 0 || static_cast<size_t>(info.st_size) < min_size) {
      return give_up(fd, error, info.st_size == 0 ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA);
    }
    const auto size = static_cast<size_t>(info.st_size);
    void* data = map_object(fd, size);
    if (data == nullptr) return give_up(fd, error, ERROR_NOT_ENOUGH_MEMORY);
    lock_byte(fd, kCreationLock, F_UNLCK, false);
    report(error, ERROR_SUCCESS);
    return std::unique_ptr<SharedMemory>(new SharedMemory(system_name, fd, data, size, false));
  }
  report(error, ERROR_FILE_NOT_FOUND);
  return nullptr;
}

}  // namespace qlx::os
