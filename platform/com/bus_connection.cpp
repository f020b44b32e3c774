// The transport: opening and closing the connection, reading the bus for the serving loop,
// queuing incoming calls, sending requests and awaiting their replies.
#include "platform/com/bus_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/com/apartment_impl.h"
#include "platform/com/bus_connection_internal.h"
#include "platform/com/bus_open.h"

namespace qlx::com {
namespace {

// Numbers connections across the process, so that a peer's name, which is unique only on its own
// bus, can be paired with the connection it belongs to.
std::atomic<uint64_t> g_next_connection_id{1};

// arg2 is the new owner; matching the empty one leaves out names that appear or change hands.
constexpr const char* kNameLostMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg2=''";

}  // namespace

BusConnection::BusConnection(Apartment& apartment, sd_bus* bus, std::string computer)
    : bus_(bus),
      apartment_(&apartment),
      id_(g_next_connection_id.fetch_add(1)),
      computer_(std::move(computer)) {}

BusConnection::~BusConnection() {
  // Does nothing when the connection was closed before; otherwise the slots and exports go while
  // the bus object still exists.
  close();
  std::lock_guard lock(mutex_);
  bus_.reset();
}

HRESULT BusConnection::open(Apartment& apartment, const std::string& computer,
                            std::shared_ptr<BusConnection>* out) {
  sd_bus* bus = nullptr;
  const HRESULT hr = open_bus(computer, &bus);
  if (FAILED(hr)) return hr;
  std::shared_ptr<BusConnection> c(new BusConnection(apartment, bus, computer));
  std::unique_lock lock(c->mutex_);
  const char* unique = nullptr;
  int r = sd_bus_get_unique_name(bus, &unique);
  if (r >= 0) {
    c->unique_name_ = unique;
    // The callbacks get a plain pointer that does not keep the connection alive; close drops both
    // slots before the object can go.
    r = sd_bus_add_filter(bus, c->filter_slot_.put(), on_message, c.get());
  }
  if (r >= 0)
    r = sd_bus_add_match(bus, c->match_slot_.put(), kNameLostMatch, on_name_owner_changed, c.get());
  if (r >= 0) r = sd_bus_get_fd(bus);
  if (r < 0) {
    // close must release exported objects without the lock. The mutex is recursive, so its own
    // unlock would not be enough while this one is held.
    lock.unlock();
    c->close();
    return from_connect_errno(r);
  }
  c->fd_ = r;
  *out = std::move(c);
  return S_OK;
}

// Returns 1 for a message taken over and 0 to leave it to sd-bus, which answers the standard Peer
// interface itself.
int BusConnection::on_message(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* c = static_cast<BusConnection*>(userdata);
  uint8_t type = 0;
  if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
  const char* iface = sd_bus_message_get_interface(m);
  if (iface && std::strcmp(iface, "org.freedesktop.DBus.Peer") == 0) return 0;
  Apartment* a = c->apartment_.load();
  if (!a) return 0;
  const char* member = sd_bus_message_get_member(m);
  const ObjectOperation* operation = iface && member && std::strcmp(iface, kObjectInterface) == 0
                                         ? find_object_operation(member)
                                         : nullptr;
  if (!a->post(WorkItem{
          c->shared_from_this(), BusMessage::ref(m), {}, operation && operation->gives_back})) {
    // When the apartment does not take the call, the caller is answered at once instead of being
    // left to wait.
    c->reply_hresult(m, RPC_E_SERVERCALL_RETRYLATER);
  }
  return 1;
}

int BusConnection::on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* c = static_cast<BusConnection*>(userdata);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // Only unique names, which begin with a colon, stand for a connection; a well-known name given
  // up says nothing about its peer being gone.
  if (!name || name[0] != ':' || (new_owner && *new_owner)) return 0;
  if (c->unique_name_ == name) return 0;
  Apartment* a = c->apartment_.load();
  if (a) a->post(WorkItem{c->shared_from_this(), {}, name});
  return 0;
}

int BusConnection::on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // The pending call lives on the stack of call(), which drops the slot before returning, so this
  // pointer is valid whenever the callback runs.
  auto* p = static_cast<PendingCall*>(userdata);
  p->reply = BusMessage::ref(m);
  p->apartment->complete(*p);
  return 1;
}

int BusConnection::process() {
  std::unique_lock lock(mutex_);
  if (!bus_ || closed_) return 0;
  const int r = sd_bus_process(bus_.get(), nullptr);
  if (r >= 0) return r;
  // The bus callbacks ran under the lock, but close has to let go of it to release exported
  // objects.
  lock.unlock();
  close();
  return r;
}

void BusConnection::wait_needs(uint32_t* events, uint64_t* timeout_usec) {
  std::lock_guard lock(mutex_);
  *events = 0;
  *timeout_usec = UINT64_MAX;
  if (!bus_ || closed_) return;
  const int e = sd_bus_get_events(bus_.get());
  if (e > 0) *events = static_cast<uint32_t>(e);
  uint64_t t = UINT64_MAX;
  if (sd_bus_get_timeout(bus_.get(), &t) >= 0) *timeout_usec = t;
}

void BusConnection::fail_pending() {
  // The entries belong to the waiting calls and are not freed here. Each call later finds itself
  // missing from the list and accepts that.
  for (PendingCall* p : pending_) {
    p->failure = RPC_E_DISCONNECTED;
    p->apartment->complete(*p);
  }
  pending_.clear();
}

