// Calls to the bus driver: owning well-known names, starting a name's owner, asking whether a
// name has an owner. They wait for the driver's answer.
#include <cerrno>

#include "platform/com/apartment_impl.h"
#include "platform/com/bus_connection.h"
#include "platform/com/bus_connection_internal.h"

namespace qlx::com {

void BusConnection::after_blocking_call() {
  Apartment* a = apartment_.load();
  if (a) a->wake();
}

HRESULT BusConnection::request_name(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (closed_ || !bus_) return RPC_E_DISCONNECTED;
  const int r = sd_bus_request_name(bus_, name.c_str(), 0);
  after_blocking_call();
  if (r == -EEXIST || r == -EALREADY) return HRESULT_FROM_WIN32(183);  // ERROR_ALREADY_EXISTS
  return r < 0 ? from_connect_errno(r) : S_OK;
}

void BusConnection::release_name(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (closed_ || !bus_) return;
  sd_bus_release_name(bus_, name.c_str());
  after_blocking_call();
}

HRESULT BusConnection::call_driver(const char* member, const std::string& name, bool with_flags,
                                   sd_bus_message** reply) {
  sd_bus_message* m = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !bus_) return RPC_E_DISCONNECTED;
    int r = sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus", member);
    if (r >= 0)
      r = with_flags ? sd_bus_message_append(m, "su", name.c_str(), 0u)
                     : sd_bus_message_append(m, "s", name.c_str());
    if (r < 0) {
      sd_bus_message_unref(m);
      return wire::from_errno(r);
    }
  }
  const HRESULT hr = call(m, reply);
  std::lock_guard lock(mutex_);
  sd_bus_message_unref(m);
  return hr;
}

HRESULT BusConnection::start_service(const std::string& name, std::string* owner) {
  // A server that already owns its name (started by hand or as a service) is used as it is;
  // the bus is asked to start one only when nobody owns the name.
  sd_bus_message* reply = nullptr;
  HRESULT hr = call_driver("GetNameOwner", name, false, &reply);
  if (FAILED(hr)) {
    {
      std::lock_guard lock(mutex_);
      sd_bus_message_unref(reply);
    }
    reply = nullptr;
    hr = call_driver("StartServiceByName", name, true, &reply);
    {
      std::lock_guard lock(mutex_);
      sd_bus_message_unref(reply);
    }
    if (FAILED(hr)) return hr == E_ACCESSDENIED ? hr : CO_E_SERVER_EXEC_FAILURE;
    reply = nullptr;
    hr = call_driver("GetNameOwner", name, false, &reply);
    if (FAILED(hr)) return CO_E_SERVER_EXEC_FAILURE;
  }
  std::lock_guard lock(mutex_);
  const char* unique = nullptr;
  if (sd_bus_message_read(reply, "s", &unique) < 0 || !unique) hr = RPC_E_INVALID_DATAPACKET;
  if (SUCCEEDED(hr)) *owner = unique;
  sd_bus_message_unref(reply);
  return hr;
}

bool BusConnection::name_has_owner(const std::string& name) {
  sd_bus_message* reply = nullptr;
  int owned = 0;
  int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                             name.c_str());
  if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  after_blocking_call();
  return r >= 0 && owned;
}

}  // namespace qlx::com
