// The add protocol of the configuration objects (object_adds.h).
#include "server/automation/object_adds.h"

#include <memory>
#include <new>

#include "platform/com/variant_holder.h"
#include "server/automation/property_exchange.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/object_properties.h"

namespace qlx::server {
namespace {

// Writes the given properties to a new object, not yet linked. S_OK when every one was set (or
// none was given); S_FALSE when an item failed (its code in errors); else the failure.
template <class Object>
HRESULT apply_given_properties(Object& object, const VARIANT& names, const VARIANT& values,
                               VARIANT* errors) {
  // VariantCopyInd follows a VT_BYREF VARIANT, so the code below sees a plain VT_ARRAY |
  // VT_VARIANT whether the caller passed the array or a reference to it.
  qlx::com::Variant names_copy;
  if (const HRESULT hr = VariantCopyInd(names_copy.get(), &names); FAILED(hr)) return hr;
  // No names means nothing to set: values is not looked at and errors stays as it was.
  if (names_copy.vt() == VT_EMPTY) return S_OK;
  qlx::com::Variant values_copy;
  if (const HRESULT hr = VariantCopyInd(values_copy.get(), &values); FAILED(hr)) return hr;
  // Names without values cannot be paired, so the call fails before a result array is made.
  if (values_copy.vt() == VT_EMPTY) return E_INVALIDARG;
  SAFEARRAY* codes = nullptr;
  // codes points to the array that *errors holds or now receives, so the item codes reach the
  // caller even when the object is discarded. The caller must have checked the type of *errors.
  if (const HRESULT hr = ResultArray(names_copy.ref(), errors, &codes); FAILED(hr)) return hr;
  return WriteItems(names_copy.ref(), values_copy.ref(), codes,
                    [&](const VARIANT& name, const VARIANT& value, VARIANT* error) {
                      return SetPropertyOf(object, name, value, error);
                    })
      .hr;
}

// A new object (make), its given properties, then its link to the parent (link).
template <class Object, class Make, class Link>
HRESULT add_object(const VARIANT& names, const VARIANT& values, VARIANT* errors, uint32_t* handle,
                   Make&& make, Link&& link) {
  std::unique_ptr<Object> object;
  try {
    object = make();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const HRESULT applied = apply_given_properties(*object, names, values, errors);
  // S_FALSE stops here too, not only failures: with two names of which the second is refused,
  // errors holds two codes, the unique_ptr destroys the object and the parent never sees it.
  if (applied != S_OK) return applied;
  // Read before the move, since link takes the object over and may destroy it.
  const uint32_t new_handle = object->Handle();
  if (const HRESULT linked = link(std::move(object)); FAILED(linked)) return linked;
  *handle = new_handle;
  return S_OK;
}

}  // namespace

HRESULT AddChannelTo(CDriver& driver, const VARIANT& names, const VARIANT& values, VARIANT* errors,
                     uint32_t* handle) {
  return add_object<CChannel>(
      names, values, errors, handle, [&] { return std::make_unique<CChannel>(driver); },
      [&](std::unique_ptr<CChannel> channel) {
        return driver.AddChannel(std::move(channel), false);
      });
}

HRESULT AddDeviceTo(CDriver& driver, CChannel& channel, const VARIANT& names, const VARIANT& values,
                    VARIANT* errors, uint32_t* handle) {
  // The channel takes part only in the link; the device is made from the driver alone, so its
  // properties are written before it has a parent.
  return add_object<CDevice>(
      names, values, errors, handle, [&] { return std::make_unique<CDevice>(driver); },
      [&](std::unique_ptr<CDevice> device) { return channel.AddDevice(std::move(device), false); });
}

HRESULT AddDataBlockTo(CDriver& driver, CDevice& device, const VARIANT& names,
                       const VARIANT& values, VARIANT* errors, uint32_t* handle) {
  return add_object<CDataBlock>(
      names, values, errors, handle, [&] { return std::make_unique<CDataBlock>(driver); },
      [&](std::unique_ptr<CDataBlock> block) {
        return device.AddDataBlock(std::move(block), false);
      });
}

}  // namespace qlx::server
