// CDriverApp: the configuration tree by handle: the kind of a handle, the object of a name, and
// adding, removing, copying and listing channels, devices and data blocks. Adding, removing and
// copying mark the configuration modified; listing never does.
#include <string>

#include "common/interfaces/server_hresults.h"
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"
#include "server/automation/object_adds.h"
#include "server/automation/property_exchange.h"
#include "server/automation/server_utilities.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/device_copy.h"
#include "server/engine/driver.h"
#include "server/log/server_msg.h"

using qlx::server::ObjectKind;

qlx::server::ObjectKind CDriverApp::GetObjectKind(int32_t handle) const {
  // Without a driver the answer is kNone, which matches no kind the methods below ask for. Their
  // kind checks therefore also guard each later use of driver_.
  if (!driver_) return qlx::server::ObjectKind::kNone;
  return driver_->GetObjectKind(static_cast<uint32_t>(handle));
}

bool CDriverApp::FindObjectByName(std::string_view name, int32_t* handle) const {
  if (!driver_ || handle == nullptr) return false;
  // The engine writes into a local, so the caller's *handle keeps its value when the name is not
  // found.
  uint32_t found = 0;
  if (!driver_->FindObjectByName(name, &found)) return false;
  *handle = static_cast<int32_t>(found);
  return true;
}

namespace {

// Automation clients see handles as signed 32-bit numbers, the engine as unsigned ones. The casts
// keep the bits both ways: engine handle 4294967295 reaches a client as -1, and -1 comes back here
// as 4294967295. A negative handle is therefore not invalid by its sign; only 0 is refused by the
// methods below.
uint32_t engine_handle(int32_t handle) {
  return static_cast<uint32_t>(handle);
}

// Types that the add methods take for names and values.
bool add_list_type(VARTYPE vt) {
  // VT_EMPTY lets a client leave the list out. For VT_BYREF | VT_VARIANT only the outer type is
  // checked here, not that of the VARIANT it points to. A bare VT_BSTR is refused, so even a
  // single name has to come in an array or by reference.
  return vt == VT_EMPTY || vt == (VT_ARRAY | VT_VARIANT) || vt == (VT_BYREF | VT_VARIANT);
}

// Checks shared by the add methods: a handle pointer, and the VARIANT types.
bool add_arguments_valid(const VARIANT& names, const VARIANT& values, const VARIANT* errors,
                         const int32_t* handle) {
  // The null tests come first because errors->vt is read in the same expression, and because Added
  // later writes through handle without testing it again.
  return handle != nullptr && errors != nullptr && add_list_type(names.vt) &&
         add_list_type(values.vt) && qlx::server::IsResultArrayType(errors->vt);
}

// The listing protocol: both VARIANTs cleared, *count 0; then, for `n` children, two new arrays
// that fill(handles, names) fills, handed out only when filled.
template <class Fill>
HRESULT list_children(uint32_t n, VARIANT* handles, VARIANT* names, int32_t* count, Fill&& fill) {
  // No children leaves both VARIANTs as start_listing cleared them, VT_EMPTY rather than arrays of
  // length zero, with *count at 0.
  if (n == 0) return S_OK;
  SAFEARRAY* handle_array = nullptr;
  SAFEARRAY* name_array = nullptr;
  // When the second creation fails the first array already exists and nobody else owns it, so it
  // is released here. SafeArrayDestroy accepts a null pointer, which covers a failure of the
  // first.
  if (FAILED(CreateVariantArray(n, &handle_array)) || FAILED(CreateVariantArray(n, &name_array))) {
    SafeArrayDestroy(handle_array);
    return SetComError(QLX_E_ARRAY_CREATE);
  }
  // The arrays are still private to this function, so a failed fill destroys both and the caller
  // keeps cleared VARIANTs and a count of 0.
  if (const HRESULT hr = fill(handle_array, name_array); FAILED(hr)) {
    SafeArrayDestroy(handle_array);
    SafeArrayDestroy(name_array);
    return SetComError(hr);
  }
  // From here nothing can fail, so the caller gets both arrays and the count or none of them.
  // Three children give two arrays of three elements and a count of 3. The VARIANTs now own the
  // arrays. They are overwritten without a VariantClear, which relies on start_listing having run
  // before.
  handles->vt = VT_ARRAY | VT_VARIANT;
  handles->parray = handle_array;
  names->vt = VT_ARRAY | VT_VARIANT;
  names->parray = name_array;
  *count = static_cast<int32_t>(n);
  return S_OK;
}

// Steps 1 and 2 of listing: a count pointer, then both VARIANTs cleared and *count = 0.
HRESULT start_listing(VARIANT* handles, VARIANT* names, int32_t* count) {
  // The count pointer is tested before anything is cleared, so a call without one leaves the
  // client's VARIANTs as they were. VariantClear also frees what an earlier listing left in them.
  if (count == nullptr) return E_INVALIDARG;
  if (const HRESULT hr = VariantClear(handles); FAILED(hr)) return hr;
  if (const HRESULT hr = VariantClear(names); FAILED(hr)) return hr;
  *count = 0;
  return S_OK;
}

}  // namespace