void BusConnection::close() {
  std::unique_lock lock(mutex_);
  // The exchange lets one caller do the work; later or nested calls return at once.
  if (closed_.exchange(true)) return;
  fail_pending();
  apartment_.store(nullptr);
  filter_slot_.reset();
  match_slot_.reset();
  if (bus_) {
    // Messages still queued, such as replies, are written out before the connection ends.
    sd_bus_flush(bus_.get());
    sd_bus_close(bus_.get());
  }
  credentials_.clear();
  known_peers_.clear();
  // The answers still awaited will not come: their managers are let go (counting nothing).
  while (!taking_.empty()) reference_taken(taking_.begin()->first, false);
  // The objects are collected under the lock and let go after it, because a final release can run
  // object code that comes back to this connection.
  ExportList released;
  exports_.drop_all(&released);
  lock.unlock();
  released.clear();
}

void BusConnection::cancel_calls() {
  std::lock_guard lock(mutex_);
  fail_pending();
}

void BusConnection::release_outside_lock(ExportList& released,
                                         std::unique_lock<std::recursive_mutex>& lock) {
  if (released.empty()) return;
  // Other threads may change the tables while the lock is open, so callers must not rely on
  // iterators or lookups made before.
  lock.unlock();
  released.clear();
  lock.lock();
}

HRESULT BusConnection::call(sd_bus_message* request, BusMessage* reply, bool* sent) {
  if (sent) *sent = false;
  Apartment* a = apartment_.load();
  if (!a || closed_) return RPC_E_DISCONNECTED;
  if (!a->is_current()) return RPC_E_WRONG_THREAD;
  // Work served during the wait could drop the last other reference to the apartment.
  const auto keep = a->shared_from_this();
  PendingCall p;
  p.apartment = a;
  {
    std::lock_guard lock(mutex_);
    // Checked again under the lock, since the connection may have closed after the first test.
    if (closed_ || !bus_ || a->calls_cancelled()) return RPC_E_DISCONNECTED;
    // The time-out is the apartment's wait's (the bus answers for a peer that vanishes).
    const int r = sd_bus_call_async(bus_.get(), p.slot.put(), request, on_reply, &p, UINT64_MAX);
    if (r < 0) return r == -ENOTCONN || r == -ECONNRESET ? RPC_E_DISCONNECTED : wire::from_errno(r);
    // The lock is still held, so no reply can be processed before the call is listed.
    pending_.push_back(&p);
    if (sent) *sent = true;
  }
  a->sent();
  const bool done = a->wait(p, call_timeout());
  std::lock_guard lock(mutex_);
  // Order in the list does not matter, so the last entry fills the gap: removing A from A, B, C
  // leaves C, B.
  if (const auto it = std::find(pending_.begin(), pending_.end(), &p); it != pending_.end()) {
    *it = pending_.back();
    pending_.pop_back();
  }
  // The call's slot and reply are dropped here, under the lock; without its slot a late answer
  // is not taken.
  p.slot.reset();
  BusMessage answer = std::move(p.reply);
  // An answer that came between the end of the wait and the lock is still used. Without one,
  // `done` tells a failed call from one that ran out of time; it is read again because the failure
  // may also have come in that gap.
  if (!answer) return done || p.done.load() ? p.failure : RPC_E_TIMEOUT;
  if (sd_bus_message_is_method_error(answer.get(), nullptr)) {
    return error_to_hresult(sd_bus_message_get_error(answer.get()));
  }
  *reply = std::move(answer);
  return S_OK;
}

HRESULT BusConnection::call_unlocked(std::unique_lock<std::recursive_mutex>& lock,
                                     sd_bus_message* request, BusMessage* reply) {
  // The caller must hold the mutex exactly once, or it stays locked during the wait. What was read
  // under the lock may be out of date afterwards.
  lock.unlock();
  const HRESULT hr = call(request, reply);
  lock.lock();
  return hr;
}

void BusConnection::send_no_reply(sd_bus_message* message) {
  std::lock_guard lock(mutex_);
  if (closed_ || !bus_) return;
  sd_bus_message_set_expect_reply(message, 0);
  sd_bus_send(bus_.get(), message, nullptr);
  Apartment* a = apartment_.load();
  // POLLOUT means that part of the message could not be written yet; the serving thread is woken
  // to wait for the socket to take the rest.
  if (a && (sd_bus_get_events(bus_.get()) & POLLOUT)) a->wake();
}

HRESULT BusConnection::error_to_hresult(const sd_bus_error* error) {
  if (!error || !error->name) return E_FAIL;
  const std::string name = error->name;
  if (name == kErrorHResult && error->message) {
    // The message text is the code in hexadecimal: "80004005" becomes E_FAIL.
    return static_cast<HRESULT>(std::strtoul(error->message, nullptr, 16));
  }
  if (name == SD_BUS_ERROR_ACCESS_DENIED) return E_ACCESSDENIED;
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
      name == SD_BUS_ERROR_DISCONNECTED) {
    return HRESULT_FROM_WIN32(1722);  // RPC_S_SERVER_UNAVAILABLE
  }
  // The bus sends this error when a peer leaves with a call unanswered, unlike the names above,
  // where nobody was there to take it.
  if (name == SD_BUS_ERROR_NO_REPLY) return RPC_E_SERVER_DIED;
  if (name == SD_BUS_ERROR_TIMEOUT) return RPC_E_TIMEOUT;
  if (name == SD_BUS_ERROR_UNKNOWN_OBJECT) return RPC_E_DISCONNECTED;
  if (name == SD_BUS_ERROR_UNKNOWN_INTERFACE) return E_NOINTERFACE;
  if (name == SD_BUS_ERROR_UNKNOWN_METHOD) return RPC_E_INVALIDMETHOD;
  if (name == SD_BUS_ERROR_INVALID_ARGS) return RPC_E_INVALID_CALLDATA;
  if (name == SD_BUS_ERROR_NO_MEMORY) return E_OUTOFMEMORY;
  return E_FAIL;
}

}  // namespace qlx::com
