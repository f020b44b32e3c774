#pragma once
// Property reads and writes on the object of a handle, whatever its kind: the driver (0), a
// channel, a device or a data block of the tree. Each answers as the kind's own GetProperty or
// SetProperty (S_OK, S_FALSE with the item code in *error, or a failure), or E_INVALIDARG when
// the handle names no live object. Automation thread only (the thread that destroys objects).
#include <cstdint>
#include <type_traits>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

class CDriver;
class CDataBlock;

namespace qlx::server {

// The kind's own write or read of one property, by name (text or VARIANT): a data block spells
// them SetPropertyData and GetPropertyData, the other kinds SetProperty and GetProperty.
template <class Object, class Name>
HRESULT SetPropertyOf(Object& object, const Name& name, const VARIANT& value, VARIANT* error) {
  if constexpr (std::is_same_v<Object, CDataBlock>) {
    return object.SetPropertyData(name, value, error);
  } else {
    return object.SetProperty(name, value, error);
  }
}
template <class Object, class Name>
HRESULT GetPropertyOf(Object& object, const Name& name, VARIANT* value, VARIANT* error) {
  if constexpr (std::is_same_v<Object, CDataBlock>) {
    return object.GetPropertyData(name, value, error);
  } else {
    return object.GetProperty(name, value, error);
  }
}

// The same on the object of a handle.

HRESULT SetObjectProperty(CDriver& driver, uint32_t handle, const VARIANT& name,
                          const VARIANT& value, VARIANT* error);
HRESULT GetObjectProperty(CDriver& driver, uint32_t handle, const VARIANT& name, VARIANT* value,
                          VARIANT* error);

}  // namespace qlx::server
