#pragma once
// Object handles of the configuration tree. The driver is 0; every channel, device and data
// block gets a 32-bit handle of its own from a process-wide counter that starts at a random
// non-zero value in each run and never hands out a value twice. A data block's handle is also
// the owner value of its block in the common memory. The table finds the object of a handle.
#include <cstdint>
#include <mutex>
#include <unordered_map>

class CChannel;
class CDevice;
class CDataBlock;

namespace qlx::server {

// Kind of the object a handle names; kNone when no live object has it.
enum class ObjectKind : int32_t {
  kNone = 0,
  kDriver = 1,
  kChannel = 2,
  kDevice = 3,
  kDataBlock = 4,
};

// The driver's handle.
inline constexpr uint32_t kDriverHandle = 0;

// A new handle, never 0 and never handed out before in this process. Throws std::length_error
// once all 2^32 - 1 values are used.
uint32_t NewObjectHandle();

// Handles of the objects that exist (constructed and not yet destroyed). Objects add
// themselves when constructed and remove themselves first thing when destroyed, so an object
// found under the table's lock stays alive until the lock is released.
class ObjectHandleTable {
 public:
  void Add(uint32_t handle, CChannel* channel);
  void Add(uint32_t handle, CDevice* device);
  void Add(uint32_t handle, CDataBlock* block);
  void Remove(uint32_t handle);

  ObjectKind KindOf(uint32_t handle) const;
  // The object of the handle when it is of that kind. Safe to use only on the thread that
  // destroys objects (the automation thread); other threads use Visit.
  CChannel* FindChannel(uint32_t handle) const;
  CDevice* FindDevice(uint32_t handle) const;
  CDataBlock* FindDataBlock(uint32_t handle) const;

  // Runs fn(block) under the table's lock when the handle names a data block, so the block is
  // not destroyed meanwhile; answers whether it ran. fn must not create or destroy objects.
  template <class Fn>
  bool VisitDataBlock(uint32_t handle, Fn&& fn) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.kind != ObjectKind::kDataBlock) return false;
    fn(static_cast<CDataBlock*>(it->second.object));
    return true;
  }

 private:
  struct Entry {
    ObjectKind kind;
    void* object;
  };
  void add(uint32_t handle, ObjectKind kind, void* object);
  void* find(uint32_t handle, ObjectKind kind) const;

  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace qlx::server
