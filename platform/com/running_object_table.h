#pragma once
// The running object table of this process: objects registered under their class so that
// GetActiveObject finds them. A weak registration does not keep the object alive (the object
// must revoke it before it goes); a strong one holds a reference.
#include <cstdint>
#include <vector>

#include "platform/com/unknown.h"

inline constexpr uint32_t ACTIVEOBJECT_STRONG = 0x0;
inline constexpr uint32_t ACTIVEOBJECT_WEAK = 0x1;
inline constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;

// *cookie identifies the registration; a second registration of a class answers
// MK_S_MONIKERALREADYREGISTERED (GetActiveObject keeps finding the first).
HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, uint32_t flags, uint32_t* cookie);
HRESULT RevokeActiveObject(uint32_t cookie, void* reserved);
// MK_E_UNAVAILABLE when no object of the class is registered.
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** object);

namespace qlx::com {

struct RunningObject {
  uint32_t cookie;
  CLSID clsid;
  bool weak;
  IUnknown* object;
};
// The registrations, for inspection.
std::vector<RunningObject> running_objects();

}  // namespace qlx::com