// What an add method answers for the protocol's result: a refused property plainly (S_FALSE),
// a failure with an error object; an added object marks the configuration modified.
HRESULT CDriverApp::Added(HRESULT hr, uint32_t new_handle, int32_t* handle, const char* log_text) {
  // S_FALSE is a success code that FAILED lets through, so it has to be tested first; otherwise a
  // refused add would store a handle and mark the configuration modified. On this path and on
  // failure *handle is not written.
  if (hr == S_FALSE) return S_FALSE;
  if (FAILED(hr)) return SetComError(hr);
  *handle = static_cast<int32_t>(new_handle);
  SetConfigurationModified();
  Log(CServerMsg::kDebug1, log_text + std::to_string(*handle));
  return S_OK;
}

HRESULT CDriverApp::AddChannel(VARIANT names, VARIANT values, VARIANT* errors, int32_t* handle) {
  return qlx::server::GuardedCall("AddChannel", [&]() -> HRESULT {
    // A channel has no parent handle whose kind could be checked, so driver_ is tested directly
    // before it is dereferenced.
    if (!add_arguments_valid(names, values, errors, handle) || !driver_) {
      return SetComError(E_INVALIDARG);
    }
    uint32_t added = 0;
    const HRESULT hr = qlx::server::AddChannelTo(*driver_, names, values, errors, &added);
    return Added(hr, added, handle, "Channel added - Handle:  ");
  });
}

HRESULT CDriverApp::AddDevice(int32_t channel, VARIANT names, VARIANT values, VARIANT* errors,
                              int32_t* handle) {
  return qlx::server::GuardedCall("AddDevice", [&]() -> HRESULT {
    // The kind check proves that driver_ is set and that the handle names a channel; the
    // dereference of parent below rests on it.
    if (channel == 0 || !add_arguments_valid(names, values, errors, handle) ||
        GetObjectKind(channel) != ObjectKind::kChannel) {
      return SetComError(E_INVALIDARG);
    }
    CChannel* parent = driver_->Handles().FindChannel(engine_handle(channel));
    uint32_t added = 0;
    const HRESULT hr = qlx::server::AddDeviceTo(*driver_, *parent, names, values, errors, &added);
    return Added(hr, added, handle, "Device added - Handle:  ");
  });
}

HRESULT CDriverApp::AddDataBlock(int32_t device, VARIANT names, VARIANT values, VARIANT* errors,
                                 int32_t* handle) {
  return qlx::server::GuardedCall("AddDataBlock", [&]() -> HRESULT {
    // As in AddDevice, the parent's kind must be settled before the lookup, since its result is
    // dereferenced without a null test.
    if (device == 0 || !add_arguments_valid(names, values, errors, handle) ||
        GetObjectKind(device) != ObjectKind::kDevice) {
      return SetComError(E_INVALIDARG);
    }
    CDevice* parent = driver_->Handles().FindDevice(engine_handle(device));
    uint32_t added = 0;
    const HRESULT hr =
        qlx::server::AddDataBlockTo(*driver_, *parent, names, values, errors, &added);
    return Added(hr, added, handle, "Data Block added - Handle:  ");
  });
}

HRESULT CDriverApp::RemoveChannel(int32_t channel) {
  return qlx::server::GuardedCall("RemoveChannel", [&]() -> HRESULT {
    if (channel == 0 || GetObjectKind(channel) != ObjectKind::kChannel) {
      return SetComError(E_INVALIDARG);
    }
    const HRESULT hr =
        driver_->RemoveChannel(driver_->Handles().FindChannel(engine_handle(channel)));
    if (FAILED(hr)) return SetComError(hr);
    SetConfigurationModified();
    // The text is built from the client's number, not from the channel, which must not be touched
    // after its removal.
    Log(CServerMsg::kDebug1, "Channel removed - Handle:  " + std::to_string(channel));
    return S_OK;
  });
}

HRESULT CDriverApp::RemoveDevice(int32_t channel, int32_t device) {
  return qlx::server::GuardedCall("RemoveDevice", [&]() -> HRESULT {
    if (channel == 0 || device == 0 || GetObjectKind(channel) != ObjectKind::kChannel) {
      return SetComError(E_INVALIDARG);
    }
    CChannel* parent = driver_->Handles().FindChannel(engine_handle(channel));
    // An empty channel is reported before the device handle is looked at, so any non-zero device
    // number gets QLX_E_NO_DEVICES here.
    if (parent->DeviceCount() == 0) return SetComError(QLX_E_NO_DEVICES);
    // A handle that names no device is no child of the channel (never "the first device").
    if (GetObjectKind(device) != ObjectKind::kDevice) return SetComError(QLX_E_NOT_A_CHILD);
    // Only the handle's kind has been checked so far. Whether the device belongs to this channel
    // is not tested here; the result of the parent's RemoveDevice is what the client gets.
    const HRESULT hr = parent->RemoveDevice(driver_->Handles().FindDevice(engine_handle(device)));
    if (FAILED(hr)) return SetComError(hr);
    SetConfigurationModified();
    Log(CServerMsg::kDebug1, "Device removed - Handle:  " + std::to_string(device));
    return S_OK;
  });
}

