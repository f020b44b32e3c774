#pragma once
// Fixed bus object paths: an object that clients should find at a known path (the server's one
// object at "/Kelvrad/QLXDrv") is given it before it is first exported; any other object gets a
// fresh path when it is exported.
#include <string>
#include <string_view>

#include "platform/com/unknown.h"

namespace qlx::com {

// `object` (any of its interfaces) is exported at `path` from now on. E_INVALIDARG for a path
// that is not a valid object path or is already given to another object.
HRESULT set_object_path(IUnknown* object, std::string_view path);
// Forgets the fixed path of `object`.
void clear_object_path(IUnknown* object);
// The same for an object's identity pointer given directly: no QueryInterface, so no reference
// is taken or released (for a controlling object whose last release has side effects).
HRESULT set_identity_path(IUnknown* identity, std::string_view path);
void clear_identity_path(IUnknown* identity);
// The fixed path of an identity pointer; empty when it has none.
std::string fixed_object_path(IUnknown* identity);
// Whether `path` is a valid bus object path.
bool is_valid_object_path(std::string_view path);

}  // namespace qlx::com
