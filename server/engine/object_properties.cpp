/*
 * Carries a property read or write from a numeric handle to the object it names. Both entry points
 * pass a generic lambda to one dispatcher, which looks up the kind and calls the lambda with the
 * concrete type, so the matching SetPropertyOf or GetPropertyOf is chosen at compile time.
 */
#include "server/engine/object_properties.h"

#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"

namespace qlx::server {
namespace {

// Runs access(object) on the live object of the handle; E_INVALIDARG when there is none.
template <class Access>
HRESULT with_object(CDriver& driver, uint32_t handle, Access&& access) {
  const ObjectHandleTable& handles = driver.Handles();
  switch (driver.GetObjectKind(handle)) {
    case ObjectKind::kDriver:
      return access(driver);
    case ObjectKind::kChannel:
      return access(*handles.FindChannel(handle));
    // The kind and the pointer come from two separate lookups and the pointer is dereferenced
    // directly, so no object may be removed between them.
    case ObjectKind::kDevice:
      return access(*handles.FindDevice(handle));
    case ObjectKind::kDataBlock:
      return access(*handles.FindDataBlock(handle));
    default:
      return E_INVALIDARG;
  }
}

}  // namespace

HRESULT SetObjectProperty(CDriver& driver, uint32_t handle, const VARIANT& name,
                          const VARIANT& value, VARIANT* error) {
  return with_object(driver, handle,
                     [&](auto& object) { return SetPropertyOf(object, name, value, error); });
}

HRESULT GetObjectProperty(CDriver& driver, uint32_t handle, const VARIANT& name, VARIANT* value,
                          VARIANT* error) {
  return with_object(driver, handle,
                     [&](auto& object) { return GetPropertyOf(object, name, value, error); });
}

}  // namespace qlx::server
