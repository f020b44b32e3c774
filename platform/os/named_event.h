#pragma once
// A named event shared between processes: a FutexEvent in a small shared-memory object
// (machine_object_name(name) + ".event"). The object records whether the event is manual-reset;
// opening an existing event keeps its kind and state, as the platform's CreateEvent does.
// The object disappears when the last handle (in any process) is closed.
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/os/futex_event.h"
#include "platform/os/shared_memory.h"

namespace qlx::os {

class NamedEvent {
 public:
  // Opens the event `name`, creating it with the given kind and state when absent.
  // `error` receives a Win32 error number on failure (ERROR_INVALID_HANDLE when the object
  // found is not an event).
  static std::unique_ptr<NamedEvent> open_or_create(std::string_view name, bool manual_reset,
                                                    bool initially_set, uint32_t* error = nullptr);
  // Opens an existing event only (ERROR_FILE_NOT_FOUND when there is none).
  static std::unique_ptr<NamedEvent> open(std::string_view name, uint32_t* error = nullptr);

  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // False when an existing event was opened (the platform's ERROR_ALREADY_EXISTS).
  bool created() const { return memory_->created(); }
  bool manual_reset() const { return event_.manual_reset(); }

  void set() { event_.set(); }
  void reset() { event_.reset(); }
  bool wait(uint32_t timeout_ms) { return event_.wait(timeout_ms); }

 private:
  NamedEvent(std::unique_ptr<SharedMemory> memory, std::atomic<uint32_t>* word, bool manual_reset)
      : memory_(std::move(memory)), event_(word, manual_reset) {}
  static std::unique_ptr<NamedEvent> from_memory(std::unique_ptr<SharedMemory> memory,
                                                 uint32_t* error);

  std::unique_ptr<SharedMemory> memory_;
  FutexEvent event_;
};

}  // namespace qlx::os