HRESULT CDriverApp::RemoveDataBlock(int32_t device, int32_t block) {
  return qlx::server::GuardedCall("RemoveDataBlock", [&]() -> HRESULT {
    if (device == 0 || block == 0 || GetObjectKind(device) != ObjectKind::kDevice) {
      return SetComError(E_INVALIDARG);
    }
    CDevice* parent = driver_->Handles().FindDevice(engine_handle(device));
    // The same order as in RemoveDevice: an empty parent first, then a handle of the wrong kind,
    // then the parent's own answer.
    if (parent->DataBlockCount() == 0) return SetComError(QLX_E_NO_DATA_BLOCKS);
    if (GetObjectKind(block) != ObjectKind::kDataBlock) return SetComError(QLX_E_NOT_A_CHILD);
    const HRESULT hr =
        parent->RemoveDataBlock(driver_->Handles().FindDataBlock(engine_handle(block)));
    if (FAILED(hr)) return SetComError(hr);
    SetConfigurationModified();
    return S_OK;
  });
}

HRESULT CDriverApp::CopyDevice(int32_t device, BSTR newName, int32_t channel, int16_t move) {
  return qlx::server::GuardedCall("CopyDevice", [&]() -> HRESULT {
    // Both lookups below are dereferenced inside the call's argument list, where no null test is
    // possible, so both kinds are confirmed beforehand.
    if (device == 0 || channel == 0 || newName == nullptr ||
        GetObjectKind(channel) != ObjectKind::kChannel ||
        GetObjectKind(device) != ObjectKind::kDevice) {
      return SetComError(E_INVALIDARG);
    }
    // Any non-zero move counts as true, because automation's VARIANT_TRUE is -1, not 1.
    const HRESULT hr = qlx::server::CopyDevice(
        *driver_->Handles().FindDevice(engine_handle(device)), qlx::com::to_utf8(newName),
        *driver_->Handles().FindChannel(engine_handle(channel)), move != 0);
    if (FAILED(hr)) return SetComError(hr);
    SetConfigurationModified();
    Log(CServerMsg::kDebug1, "Device " + std::to_string(device) +
                                 (move != 0 ? " moved to channel " : " copied to channel ") +
                                 std::to_string(channel));
    return S_OK;
  });
}

HRESULT CDriverApp::GetChannels(VARIANT* handles, VARIANT* names, int32_t* count) {
  return qlx::server::GuardedCall("GetChannels", [&]() -> HRESULT {
    if (const HRESULT hr = start_listing(handles, names, count); FAILED(hr)) {
      return SetComError(hr);
    }
    // A missing driver is an empty tree here, not an error: the client gets S_OK, cleared VARIANTs
    // and a count of 0.
    if (!driver_) return S_OK;
    return list_children(driver_->ChannelCount(), handles, names, count,
                         [&](SAFEARRAY* h, SAFEARRAY* n) { return driver_->GetChannelList(h, n); });
  });
}

HRESULT CDriverApp::GetDevices(int32_t channel, VARIANT* handles, VARIANT* names, int32_t* count) {
  return qlx::server::GuardedCall("GetDevices", [&]() -> HRESULT {
    if (channel == 0) return SetComError(E_INVALIDARG);
    if (const HRESULT hr = start_listing(handles, names, count); FAILED(hr)) {
      return SetComError(hr);
    }
    // The kind is checked only after start_listing, so a handle that names no channel still leaves
    // the client with cleared VARIANTs and a count of 0. Handle 0 is refused earlier and leaves
    // them untouched.
    if (GetObjectKind(channel) != ObjectKind::kChannel) return SetComError(E_INVALIDARG);
    const CChannel* parent = driver_->Handles().FindChannel(engine_handle(channel));
    return list_children(parent->DeviceCount(), handles, names, count,
                         [&](SAFEARRAY* h, SAFEARRAY* n) { return parent->GetDeviceList(h, n); });
  });
}

HRESULT CDriverApp::GetDataBlocks(int32_t device, VARIANT* handles, VARIANT* names,
                                  int32_t* count) {
  return qlx::server::GuardedCall("GetDataBlocks", [&]() -> HRESULT {
    if (device == 0) return SetComError(E_INVALIDARG);
    if (const HRESULT hr = start_listing(handles, names, count); FAILED(hr)) {
      return SetComError(hr);
    }
    if (GetObjectKind(device) != ObjectKind::kDevice) return SetComError(E_INVALIDARG);
    const CDevice* parent = driver_->Handles().FindDevice(engine_handle(device));
    // The count sizes the arrays before GetDataBlockList fills them, so the two must agree on the
    // number of blocks.
    return list_children(
        parent->DataBlockCount(), handles, names, count,
        [&](SAFEARRAY* h, SAFEARRAY* n) { return parent->GetDataBlockList(h, n); });
  });
}
