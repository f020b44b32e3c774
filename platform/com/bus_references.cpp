// The reference protocol: the runtime's object operations sent to a peer's object and run for
// a peer on this connection's objects, and the proxy managers of imported objects.
#include <poll.h>

#include <cerrno>

#include "platform/com/apartment_impl.h"
#include "platform/com/bus_connection.h"
#include "platform/com/bus_connection_internal.h"
#include "platform/com/proxy_manager.h"

namespace qlx::com {

HRESULT BusConnection::object_operation(const std::string& peer, const std::string& path,
                                        const char* member, uint32_t count,
                                        const std::string& other, std::string* iid_bytes) {
  const ObjectOperation* operation = find_object_operation(member);
  if (!operation) return E_INVALIDARG;
  std::unique_lock lock(mutex_);
  if (closed_ || !bus_) return RPC_E_DISCONNECTED;
  BusMessage m;
  int r = sd_bus_message_new_method_call(bus_.get(), m.put(), peer.c_str(), path.c_str(),
                                         kObjectInterface, member);
  if (r >= 0)
    r = operation->peer_argument ? sd_bus_message_append(m.get(), "su", other.c_str(), count)
                                 : sd_bus_message_append(m.get(), "u", count);
  if (r < 0) return wire::from_errno(r);
  if (!operation->answered) {
    send_no_reply(m.get());
    return S_OK;
  }
  BusMessage reply;
  HRESULT hr = call_unlocked(lock, m.get(), &reply);
  int32_t result = E_FAIL;
  const void* iids = nullptr;
  size_t size = 0;
  if (SUCCEEDED(hr)) {
    hr = sd_bus_message_read(reply.get(), "i", &result) < 0 ||
                 sd_bus_message_read_array(reply.get(), 'y', &iids, &size) < 0 || size % 16 != 0
             ? RPC_E_INVALID_DATAPACKET
             : result;
  }
  if (SUCCEEDED(hr) && iid_bytes) iid_bytes->assign(static_cast<const char*>(iids), size);
  return hr;
}

void BusConnection::run_object_operation(sd_bus_message* m, const std::string& sender,
                                         const std::string& member,
                                         std::unique_lock<std::recursive_mutex>& lock) {
  const std::string path = text_of(sd_bus_message_get_path(m));
  const ObjectOperation* operation = find_object_operation(member);
  const char* peer = nullptr;
  uint32_t count = 0;
  int r = -EBADMSG;
  if (operation) {
    r = operation->peer_argument ? sd_bus_message_read(m, "su", &peer, &count)
                                 : sd_bus_message_read(m, "u", &count);
  }
  // Giving back only ever lowers the sender's own counts.
  if (operation && operation->gives_back) {
    if (r < 0) return;
    ExportList released;
    if (peer) {
      exports_.release_grant(path, sender, peer, count, &released);
    } else {
      exports_.release_refs(path, sender, count, &released);
    }
    release_outside_lock(released, lock);
    return;
  }
  CallerCredentials caller;
  if (!admit(m, sender, {{}, member, path}, &caller)) return;
  if (!operation) {
    reply_error(m, SD_BUS_ERROR_UNKNOWN_METHOD, "No such operation");
    return;
  }
  if (r < 0 || count == 0 || (peer && peer[0] != ':')) {
    reply_error(m, SD_BUS_ERROR_INVALID_ARGS, "Bad arguments");
    return;
  }
  const auto object = exports_.find(path);
  HRESULT hr = object ? S_OK : RPC_E_DISCONNECTED;
  if (object && peer) {
    hr = grant(*object, sender, peer, count);
  } else if (object && !exports_.add_refs(*object, sender, count)) {
    hr = E_INVALIDARG;
  }
  if (sd_bus_message_get_expect_reply(m) <= 0) return;
  if (!operation->answered) {
    if (FAILED(hr)) {
      reply_hresult(m, hr);
    } else {
      sd_bus_reply_method_return(m, "");
    }
    return;
  }
  BusMessage reply;
  if (sd_bus_message_new_method_return(m, reply.put()) < 0) return;
  const std::string none;
  const std::string& iids = SUCCEEDED(hr) ? object->iid_bytes : none;
  if (sd_bus_message_append(reply.get(), "i", hr) >= 0 &&
      sd_bus_message_append_array(reply.get(), 'y', iids.data(), iids.size()) >= 0) {
    sd_bus_send(bus_.get(), reply.get(), nullptr);
  }
}

// A grant keeps the object until its beneficiary gives it back or leaves the bus; so it is taken
// only from a holder of the object (who could keep it anyway), for a peer that is on the bus now
// (whose leaving is then seen) and is not this process.
HRESULT BusConnection::grant(ExportedObject& object, const std::string& granter,
                             const std::string& beneficiary, uint32_t count) {
  if (!exports_.holds(object, granter)) return E_ACCESSDENIED;
  if (beneficiary == unique_name_ || !name_has_owner(beneficiary)) return E_INVALIDARG;
  return exports_.add_grant(object, beneficiary, granter, count) ? S_OK : E_INVALIDARG;
}

HRESULT BusConnection::import(const std::string& peer, const std::string& path,
                              std::string iid_bytes, bool counted, ProxyManager** out) {
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(peer, path);
  const auto it = imports_.find(key);
  if (it != imports_.end()) {
    it->second->add_ref_locked();
    // The manager holds one reference at most: it keeps the new one when it has none (its own
    // AddRef failed or is unanswered), else gives it back.
    if (counted && !it->second->keep_count()) object_operation(peer, path, "Release", 1);
    *out = it->second;
    return S_OK;
  }
  if (closed_) return RPC_E_DISCONNECTED;
  auto* manager = new ProxyManager(shared_from_this(), peer, path, std::move(iid_bytes), counted);
  imports_.emplace(key, manager);
  *out = manager;
  return S_OK;
}

HRESULT BusConnection::import_passed_on(const std::string& owner, const std::string& path,
                                        std::string iid_bytes, const std::string& granter,
                                        ProxyManager** out) {
  std::lock_guard lock(mutex_);
  if (closed_ || !bus_) return RPC_E_DISCONNECTED;
  const auto key = std::make_pair(owner, path);
  const auto it = imports_.find(key);
  if (it != imports_.end()) {
    it->second->add_ref_locked();
    *out = it->second;
    object_operation(owner, path, "ReleaseGrant", 1, granter);
    return S_OK;
  }
  BusMessage m;
  int r = sd_bus_message_new_method_call(bus_.get(), m.put(), owner.c_str(), path.c_str(),
                                         kObjectInterface, "AddRef");
  if (r >= 0) r = sd_bus_message_append(m.get(), "u", 1u);
  if (r < 0) return wire::from_errno(r);
  // Counted once the answer says so.
  auto* manager = new ProxyManager(shared_from_this(), owner, path, std::move(iid_bytes), false);
  BusSlot slot;
  r = sd_bus_call_async(bus_.get(), slot.put(), m.get(), on_reference_taken, manager,
                        call_timeout_usec());
  if (r < 0) {
    manager->Release();
    object_operation(owner, path, "ReleaseGrant", 1, granter);
    return r == -ENOTCONN || r == -ECONNRESET ? RPC_E_DISCONNECTED : wire::from_errno(r);
  }
  // The answer's hold on the manager.
  manager->add_ref_locked();
  taking_.emplace(manager, std::make_pair(std::move(slot), granter));
  imports_.emplace(key, manager);
  Apartment* a = apartment_.load();
  if (a && (sd_bus_get_events(bus_.get()) & POLLOUT)) a->wake();
  *out = manager;
  return S_OK;
}

int BusConnection::on_reference_taken(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* manager = static_cast<ProxyManager*>(userdata);
  int32_t result = E_FAIL;
  const bool counted = !sd_bus_message_is_method_error(m, nullptr) &&
                       sd_bus_message_read(m, "i", &result) >= 0 && SUCCEEDED(result);
  manager->connection().reference_taken(manager, counted);
  return 1;
}

void BusConnection::reference_taken(ProxyManager* manager, bool counted) {
  const auto it = taking_.find(manager);
  if (it == taking_.end()) return;
  const std::string granter = std::move(it->second.second);
  // Dropped here, under the lock (sd-bus keeps the slot of the answer being dispatched).
  taking_.erase(it);
  // A reference the owner sent meanwhile is kept either way; of two, one is given back.
  if (counted && !manager->keep_count()) {
    object_operation(manager->peer(), manager->path(), "Release", 1);
  }
  object_operation(manager->peer(), manager->path(), "ReleaseGrant", 1, granter);
  manager->Release();
}

ProxyManager* BusConnection::find_import(const std::string& peer, const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = imports_.find(std::make_pair(peer, path));
  if (it == imports_.end()) return nullptr;
  it->second->add_ref_locked();
  return it->second;
}

void BusConnection::forget_import(ProxyManager* manager) {
  std::lock_guard lock(mutex_);
  const auto it = imports_.find(std::make_pair(manager->peer(), manager->path()));
  if (it != imports_.end() && it->second == manager) imports_.erase(it);
}

}  // namespace qlx::com
