// CDriverApp: reading and writing the properties of the configuration tree's objects by name,
// in single mode (the item code is the answer) or array mode (item codes in the errors array),
// with the object given by handle or by name, and the property names of each kind.
#include "common/interfaces/server_hresults.h"
#include "platform/com/bstr.h"
#include "platform/com/variant_holder.h"
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"
#include "server/automation/property_exchange.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/object_properties.h"

namespace {

using qlx::com::Variant;

// Names copied with indirection resolved: one VT_BSTR is single mode, a VARIANT array is array
// mode; any other type is refused.
HRESULT copy_names(const VARIANT& names, Variant* copy, bool* array_mode) {
  if (const HRESULT hr = VariantCopyInd(copy->get(), &names); FAILED(hr)) return hr;
  if (copy->vt() == VT_BSTR) {
    *array_mode = false;
  } else if (copy->vt() == (VT_ARRAY | VT_VARIANT)) {
    *array_mode = true;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

// Steps shared by reads and writes: the handle must name a live object, then the names are
// copied; a failure is answered through an error object.
HRESULT start_exchange(const CDriverApp& app, int32_t handle, const VARIANT& names, Variant* copy,
                       bool* array_mode) {
  if (app.GetObjectKind(handle) == qlx::server::ObjectKind::kNone) {
    return SetComError(E_INVALIDARG);
  }
  const HRESULT hr = copy_names(names, copy, array_mode);
  return FAILED(hr) ? SetComError(hr) : S_OK;
}

bool is_variant_array(VARTYPE vt) {
  return vt == (VT_ARRAY | VT_VARIANT) || vt == (VT_BYREF | VT_ARRAY | VT_VARIANT);
}

// The errors VARIANT of a mode: VT_EMPTY in both; VT_ERROR (also by reference) in single mode;
// a VARIANT array (also by reference) in array mode.
bool errors_fit(const VARIANT* errors, bool array_mode) {
  if (errors == nullptr) return false;
  if (array_mode) return qlx::server::IsResultArrayType(errors->vt);
  return errors->vt == VT_EMPTY || errors->vt == VT_ERROR || errors->vt == (VT_BYREF | VT_ERROR);
}

// The answer of a single-mode item: S_OK when done, else its item code (or its result) through
// an error object.
HRESULT single_answer(HRESULT hr, const Variant& error) {
  const SCODE code = error.vt() == VT_ERROR ? error.ref().scode : QLX_S_ITEM_OK;
  if (hr == S_OK && code == QLX_S_ITEM_OK) return S_OK;
  return SetComError(code != QLX_S_ITEM_OK ? code : hr);
}

HRESULT set_property_data(CDriverApp& app, int32_t handle, const VARIANT& names,
                          const VARIANT& values, VARIANT* errors) {
  Variant name_copy;
  bool array_mode = false;
  if (const HRESULT hr = start_exchange(app, handle, names, &name_copy, &array_mode); FAILED(hr)) {
    return hr;
  }
  Variant value_copy;
  if (const HRESULT hr = VariantCopyInd(value_copy.get(), &values); FAILED(hr)) {
    return SetComError(hr);
  }
  if (value_copy.vt() == VT_EMPTY || (!array_mode && (value_copy.vt() & VT_ARRAY) != 0) ||
      !errors_fit(errors, array_mode)) {
    return SetComError(E_INVALIDARG);
  }
  CDriver& driver = *app.Driver();
  const auto write = [&](const VARIANT& name, const VARIANT& value, VARIANT* error) {
    return qlx::server::SetObjectProperty(driver, static_cast<uint32_t>(handle), name, value,
                                          error);
  };
  if (!array_mode) {
    Variant error = Variant::error(QLX_S_ITEM_OK);
    const HRESULT answer =
        single_answer(write(name_copy.ref(), value_copy.ref(), error.get()), error);
    if (answer == S_OK) app.SetConfigurationModified();
    return answer;
  }
  SAFEARRAY* codes = nullptr;
  if (const HRESULT hr = qlx::server::ResultArray(name_copy.ref(), errors, &codes); FAILED(hr)) {
    return SetComError(hr);
  }
  const qlx::server::WalkResult walk =
      qlx::server::WriteItems(name_copy.ref(), value_copy.ref(), codes, write);
  // Items set before a failure stay set (no rollback), so they mark the configuration too.
  if (walk.any_done) app.SetConfigurationModified();
  return FAILED(walk.hr) ? SetComError(walk.hr) : walk.hr;
}

HRESULT get_property_data(CDriverApp& app, int32_t handle, const VARIANT& names, VARIANT* values,
                          VARIANT* errors) {
  Variant name_copy;
  bool array_mode = false;
  if (const HRESULT hr = start_exchange(app, handle, names, &name_copy, &array_mode); FAILED(hr)) {
    return hr;
  }
  const bool values_fit =
      values != nullptr &&
      (array_mode ? qlx::server::IsResultArrayType(values->vt) : !is_variant_array(values->vt));
  if (!values_fit || !errors_fit(errors, array_mode)) return SetComError(E_INVALIDARG);
  CDriver& driver = *app.Driver();
  const auto read = [&](const VARIANT& name, VARIANT* value, VARIANT* error) {
    return qlx::server::GetObjectProperty(driver, static_cast<uint32_t>(handle), name, value,
                                          error);
  };
  if (!array_mode) {
    Variant value;
    Variant error = Variant::error(QLX_S_ITEM_OK);
    const HRESULT answer = single_answer(read(name_copy.ref(), value.get(), error.get()), error);
    if (answer != S_OK) return answer;
    const HRESULT copied = VariantCopyInd(values, value.get());
    return FAILED(copied) ? SetComError(copied) : S_OK;
  }
  SAFEARRAY* value_array = nullptr;
  SAFEARRAY* codes = nullptr;
  HRESULT hr = qlx::server::ResultArray(name_copy.ref(), values, &value_array);
  if (SUCCEEDED(hr)) hr = qlx::server::ResultArray(name_copy.ref(), errors, &codes);
  if (FAILED(hr)) return SetComError(hr);
  const qlx::server::WalkResult walk =
      qlx::server::ReadItems(name_copy.ref(), value_array, codes, read);
  return FAILED(walk.hr) ? SetComError(walk.hr) : walk.hr;
}

// The handle of the object that a client names (an empty name is the driver).
HRESULT handle_of_name(const CDriverApp& app, BSTR object_name, int32_t* handle) {
  std::u16string_view text(object_name, SysStringLen(object_name));
  return app.FindObjectByName(qlx::com::utf16_to_utf8(text), handle) ? S_OK : E_INVALIDARG;
}

}  // namespace

HRESULT CDriverApp::SetPropertyData(int32_t handle, VARIANT names, VARIANT values,
                                    VARIANT* errors) {
  return qlx::server::GuardedCall(
      "SetPropertyData", [&] { return set_property_data(*this, handle, names, values, errors); });
}

HRESULT CDriverApp::GetPropertyData(int32_t handle, VARIANT names, VARIANT* values,
                                    VARIANT* errors) {
  return qlx::server::GuardedCall(
      "GetPropertyData", [&] { return get_property_data(*this, handle, names, values, errors); });
}

HRESULT CDriverApp::SetPropertyData2(BSTR objectName, VARIANT names, VARIANT values,
                                     VARIANT* errors) {
  return qlx::server::GuardedCall("SetPropertyData2", [&]() -> HRESULT {
    if (objectName == nullptr || errors == nullptr) return SetComError(E_POINTER);
    int32_t handle = 0;
    if (const HRESULT hr = handle_of_name(*this, objectName, &handle); FAILED(hr)) {
      return SetComError(hr);
    }
    return set_property_data(*this, handle, names, values, errors);
  });
}

HRESULT CDriverApp::GetPropertyData2(BSTR objectName, VARIANT names, VARIANT* values,
                                     VARIANT* errors) {
  return qlx::server::GuardedCall("GetPropertyData2", [&]() -> HRESULT {
    if (objectName == nullptr || values == nullptr || errors == nullptr) {
      return SetComError(E_POINTER);
    }
    int32_t handle = 0;
    if (const HRESULT hr = handle_of_name(*this, objectName, &handle); FAILED(hr)) {
      return SetComError(hr);
    }
    return get_property_data(*this, handle, names, values, errors);
  });
}

HRESULT CDriverApp::GetProperties(int16_t kind, VARIANT* names, int32_t* count) {
  return qlx::server::GuardedCall("GetProperties", [&]() -> HRESULT {
    if (count == nullptr || kind == 0 || names == nullptr ||
        !qlx::server::IsResultArrayType(names->vt)) {
      return SetComError(E_INVALIDARG);
    }
    *count = 0;
    // The tables are the kinds' own, so no prototype object is needed: listing the names takes
    // no handle, no generated name and no block of the common memory.
    struct Table {
      uint32_t rows;
      HRESULT (*fill)(SAFEARRAY*, bool);
    };
    Table table{};
    switch (static_cast<qlx::server::ObjectKind>(kind)) {
      case qlx::server::ObjectKind::kDriver:
        table = {CDriver::kPropertyCount, &CDriver::GetPropertyNames};
        break;
      case qlx::server::ObjectKind::kChannel:
        table = {CChannel::kPropertyCount, &CChannel::GetPropertyNames};
        break;
      case qlx::server::ObjectKind::kDevice:
        table = {CDevice::kPropertyCount, &CDevice::GetPropertyNames};
        break;
      case qlx::server::ObjectKind::kDataBlock:
        table = {CDataBlock::kPropertyCount, &CDataBlock::GetPropertyNames};
        break;
      default:
        return SetComError(E_FAIL);
    }
    SAFEARRAY* array = nullptr;
    HRESULT hr = qlx::server::ResultArrayOf(table.rows, names, &array);
    if (SUCCEEDED(hr)) hr = table.fill(array, false);
    if (FAILED(hr)) return SetComError(hr);
    *count = static_cast<int32_t>(table.rows);
    return S_OK;
  });
}
