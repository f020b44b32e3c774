// Calls to the bus driver: owning well-known names, starting a name's owner, asking whether a
// name has an owner. They wait for the driver's answer.
#include <cerrno>
#include <functional>

#include "platform/com/apartment_impl.h"
#include "platform/com/bus_connection.h"
#include "platform/com/bus_connection_internal.h"

namespace qlx::com {

// While sd-bus waits for an answer it can read other messages off the socket into its own queue,
// where polling the socket no longer shows them. Waking the apartment gets them looked at; with no
// apartment set there is nothing to wake.
void BusConnection::after_blocking_call() {
  Apartment* a = apartment_.load();
  if (a) a->wake();
}

HRESULT BusConnection::request_name(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (closed_ || !bus_) return RPC_E_DISCONNECTED;
  // Flags 0 neither queue for the name nor take it from its owner. -EEXIST means another
  // connection owns it, -EALREADY that this one does, and both answer the same code.
  const int r = sd_bus_request_name(bus_.get(), name.c_str(), 0);
  after_blocking_call();
  if (r == -EEXIST || r == -EALREADY) return HRESULT_FROM_WIN32(183);  // ERROR_ALREADY_EXISTS
  return r < 0 ? from_connect_errno(r) : S_OK;
}

void BusConnection::release_name(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (closed_ || !bus_) return;
  sd_bus_release_name(bus_.get(), name.c_str());
  after_blocking_call();
}

HRESULT BusConnection::call_driver(const char* member, const std::string& name, bool with_flags,
                                   const std::function<void(sd_bus_message*)>& read_answer) {
  std::unique_lock lock(mutex_);
  if (closed_ || !bus_) return RPC_E_DISCONNECTED;
  BusMessage m;
  int r = sd_bus_message_new_method_call(bus_.get(), m.put(), "org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus", member);
  if (r >= 0)
    r = with_flags ? sd_bus_message_append(m.get(), "su", name.c_str(), 0u)
                   : sd_bus_message_append(m.get(), "s", name.c_str());
  if (r < 0) return wire::from_errno(r);
  BusMessage reply;
  const HRESULT hr = call_unlocked(lock, m.get(), &reply);
  // Runs with the mutex held, and on success only. The reply is dropped on return, so read_answer
  // must copy what it keeps, as read_owner does with the owner's name.
  if (SUCCEEDED(hr) && read_answer) read_answer(reply.get());
  return hr;
}

HRESULT BusConnection::start_service(const std::string& name, std::string* owner) {
  // A server that already owns its name (started by hand or as a service) is used as it is;
  // the bus is asked to start one only when nobody owns the name.
  HRESULT read = S_OK;
  const auto read_owner = [&](sd_bus_message* reply) {
    const char* unique = nullptr;
    read =
        sd_bus_message_read(reply, "s", &unique) < 0 || !unique ? RPC_E_INVALID_DATAPACKET : S_OK;
    if (SUCCEEDED(read)) *owner = unique;
  };
  HRESULT hr = call_driver("GetNameOwner", name, false, read_owner);
  // Any failure of the first question leads to a start, and the owner is asked for again because
  // the answer to StartServiceByName does not carry its unique name. A start refused with
  // E_ACCESSDENIED keeps that code; other failures from here on become CO_E_SERVER_EXEC_FAILURE.
  if (FAILED(hr)) {
    hr = call_driver("StartServiceByName", name, true);
    if (FAILED(hr)) return hr == E_ACCESSDENIED ? hr : CO_E_SERVER_EXEC_FAILURE;
    hr = call_driver("GetNameOwner", name, false, read_owner);
    if (FAILED(hr)) return CO_E_SERVER_EXEC_FAILURE;
  }
  return read;
}

bool BusConnection::name_owned(const std::string& name) {
  bool owned = false;
  const auto read_answer = [&owned](sd_bus_message* reply) {
    // sd-bus writes a whole int for "b", so a bool would be too small here.
    int value = 0;
    owned = sd_bus_message_read(reply, "b", &value) >= 0 && value != 0;
  };
  return SUCCEEDED(call_driver("NameHasOwner", name, false, read_answer)) && owned;
}

// Takes no lock itself: grant reaches it from execute, which holds the mutex. A failed call or an
// unreadable answer counts as no owner.
bool BusConnection::name_has_owner(const std::string& name) {
  BusMessage reply;
  int owned = 0;
  int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, reply.put(), "s",
                             name.c_str());
  if (r >= 0) r = sd_bus_message_read(reply.get(), "b", &owned);
  after_blocking_call();
  return r >= 0 && owned;
}

}  // namespace qlx::com
