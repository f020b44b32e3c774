#pragma once
// Helpers shared by the files that make up BusConnection (internal).
#include <string>

#include "platform/com/hresult.h"
#include "platform/os/object_names.h"

namespace qlx::com {

// A text sd-bus may answer null for, as a string (empty then).
inline std::string text_of(const char* s) {
  return s ? std::string(s) : std::string();
}

// The HRESULT of a failed connection or driver request (a negative errno).
inline HRESULT from_connect_errno(int r) {
  return HRESULT_FROM_WIN32(qlx::os::win32_error_from_errno(-r));
}

}  // namespace qlx::com
