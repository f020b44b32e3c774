#include "platform/os/named_event.h"

#include "platform/os/object_names.h"
#include "platform/os/win_error.h"

namespace qlx::os {

namespace {

constexpr uint32_t kMagic = 0x45584C51;  // "QLXE"

// The shared object: written by its creator under the creation lock, read by every opener.
// Atomic fields, so that threads of one process that share an event are ordered too.
struct NamedEventBlock {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> manual_reset;
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> reserved;
};
static_assert(sizeof(NamedEventBlock) == 16);

std::string event_system_name(std::string_view name) {
  // "." never occurs in an escaped name, so the kind suffix keeps events apart from other
  // objects of the same name.
  return "/" + machine_object_name(name) + ".event";
}

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::from_memory(std::unique_ptr<SharedMemory> memory,
                                                    uint32_t* error) {
  if (!memory) return nullptr;
  auto* block = static_cast<NamedEventBlock*>(memory->data());
  // Another process wrote this memory: check it before trusting it.
  const bool fits = memory->size() >= sizeof(NamedEventBlock);
  const uint32_t manual = fits ? block->manual_reset.load(std::memory_order_acquire) : 2;
  if (!fits || block->magic.load(std::memory_order_acquire) != kMagic || manual > 1) {
    if (error != nullptr) *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(memory), &block->state, manual != 0));
}

std::unique_ptr<NamedEvent> NamedEvent::open_or_create(std::string_view name, bool manual_reset,
                                                       bool initially_set, uint32_t* error) {
  const auto initialize = [&](void* data, size_t) {
    auto* block = static_cast<NamedEventBlock*>(data);
    block->state.store(initially_set ? 1 : 0, std::memory_order_relaxed);
    block->manual_reset.store(manual_reset ? 1 : 0, std::memory_order_relaxed);
    block->magic.store(kMagic, std::memory_order_release);
  };
  return from_memory(SharedMemory::create_system(event_system_name(name), sizeof(NamedEventBlock),
                                                 false, initialize, error),
                     error);
}

std::unique_ptr<NamedEvent> NamedEvent::open(std::string_view name, uint32_t* error) {
  return from_memory(
      SharedMemory::open_system(event_system_name(name), sizeof(NamedEventBlock), error), error);
}

}  // namespace qlx::os
