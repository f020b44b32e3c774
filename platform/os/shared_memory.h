#pragma once
// Named shared memory on POSIX shared-memory objects (shm_open), machine-wide, mode 0660 and
// group `qlx` when that group exists.
//
// Names are logical: they pass through machine_object_name(). As with the platform's named
// objects, an object lives while handles to it are open: each handle holds a shared lock on
// it, and the handle that closes last removes the name (a process that dies releases its hold).
// An object left behind by a holder that could not remove it (it died, or the object is another
// user's) is made afresh by the next create without replace_existing.
// Creating and opening are serialised by a second lock, so an object is never seen before it
// has its size and its initializer has run. An object that users outside its owner and group
// may use was not made by this layer: opening or creating over it fails with
// ERROR_ACCESS_DENIED.
//
// The owner mark tells the other users whether the process that made an object still lives: its
// creator takes the mark (an exclusive open-file-description lock on a byte of its own), and the
// kernel drops it when the handle closes or the process ends, however it ends. Others only look
// at it; the look never takes or waits for the lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qlx::os {

class SharedMemory {
 public:
  // Runs on the fresh, zero-filled memory of a newly created object, before anyone else can
  // open it.
  using Initializer = std::function<void(void* data, size_t size)>;

  // replace_existing: a present object of that name is unlinked first (its users keep their
  // old mapping) and a new one made. Otherwise an existing object is opened (created() false)
  // and must be at least `size` bytes (else ERROR_INVALID_DATA); its real size is mapped.
  // `error` receives a Win32 error number on failure; on success ERROR_SUCCESS, or
  // ERROR_ALREADY_EXISTS when an existing object was opened.
  static std::unique_ptr<SharedMemory> create(std::string_view name, size_t size,
                                              bool replace_existing,
                                              const Initializer& initializer = {},
                                              uint32_t* error = nullptr);
  // Opens an existing object and maps all of it (its size from fstat). Fails with
  // ERROR_FILE_NOT_FOUND when absent or still being created, ERROR_INVALID_DATA when smaller
  // than min_size.
  static std::unique_ptr<SharedMemory> open(std::string_view name, size_t min_size = 0,
                                            uint32_t* error = nullptr);
  // Removes the name now; open handles keep their memory.
  static bool unlink(std::string_view name);

  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }
  bool created() const { return created_; }
  // The shm_open name ("/qlx....").
  const std::string& system_name() const { return system_name_; }

  // Takes the owner mark for as long as this handle lives (a forked child that inherits the
  // handle shares it until it closes its copy). False when another handle holds it or the lock
  // failed.
  bool take_owner_mark();
  // Whether any handle holds the owner mark: true for the handle that took it; for others a look
  // at the lock through their own descriptor (F_OFD_GETLK). A failed look counts as held, so an
  // error never makes a live owner seem gone.
  bool owner_mark_held() const;

  // Same as create/open/unlink, with the shm_open name given directly ("/..."): for objects of
  // this layer that add their own kind suffix to machine_object_name().
  static std::unique_ptr<SharedMemory> create_system(const std::string& system_name, size_t size,
                                                     bool replace_existing,
                                                     const Initializer& initializer,
                                                     uint32_t* error);
  static std::unique_ptr<SharedMemory> open_system(const std::string& system_name, size_t min_size,
                                                   uint32_t* error);

 private:
  SharedMemory(std::string system_name, int fd, void* data, size_t size, bool created);

  std::string system_name_;
  int32_t owner_pid_;  // a forked child that destroys an inherited handle only lets go of it
  int fd_;
  void* data_;
  size_t size_;
  bool created_;
  bool owner_mark_ = false;  // this handle's description holds the owner mark
};

}  // namespace qlx::os
