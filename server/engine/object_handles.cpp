/*
 * Issues the handles of the configuration tree and keeps the table that leads from a handle back
 * to its object. NewObjectHandle draws from one counter for the whole process, while each table
 * has its own lock and entries. The table stores untyped pointers together with their kind, and a
 * lookup casts a pointer back only when the kind matches.
 */
#include "server/engine/object_handles.h"

#include <atomic>
#include <random>
#include <stdexcept>

namespace qlx::server {
namespace {

uint32_t random_start() {
  std::random_device device;
  uint32_t value = static_cast<uint32_t>(device());
  // 0 is the driver's handle, so it is replaced by 1.
  return value == 0 ? 1 : value;
}

struct HandleCounter {
  std::mutex mutex;
  uint32_t next = random_start();
  uint64_t issued = 0;
};

HandleCounter& handle_counter() {
  // Built on first use; the language makes this initialization safe between threads.
  static HandleCounter counter;
  return counter;
}

}  // namespace

uint32_t NewObjectHandle() {
  HandleCounter& counter = handle_counter();
  std::lock_guard<std::mutex> lock(counter.mutex);
  // The count decides, not the value, because the start is random.
  if (counter.issued == 0xFFFFFFFFull) throw std::length_error("object handles exhausted");
  const uint32_t handle = counter.next;
  // Skips 0 on wrapping: a start at 5 runs up to 0xFFFFFFFF, then from 1 to 4.
  counter.next = handle == 0xFFFFFFFFu ? 1 : handle + 1;
  ++counter.issued;
  return handle;
}

void ObjectHandleTable::Add(uint32_t handle, CChannel* channel) {
  add(handle, ObjectKind::kChannel, channel);
}
void ObjectHandleTable::Add(uint32_t handle, CDevice* device) {
  add(handle, ObjectKind::kDevice, device);
}
void ObjectHandleTable::Add(uint32_t handle, CDataBlock* block) {
  add(handle, ObjectKind::kDataBlock, block);
}

void ObjectHandleTable::add(uint32_t handle, ObjectKind kind, void* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A handle already in the table gets its entry replaced.
  entries_[handle] = Entry{kind, object};
}

void ObjectHandleTable::Remove(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(handle);
}

ObjectKind ObjectHandleTable::KindOf(uint32_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(handle);
  return it == entries_.end() ? ObjectKind::kNone : it->second.kind;
}

// The lock is released on return, so it does not protect the object the caller receives.
void* ObjectHandleTable::find(uint32_t handle, ObjectKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

CChannel* ObjectHandleTable::FindChannel(uint32_t handle) const {
  return static_cast<CChannel*>(find(handle, ObjectKind::kChannel));
}
CDevice* ObjectHandleTable::FindDevice(uint32_t handle) const {
  return static_cast<CDevice*>(find(handle, ObjectKind::kDevice));
}
CDataBlock* ObjectHandleTable::FindDataBlock(uint32_t handle) const {
  return static_cast<CDataBlock*>(find(handle, ObjectKind::kDataBlock));
}

}  // namespace qlx::server
