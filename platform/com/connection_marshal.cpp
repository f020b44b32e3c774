// Interface pointers in the messages of one connection: references written for a peer (counted
// for it, or granted by their owner) and references read back into objects or proxies.
#include "platform/com/bus_connection.h"
#include "platform/com/bus_connection_internal.h"
#include "platform/com/proxy_manager.h"
#include "platform/com/remote_error_info.h"

namespace qlx::com {
namespace {

// Largest number of interface identifiers a reference may list.
constexpr size_t kMaxReferenceInterfaces = 256;

HRESULT write_reference(wire::Writer& w, const std::string& name, const std::string& path,
                        const std::string& iid_bytes) {
  HRESULT hr = w.open('r', "soay");
  if (SUCCEEDED(hr)) hr = w.basic('s', name.c_str());
  if (SUCCEEDED(hr)) hr = w.basic('o', path.c_str());
  if (SUCCEEDED(hr)) hr = w.bytes(iid_bytes.data(), iid_bytes.size());
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

}  // namespace

HRESULT ConnectionMarshal::write_interface(wire::Writer& w, IUnknown* object) {
  ComPtr<IUnknown> identity;
  if (FAILED(object->QueryInterface(IID_IUnknown, identity.put_void())) || !identity) {
    return E_NOINTERFACE;
  }
  ProxyManager* proxy = as_proxy_manager(identity.get());
  if (proxy && &proxy->connection() == &connection_) {
    // A reference to another process's object: that process keeps the object for the
    // receiver (unless the receiver is that process) until the receiver has a reference of its
    // own. The request leaves before the message carrying the reference, so it arrives first.
    if (proxy->peer() != peer_) {
      const HRESULT hr =
          connection_.object_operation(proxy->peer(), proxy->path(), "AddRefFor", 1, peer_);
      if (FAILED(hr)) return hr;
    }
    return write_reference(w, proxy->peer(), proxy->path(), proxy->iid_bytes());
  }
  std::shared_ptr<ExportedObject> exported;
  HRESULT hr = connection_.exports().export_object(identity.get(), &exported);
  if (FAILED(hr)) return hr;
  if (!connection_.exports().add_refs(*exported, peer_, 1)) return E_OUTOFMEMORY;
  written_paths_.push_back(exported->path);
  return write_reference(w, connection_.unique_name(), exported->path, exported->iid_bytes);
}

HRESULT ConnectionMarshal::read_interface(wire::Reader& r, IUnknown** object) {
  *object = nullptr;
  const char* name = nullptr;
  const char* path = nullptr;
  const void* iids = nullptr;
  size_t size = 0;
  HRESULT hr = r.enter('r', "soay");
  if (SUCCEEDED(hr)) hr = r.basic('s', &name);
  if (SUCCEEDED(hr)) hr = r.basic('o', &path);
  if (SUCCEEDED(hr)) {
    const int rr = sd_bus_message_read_array(r.message(), 'y', &iids, &size);
    if (rr < 0) hr = wire::from_errno(rr);
  }
  if (SUCCEEDED(hr)) hr = r.exit();
  if (FAILED(hr)) return hr;
  if (!name || !*name) return S_OK;
  if (size % 16 != 0 || size / 16 > kMaxReferenceInterfaces || name[0] != ':') {
    return RPC_E_INVALID_DATAPACKET;
  }
  if (connection_.unique_name() == name) {
    const auto exported = connection_.exports().find(path);
    if (!exported) return RPC_E_DISCONNECTED;
    *object = exported->identity.get();
    (*object)->AddRef();
    return S_OK;
  }
  ProxyManager* manager = nullptr;
  const std::string sender = text_of(sd_bus_message_get_sender(r.message()));
  if (sender == name) {
    // The owner counted this reference for the receiver.
    hr = connection_.import(name, path, std::string(static_cast<const char*>(iids), size), true,
                            &manager);
  } else {
    hr = connection_.import_passed_on(name, path, std::string(static_cast<const char*>(iids), size),
                                      sender, &manager);
  }
  if (FAILED(hr)) return hr;
  *object = manager;
  return S_OK;
}

void ConnectionMarshal::undo_written() {
  ExportList released;
  for (const auto& path : written_paths_) {
    connection_.exports().release_refs(path, peer_, 1, &released);
  }
  written_paths_.clear();
  if (released.empty()) return;
  // Release outside the call lock when one is held.
  if (call_lock_ && call_lock_->owns_lock()) {
    call_lock_->unlock();
    released.clear();
    call_lock_->lock();
  }
}

HRESULT ConnectionMarshal::reply_written(HRESULT written) {
  if (FAILED(written) || !reply_) return written;
  wire::Writer tail(reply_, this);
  const HRESULT hr = write_thread_error_info(tail);
  if (FAILED(hr)) return hr;
  if (!call_lock_ || !call_lock_->owns_lock()) return E_UNEXPECTED;
  sd_bus* bus = connection_.bus();
  if (sd_bus_message_get_expect_reply(call_) <= 0 || !bus ||
      sd_bus_send(bus, reply_, nullptr) < 0) {
    undo_written();
  }
  reply_sent_ = true;
  return S_OK;
}

void ConnectionMarshal::method_starts() {
  if (call_lock_ && call_lock_->owns_lock()) call_lock_->unlock();
}

void ConnectionMarshal::method_ended(HRESULT result) {
  method_result_ = result;
  if (call_lock_ && !call_lock_->owns_lock()) call_lock_->lock();
}

}  // namespace qlx::com
