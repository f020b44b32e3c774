// CDriverApp: Data address methods: address texts resolved to blocks and packed addresses and back,
// and the registration of exception reports.
// Not built yet: each answers E_NOTIMPL under the exception convention.
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"

HRESULT CDriverApp::SetDataAddress(BSTR, int16_t, int32_t*, int32_t*, int32_t*, int32_t*,
                                   int32_t*) {
  return qlx::server::GuardedCall("SetDataAddress", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::GetDataAddress(int32_t, int32_t, int32_t, int16_t, BSTR*) {
  return qlx::server::GuardedCall("GetDataAddress", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::RegisterException(int16_t, int32_t, int32_t, int32_t, char, int16_t, int32_t,
                                      int32_t) {
  return qlx::server::GuardedCall("RegisterException", [] { return E_NOTIMPL; });
}
