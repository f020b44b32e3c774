#include "server/engine/device_copy.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/com/variant_holder.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/object_properties.h"

namespace qlx::server {
namespace {

// One property write or read; its item code, or its failure.
template <class Object>
HRESULT set_item(Object& object, std::string_view name, const VARIANT& value) {
  qlx::com::Variant error;
  const HRESULT hr = SetPropertyOf(object, name, value, error.get());
  return hr == S_FALSE ? error.ref().scode : hr;
}
template <class Object>
HRESULT get_item(Object& object, std::string_view name, qlx::com::Variant* value) {
  qlx::com::Variant error;
  const HRESULT hr = GetPropertyOf(object, name, value->get(), error.get());
  return hr == S_FALSE ? error.ref().scode : hr;
}

// True when two values read from properties are the same (reads give each property one type).
bool same_value(const qlx::com::Variant& a, const qlx::com::Variant& b) {
  if (a.vt() != b.vt()) return false;
  switch (a.vt()) {
    case VT_BSTR:
      return qlx::com::to_utf8(a.ref().bstrVal) == qlx::com::to_utf8(b.ref().bstrVal);
    case VT_I2:
      return a.ref().iVal == b.ref().iVal;
    case VT_I4:
      return a.ref().lVal == b.ref().lVal;
    case VT_R4:
      return a.ref().fltVal == b.ref().fltVal;
    default:
      return false;
  }
}

// Copies the configurable properties but the name, in their list's order (a block's area before
// its range, its range before enabling). A value that the copy already has is not written again:
// some values that a device may hold (no primary address) are refused as writes.
template <class Object>
HRESULT copy_configuration(Object& from, Object& to) {
  for (std::string_view name : Object::ConfigurableNames()) {
    if (name == "Name") continue;
    qlx::com::Variant value;
    qlx::com::Variant present;
    HRESULT hr = get_item(from, name, &value);
    if (hr == S_OK) hr = get_item(to, name, &present);
    if (hr == S_OK && !same_value(value, present)) hr = set_item(to, name, value.ref());
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

HRESULT copy_into(CDevice& device, std::string_view new_name, CChannel& channel) {
  CDriver& driver = device.Driver();
  auto copy = std::make_unique<CDevice>(driver);
  HRESULT hr = set_item(*copy, "Name", qlx::com::Variant(new_name).ref());
  if (hr == S_OK) hr = copy_configuration(device, *copy);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  // The blocks are gathered first: making a block walks the tree, which the device's block lock
  // may not be held for. Only this thread removes blocks, so the pointers stay valid.
  std::vector<CDataBlock*> blocks;
  device.ForEachDataBlock([&](CDataBlock& block) { blocks.push_back(&block); });
  for (CDataBlock* block : blocks) {
    auto block_copy = std::make_unique<CDataBlock>(driver);
    hr = copy_configuration(*block, *block_copy);
    if (SUCCEEDED(hr)) hr = copy->AddDataBlock(std::move(block_copy), false);
    if (FAILED(hr)) return hr;
  }
  return channel.AddDevice(std::move(copy), false);
}

HRESULT move_into(CDevice& device, std::string_view new_name, CChannel& channel) {
  const HRESULT renamed = set_item(device, "Name", qlx::com::Variant(new_name).ref());
  if (renamed != S_OK) return FAILED(renamed) ? renamed : E_FAIL;
  const bool enabled = device.Enabled();
  std::unique_ptr<CDevice> moving = device.Channel()->DetachDevice(&device);
  if (moving == nullptr) return E_FAIL;
  // The new name was checked above; no other refusal can come, so the device is never lost.
  if (const HRESULT hr = channel.AddDevice(std::move(moving), true); FAILED(hr)) return hr;
  return enabled ? device.Enable(false) : S_OK;
}

}  // namespace

HRESULT CopyDevice(CDevice& device, std::string_view new_name, CChannel& channel, bool move) {
  return move ? move_into(device, new_name, channel) : copy_into(device, new_name, channel);
}

}  // namespace qlx::server
