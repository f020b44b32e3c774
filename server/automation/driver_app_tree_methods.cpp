// CDriverApp: Configuration and property methods: adding, removing, copying and listing channels,
// devices and data blocks by handle, and reading and writing their properties by name.
// Not built yet: each answers E_NOTIMPL under the exception convention.
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"
#include "server/engine/driver.h"

qlx::server::ObjectKind CDriverApp::GetObjectKind(int32_t handle) const {
  if (!driver_) return qlx::server::ObjectKind::kNone;
  return driver_->GetObjectKind(static_cast<uint32_t>(handle));
}

bool CDriverApp::FindObjectByName(std::string_view name, int32_t* handle) const {
  if (!driver_ || handle == nullptr) return false;
  uint32_t found = 0;
  if (!driver_->FindObjectByName(name, &found)) return false;
  *handle = static_cast<int32_t>(found);
  return true;
}

HRESULT CDriverApp::AddChannel(VARIANT, VARIANT, VARIANT*, int32_t*) {
  return qlx::server::GuardedCall("AddChannel", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::RemoveChannel(int32_t) {
  return qlx::server::GuardedCall("RemoveChannel", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::AddDevice(int32_t, VARIANT, VARIANT, VARIANT*, int32_t*) {
  return qlx::server::GuardedCall("AddDevice", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::RemoveDevice(int32_t, int32_t) {
  return qlx::server::GuardedCall("RemoveDevice", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::CopyDevice(int32_t, BSTR, int32_t, int16_t) {
  return qlx::server::GuardedCall("CopyDevice", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::AddDataBlock(int32_t, VARIANT, VARIANT, VARIANT*, int32_t*) {
  return qlx::server::GuardedCall("AddDataBlock", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::RemoveDataBlock(int32_t, int32_t) {
  return qlx::server::GuardedCall("RemoveDataBlock", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::GetChannels(VARIANT*, VARIANT*, int32_t*) {
  return qlx::server::GuardedCall("GetChannels", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::GetDevices(int32_t, VARIANT*, VARIANT*, int32_t*) {
  return qlx::server::GuardedCall("GetDevices", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::GetDataBlocks(int32_t, VARIANT*, VARIANT*, int32_t*) {
  return qlx::server::GuardedCall("GetDataBlocks", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::SetPropertyData(int32_t, VARIANT, VARIANT, VARIANT*) {
  return qlx::server::GuardedCall("SetPropertyData", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::GetPropertyData(int32_t, VARIANT, VARIANT*, VARIANT*) {
  return qlx::server::GuardedCall("GetPropertyData", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::GetProperties(int16_t, VARIANT*, int32_t*) {
  return qlx::server::GuardedCall("GetProperties", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::SetPropertyData2(BSTR, VARIANT, VARIANT, VARIANT*) {
  return qlx::server::GuardedCall("SetPropertyData2", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::GetPropertyData2(BSTR, VARIANT, VARIANT*, VARIANT*) {
  return qlx::server::GuardedCall("GetPropertyData2", [] { return E_NOTIMPL; });
}
