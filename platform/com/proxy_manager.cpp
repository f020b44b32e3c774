/*
 * Implements the client side of a remote object. A ProxyManager counts references for itself and
 * all its interface proxies, which forward their IUnknown calls to it, and creates those proxies
 * on demand. An OutgoingCall carries one method call: it takes the connection's lock when built,
 * lets the caller write the request, gives up the lock during invoke() and holds it again while
 * the reply is read.
 */
#include "platform/com/proxy_manager.h"

#include <cstring>

#include "platform/com/apartment_impl.h"
#include "platform/com/interface_info.h"
#include "platform/com/remote_error_info.h"

namespace qlx::com {

ProxyManager::ProxyManager(std::shared_ptr<BusConnection> connection, std::string peer,
                           std::string path, std::string iid_bytes, bool counted)
    : connection_(std::move(connection)),
      peer_(std::move(peer)),
      path_(std::move(path)),
      iid_bytes_(std::move(iid_bytes)),
      counted_(counted) {}

ProxyManager::~ProxyManager() {
  for (auto& [key, proxy] : proxies_) delete proxy;
  if (counted_) connection_->object_operation(peer_, path_, "Release", 1);
}

bool ProxyManager::implements(REFIID iid) const {
  if (IsEqualIID(iid, IID_IUnknown)) return true;
  uint8_t wanted[16];
  wire::guid_to_wire(iid, wanted);
  // Identifiers are packed back to back, 16 bytes each; an incomplete tail is ignored.
  for (size_t i = 0; i + 16 <= iid_bytes_.size(); i += 16) {
    if (std::memcmp(iid_bytes_.data() + i, wanted, 16) == 0) return true;
  }
  return false;
}

HRESULT ProxyManager::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Interface proxies forward here too, so each of them yields this same pointer for IUnknown, as
  // COM identity comparison requires.
  if (IsEqualIID(iid, IID_IUnknown)) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  if (!implements(iid)) return E_NOINTERFACE;
  // The remote object having the interface is not enough: this process must also know how to make
  // a proxy for it.
  const InterfaceInfo* info = find_interface(iid);
  if (!info || !info->make_proxy) return E_NOINTERFACE;
  uint8_t key[16];
  wire::guid_to_wire(iid, key);
  IUnknown* itf = nullptr;
  {
    // Lookup and creation share one lock, so two threads cannot make two proxies for the same
    // interface. The proxy then lives as long as the manager.
    std::lock_guard lock(mutex_);
    ProxyObject*& proxy = proxies_[std::string(reinterpret_cast<const char*>(key), sizeof key)];
    if (!proxy) proxy = info->make_proxy(*this);
    itf = proxy->interface_pointer();
  }
  // Proxies have no count of their own; the caller's reference is held on the manager.
  AddRef();
  *object = itf;
  return S_OK;
}

uint32_t ProxyManager::AddRef() {
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t ProxyManager::Release() {
  uint32_t count = refs_.load(std::memory_order_relaxed);
  // Drops any reference but the last without the connection's lock. A failed exchange reloads
  // `count`, so the loop tests the current value again.
  while (count > 1) {
    if (refs_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return count - 1;
  }
  // The last reference may go: decide under the import table's lock, where a lookup would
  // otherwise revive the manager.
  uint32_t left = 0;
  {
    std::lock_guard lock(connection_->mutex());
    // A lookup may have added a reference before the lock was taken, so `left` can still be above
    // zero and the manager then survives.
    left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) connection_->forget_import(this);
  }
  // Done after the guard is gone, since the destructor may drop the last pointer to the connection
  // whose mutex the guard holds.
  if (left == 0) delete this;
  return left;
}

ProxyManager* as_proxy_manager(IUnknown* object) {
  return dynamic_cast<ProxyManager*>(object);
}

HRESULT proxy_manager_query(ProxyManager& manager, REFIID iid, void** object) {
  return manager.QueryInterface(iid, object);
}

uint32_t proxy_manager_add_ref(ProxyManager& manager) {
  return manager.AddRef();
}

uint32_t proxy_manager_release(ProxyManager& manager) {
  return manager.Release();
}

// --- OutgoingCall ---

struct OutgoingCall::State {
  State(ProxyManager& m)
      : connection(m.connection_ptr()),
        lock(connection->mutex()),
        marshal(*connection, m.peer()),
        writer(nullptr, &marshal),
        reader(nullptr, &marshal) {}

  // Declared first and so destroyed last: the lock is released while its connection still exists.
  std::shared_ptr<BusConnection> connection;
  std::unique_lock<std::recursive_mutex> lock;
  ConnectionMarshal marshal;
  wire::Writer writer;
  wire::Reader reader;
  // Declared after `lock`, so that they go while it is held.
  BusMessage request;
  BusMessage reply;
  bool sent = false;
};

// On failure the writer still has no message, so callers must check status() before they use
// request().
OutgoingCall::OutgoingCall(ProxyManager& manager, const std::string& interface, const char* member)
    : state_(new State(manager)) {
  request_writer_ = &state_->writer;
  reply_reader_ = &state_->reader;
  state_->marshal.set_call_lock(&state_->lock);
  BusConnection& c = *state_->connection;
  if (c.closed() || !c.bus()) {
    status_ = RPC_E_DISCONNECTED;
    return;
  }
  const int r =
      sd_bus_message_new_method_call(c.bus(), state_->request.put(), manager.peer().c_str(),
                                     manager.path().c_str(), interface.c_str(), member);
  if (r < 0) {
    status_ = wire::from_errno(r);
    return;
  }
  // Assigned in place, so the pointer behind request() stays valid.
  state_->writer = wire::Writer(state_->request.get(), &state_->marshal);
}

OutgoingCall::~OutgoingCall() {
  if (!state_->lock.owns_lock()) state_->lock.lock();
  // Gives back the references the request carried, outside the lock.
  if (!state_->sent) state_->marshal.undo_written();
  delete state_;
}

HRESULT OutgoingCall::invoke() {
  if (FAILED(status_)) return status_;
  // Other threads can use the connection during the wait; the lock is taken again before the reply
  // is touched, also on failure. `sent` later tells the destructor whether the written references
  // must be taken back.
  state_->lock.unlock();
  const HRESULT hr = state_->connection->call(state_->request.get(), &state_->reply, &state_->sent);
  state_->lock.lock();
  if (FAILED(hr)) return hr;
  state_->reader = wire::Reader(state_->reply.get(), &state_->marshal);
  return S_OK;
}

HRESULT OutgoingCall::take_error_info() {
  return read_error_info_to_thread(state_->reader);
}

}  // namespace qlx::com
