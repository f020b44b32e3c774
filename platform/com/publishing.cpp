/*
 * Makes objects reachable at known bus paths and connects to them from elsewhere. Publishing fixes
 * the path, exports the object on the apartment's local connection and pins the export;
 * withdrawing undoes this. Connecting resolves the bus name to its owner, takes a remote reference
 * and wraps it in a proxy manager. Functions that drop exports collect them in a list and clear it
 * before returning.
 */
#include "platform/com/publishing.h"

#include "platform/com/apartment_impl.h"
#include "platform/com/object_paths.h"
#include "platform/com/proxy_manager.h"
#include "platform/os/registry_store.h"

namespace qlx::com {

HRESULT publish_object(IUnknown* object, std::string_view path) {
  if (!object) return E_INVALIDARG;
  const auto apartment = current_apartment();
  if (!apartment || !thread_initialized()) return CO_E_NOTINITIALIZED;
  std::shared_ptr<BusConnection> connection;
  HRESULT hr = apartment->connection(std::string(), &connection);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> identity;
  hr = object->QueryInterface(IID_IUnknown, identity.put_void());
  if (FAILED(hr)) return hr;
  // Must precede the export, which is when an object gets its path.
  hr = set_object_path(identity.get(), path);
  if (FAILED(hr)) return hr;
  std::shared_ptr<ExportedObject> exported;
  hr = connection->exports().export_object(identity.get(), &exported);
  if (FAILED(hr)) return hr;
  if (exported->path != path) return E_INVALIDARG;  // exported before under another path
  connection->exports().pin(*exported);
  return S_OK;
}

HRESULT withdraw_object(IUnknown* object) {
  if (!object) return E_INVALIDARG;
  ComPtr<IUnknown> identity;
  HRESULT hr = object->QueryInterface(IID_IUnknown, identity.put_void());
  if (FAILED(hr)) return hr;
  const std::string path = fixed_object_path(identity.get());
  if (path.empty()) return E_INVALIDARG;
  const auto apartment = current_apartment();
  const auto connection = apartment ? apartment->open_local_connection() : nullptr;
  // Without an open local connection there is no export to unpin, but the fixed path is still
  // forgotten below.
  if (connection) {
    ExportList released;
    connection->exports().unpin(path, &released);
    released.clear();
  }
  clear_object_path(identity.get());
  return S_OK;
}

HRESULT connect_object(const std::string& bus_name, const std::string& path, REFIID iid,
                       void** object, const std::string& computer) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (!is_valid_object_path(path)) return E_INVALIDARG;
  const auto apartment = current_apartment();
  if (!apartment || !thread_initialized()) return CO_E_NOTINITIALIZED;
  std::shared_ptr<BusConnection> connection;
  const bool local = computer.empty() || qlx::os::is_local_computer_name(computer);
  HRESULT hr = apartment->connection(local ? std::string() : computer, &connection);
  if (FAILED(hr)) return hr;
  std::string owner = bus_name;
  // A name starting with ':' is a unique name and already identifies its owner; any other is
  // resolved, so the proxy stays tied to one process.
  if (bus_name.empty() || bus_name[0] != ':') {
    hr = connection->start_service(bus_name, &owner);
    if (FAILED(hr)) return hr;
  }
  std::string iids;
  // Takes the remote reference first, because its answer also supplies the interface list that
  // import needs; the `true` passed there marks that reference as counted.
  hr = connection->object_operation(owner, path, "AddRef", 1, std::string(), &iids);
  if (FAILED(hr)) return hr;
  ProxyManager* manager = nullptr;
  hr = connection->import(owner, path, iids, true, &manager);
  if (FAILED(hr)) return hr;
  hr = manager->QueryInterface(iid, object);
  // A successful query holds its own reference, so this drops the one from import. If the query
  // failed and nobody else uses the manager, it goes here and gives back the remote reference.
  manager->Release();
  return hr;
}

}  // namespace qlx::com

HRESULT CoDisconnectObject(IUnknown* object, uint32_t) {
  if (!object) return E_INVALIDARG;
  qlx::com::ComPtr<IUnknown> identity;
  const HRESULT hr = object->QueryInterface(IID_IUnknown, identity.put_void());
  if (FAILED(hr)) return hr;
  const auto apartment = qlx::com::current_apartment();
  if (!apartment) return S_OK;
  qlx::com::ExportList released;
  // Covers each connection of the apartment, not just the local one. `identity` keeps the object
  // alive until the collected exports have been let go.
  for (const auto& connection : apartment->connections()) {
    connection->exports().withdraw(identity.get(), &released);
  }
  released.clear();
  return S_OK;
}
