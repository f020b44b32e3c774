#pragma once
// Helpers shared by the files that make up BusConnection (internal).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/apartment.h"
#include "platform/com/hresult.h"
#include "platform/os/object_names.h"

namespace qlx::com {

// A text sd-bus may answer null for, as a string (empty then).
inline std::string text_of(const char* s) {
  return s ? std::string(s) : std::string();
}
// The same as a view (empty for null).
inline std::string_view view_of(const char* s) {
  return s ? std::string_view(s) : std::string_view();
}

// The process's call time-out as sd-bus takes it (µs; UINT64_MAX: none).
inline uint64_t call_timeout_usec() {
  const uint32_t ms = call_timeout();
  return ms == kWaitForever ? UINT64_MAX : uint64_t{ms} * 1000u;
}

// The HRESULT of a failed connection or driver request (a negative errno).
inline HRESULT from_connect_errno(int r) {
  return HRESULT_FROM_WIN32(qlx::os::win32_error_from_errno(-r));
}

}  // namespace qlx::com
