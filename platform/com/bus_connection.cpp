#include "platform/com/bus_connection.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/activation.h"
#include "platform/com/apartment_impl.h"
#include "platform/com/bus_open.h"
#include "platform/com/call_scope.h"
#include "platform/com/class_table.h"
#include "platform/com/error_info.h"
#include "platform/com/introspection.h"
#include "platform/com/proxy_manager.h"
#include "platform/com/remote_error_info.h"
#include "platform/os/object_names.h"

namespace qlx::com {
namespace {

std::atomic<uint64_t> g_next_connection_id{1};

// Replies are awaited without a limit of ours: the bus answers for a peer that vanishes.
constexpr uint64_t kNoTimeout = UINT64_MAX;
// Largest number of interface identifiers a reference may list.
constexpr size_t kMaxReferenceInterfaces = 256;

constexpr const char* kNameLostMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg2=''";

std::string text_of(const char* s) {
  return s ? std::string(s) : std::string();
}

HRESULT from_connect_errno(int r) {
  return HRESULT_FROM_WIN32(qlx::os::win32_error_from_errno(-r));
}

}  // namespace

BusConnection::BusConnection(Apartment& apartment, sd_bus* bus, std::string computer)
    : bus_(bus),
      apartment_(&apartment),
      id_(g_next_connection_id.fetch_add(1)),
      computer_(std::move(computer)) {}

BusConnection::~BusConnection() {
  close();
  std::lock_guard lock(mutex_);
  if (bus_) sd_bus_unref(bus_);
  bus_ = nullptr;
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
    r = sd_bus_add_filter(bus, &c->filter_slot_, on_message, c.get());
  }
  if (r >= 0)
    r = sd_bus_add_match(bus, &c->match_slot_, kNameLostMatch, on_name_owner_changed, c.get());
  if (r >= 0) r = sd_bus_get_fd(bus);
  if (r < 0) {
    lock.unlock();
    c->close();
    return from_connect_errno(r);
  }
  c->fd_ = r;
  *out = std::move(c);
  return S_OK;
}

int BusConnection::on_message(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* c = static_cast<BusConnection*>(userdata);
  uint8_t type = 0;
  if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
  const char* iface = sd_bus_message_get_interface(m);
  if (iface && std::strcmp(iface, "org.freedesktop.DBus.Peer") == 0) return 0;
  Apartment* a = c->apartment_.load();
  if (!a) return 0;
  a->post(WorkItem{c->shared_from_this(), sd_bus_message_ref(m), {}});
  return 1;
}

int BusConnection::on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* c = static_cast<BusConnection*>(userdata);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (!name || name[0] != ':' || (new_owner && *new_owner)) return 0;
  if (c->unique_name_ == name) return 0;
  Apartment* a = c->apartment_.load();
  if (a) a->post(WorkItem{c->shared_from_this(), nullptr, name});
  return 0;
}

int BusConnection::on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* p = static_cast<PendingCall*>(userdata);
  p->reply = sd_bus_message_ref(m);
  p->apartment->complete(*p);
  return 1;
}

int BusConnection::process() {
  std::unique_lock lock(mutex_);
  if (!bus_ || closed_) return 0;
  const int r = sd_bus_process(bus_, nullptr);
  if (r >= 0) return r;
  lock.unlock();
  close();
  return r;
}

void BusConnection::wait_needs(uint32_t* events, uint64_t* timeout_usec) {
  std::lock_guard lock(mutex_);
  *events = 0;
  *timeout_usec = UINT64_MAX;
  if (!bus_ || closed_) return;
  const int e = sd_bus_get_events(bus_);
  if (e > 0) *events = static_cast<uint32_t>(e);
  uint64_t t = UINT64_MAX;
  if (sd_bus_get_timeout(bus_, &t) >= 0) *timeout_usec = t;
}

void BusConnection::fail_pending() {
  for (PendingCall* p : pending_) {
    p->failure = RPC_E_DISCONNECTED;
    p->apartment->complete(*p);
  }
  pending_.clear();
}

void BusConnection::close() {
  std::unique_lock lock(mutex_);
  if (closed_.exchange(true)) return;
  fail_pending();
  apartment_.store(nullptr);
  filter_slot_ = sd_bus_slot_unref(filter_slot_);
  match_slot_ = sd_bus_slot_unref(match_slot_);
  if (bus_) {
    sd_bus_flush(bus_);
    sd_bus_close(bus_);
  }
  credentials_.clear();
  known_peers_.clear();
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
  lock.unlock();
  released.clear();
  lock.lock();
}

// --- outgoing ---

HRESULT BusConnection::call(sd_bus_message* request, sd_bus_message** reply, bool* sent) {
  *reply = nullptr;
  if (sent) *sent = false;
  Apartment* a = apartment_.load();
  if (!a || closed_) return RPC_E_DISCONNECTED;
  if (!a->is_current()) return RPC_E_WRONG_THREAD;
  const auto keep = a->shared_from_this();
  PendingCall p;
  p.apartment = a;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !bus_ || a->calls_cancelled()) return RPC_E_DISCONNECTED;
    const int r = sd_bus_call_async(bus_, &p.slot, request, on_reply, &p, kNoTimeout);
    if (r < 0) return r == -ENOTCONN || r == -ECONNRESET ? RPC_E_DISCONNECTED : wire::from_errno(r);
    pending_.insert(&p);
    if (sent) *sent = true;
  }
  a->sent();
  a->wait(p);
  std::lock_guard lock(mutex_);
  pending_.erase(&p);
  p.slot = sd_bus_slot_unref(p.slot);
  if (!p.reply) return p.failure;
  if (sd_bus_message_is_method_error(p.reply, nullptr)) {
    const HRESULT hr = error_to_hresult(sd_bus_message_get_error(p.reply));
    sd_bus_message_unref(p.reply);
    return hr;
  }
  *reply = p.reply;
  return S_OK;
}

void BusConnection::send_no_reply(sd_bus_message* message) {
  std::lock_guard lock(mutex_);
  if (closed_ || !bus_) return;
  sd_bus_message_set_expect_reply(message, 0);
  sd_bus_send(bus_, message, nullptr);
  Apartment* a = apartment_.load();
  if (a && (sd_bus_get_events(bus_) & POLLOUT)) a->wake();
}

HRESULT BusConnection::object_operation(const std::string& peer, const std::string& path,
                                        const char* member, uint32_t count,
                                        const std::string& other, std::string* iid_bytes) {
  std::unique_lock lock(mutex_);
  if (closed_ || !bus_) return RPC_E_DISCONNECTED;
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &m, peer.c_str(), path.c_str(), kObjectInterface,
                                         member);
  const bool names_other =
      std::strcmp(member, "AddRefFor") == 0 || std::strcmp(member, "ReleaseGrant") == 0;
  if (r >= 0)
    r = names_other ? sd_bus_message_append(m, "su", other.c_str(), count)
                    : sd_bus_message_append(m, "u", count);
  if (r < 0) {
    sd_bus_message_unref(m);
    return wire::from_errno(r);
  }
  if (std::strcmp(member, "AddRef") != 0) {
    send_no_reply(m);
    sd_bus_message_unref(m);
    return S_OK;
  }
  lock.unlock();
  sd_bus_message* reply = nullptr;
  HRESULT hr = call(m, &reply);
  lock.lock();
  int32_t result = E_FAIL;
  const void* iids = nullptr;
  size_t size = 0;
  if (SUCCEEDED(hr)) {
    hr = sd_bus_message_read(reply, "i", &result) < 0 ||
                 sd_bus_message_read_array(reply, 'y', &iids, &size) < 0 || size % 16 != 0
             ? RPC_E_INVALID_DATAPACKET
             : result;
  }
  if (SUCCEEDED(hr) && iid_bytes) iid_bytes->assign(static_cast<const char*>(iids), size);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return hr;
}

HRESULT BusConnection::error_to_hresult(const sd_bus_error* error) {
  if (!error || !error->name) return E_FAIL;
  const std::string name = error->name;
  if (name == kErrorHResult && error->message) {
    return static_cast<HRESULT>(std::strtoul(error->message, nullptr, 16));
  }
  if (name == SD_BUS_ERROR_ACCESS_DENIED) return E_ACCESSDENIED;
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
      name == SD_BUS_ERROR_DISCONNECTED) {
    return HRESULT_FROM_WIN32(1722);  // RPC_S_SERVER_UNAVAILABLE
  }
  if (name == SD_BUS_ERROR_NO_REPLY) return RPC_E_SERVER_DIED;
  if (name == SD_BUS_ERROR_TIMEOUT) return RPC_E_TIMEOUT;
  if (name == SD_BUS_ERROR_UNKNOWN_OBJECT) return RPC_E_DISCONNECTED;
  if (name == SD_BUS_ERROR_UNKNOWN_INTERFACE) return E_NOINTERFACE;
  if (name == SD_BUS_ERROR_UNKNOWN_METHOD) return RPC_E_INVALIDMETHOD;
  if (name == SD_BUS_ERROR_INVALID_ARGS) return RPC_E_INVALID_CALLDATA;
  if (name == SD_BUS_ERROR_NO_MEMORY) return E_OUTOFMEMORY;
  return E_FAIL;
}

// --- the bus driver ---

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

// --- incoming ---

void BusConnection::reply_error(sd_bus_message* call, const char* name, const std::string& text) {
  if (sd_bus_message_get_expect_reply(call) <= 0) return;
  sd_bus_reply_method_errorf(call, name, "%s", text.c_str());
}

void BusConnection::reply_hresult(sd_bus_message* call, HRESULT hr) {
  if (sd_bus_message_get_expect_reply(call) <= 0) return;
  sd_bus_reply_method_errorf(call, kErrorHResult, "0x%08X", static_cast<uint32_t>(hr));
}

HRESULT BusConnection::credentials_of(const std::string& sender, CallerCredentials* out) {
  const auto it = credentials_.find(sender);
  if (it != credentials_.end()) {
    *out = it->second;
    return S_OK;
  }
  sd_bus_creds* creds = nullptr;
  // The bus reports the user a peer connected as (its effective uid then).
  int r = sd_bus_get_name_creds(bus_, sender.c_str(), SD_BUS_CREDS_EUID | SD_BUS_CREDS_PID, &creds);
  uid_t uid = 0;
  if (r >= 0) r = sd_bus_creds_get_euid(creds, &uid);
  pid_t pid = 0;
  if (r >= 0 && sd_bus_creds_get_pid(creds, &pid) < 0) pid = 0;
  sd_bus_creds_unref(creds);
  after_blocking_call();
  if (r < 0) return E_ACCESSDENIED;
  CallerCredentials c;
  c.peer = PeerId{id_, sender};
  c.uid = uid;
  c.pid = static_cast<uint32_t>(pid);
  resolve_groups(&c);
  credentials_.emplace(sender, c);
  *out = std::move(c);
  return S_OK;
}

bool BusConnection::admit(sd_bus_message* m, const std::string& sender, const std::string& what,
                          CallerCredentials* caller) {
  const bool known = SUCCEEDED(credentials_of(sender, caller));
  // Another computer's user numbers mean nothing here: on its bus only the peers this connection
  // shares objects with (who may call back, as a server calls a client's sink) are let in.
  const bool remote = !computer_.empty();
  if (known && (remote ? shares_objects_with(sender) : is_allowed_caller(*caller))) {
    known_peers_.insert(sender);
    return true;
  }
  const std::string who =
      remote ? "on " + computer_
             : "uid " + (known ? std::to_string(caller->uid) : std::string("unknown"));
  report_access_denied("Access denied to " + sender + " (" + who + "): " + what);
  reply_error(m, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
  return false;
}

void BusConnection::run_object_operation(sd_bus_message* m, const std::string& sender,
                                         const std::string& member,
                                         std::unique_lock<std::recursive_mutex>& lock) {
  const std::string path = text_of(sd_bus_message_get_path(m));
  // Giving back only ever lowers the sender's own counts.
  if (member == "Release" || member == "ReleaseGrant") {
    const char* granter = nullptr;
    uint32_t count = 0;
    const int r = member == "Release" ? sd_bus_message_read(m, "u", &count)
                                      : sd_bus_message_read(m, "su", &granter, &count);
    if (r < 0) return;
    ExportList released;
    if (granter) {
      exports_.release_grant(path, sender, granter, count, &released);
    } else {
      exports_.release_refs(path, sender, count, &released);
    }
    release_outside_lock(released, lock);
    return;
  }
  CallerCredentials caller;
  if (!admit(m, sender, member + " of " + path, &caller)) return;
  const char* for_peer = nullptr;
  uint32_t count = 0;
  int r = 0;
  if (member == "AddRef") {
    r = sd_bus_message_read(m, "u", &count);
  } else if (member == "AddRefFor") {
    r = sd_bus_message_read(m, "su", &for_peer, &count);
  } else {
    reply_error(m, SD_BUS_ERROR_UNKNOWN_METHOD, "No such operation");
    return;
  }
  if (r < 0 || count == 0 || (for_peer && for_peer[0] != ':')) {
    reply_error(m, SD_BUS_ERROR_INVALID_ARGS, "Bad arguments");
    return;
  }
  const auto object = exports_.find(path);
  HRESULT hr = object ? S_OK : RPC_E_DISCONNECTED;
  if (object && for_peer) {
    hr = grant(*object, sender, for_peer, count);
  } else if (object && !exports_.add_refs(*object, sender, count)) {
    hr = E_INVALIDARG;
  }
  if (sd_bus_message_get_expect_reply(m) <= 0) return;
  if (for_peer) {
    if (FAILED(hr)) {
      reply_hresult(m, hr);
    } else {
      sd_bus_reply_method_return(m, "");
    }
    return;
  }
  sd_bus_message* reply = nullptr;
  if (sd_bus_message_new_method_return(m, &reply) < 0) return;
  const std::string none;
  const std::string& iids = SUCCEEDED(hr) ? object->iid_bytes : none;
  if (sd_bus_message_append(reply, "i", hr) >= 0 &&
      sd_bus_message_append_array(reply, 'y', iids.data(), iids.size()) >= 0) {
    sd_bus_send(bus_, reply, nullptr);
  }
  sd_bus_message_unref(reply);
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

void BusConnection::run_introspect(sd_bus_message* m, const std::string& path) {
  const auto object = exports_.find(path);
  const std::string xml = introspection_xml(object.get(), exports_.child_nodes(path));
  if (sd_bus_message_get_expect_reply(m) > 0) sd_bus_reply_method_return(m, "s", xml.c_str());
}

void BusConnection::execute(sd_bus_message* m) {
  std::unique_lock lock(mutex_);
  struct Unref {
    sd_bus_message* m;
    ~Unref() { sd_bus_message_unref(m); }
  } unref_request{m};
  if (closed_ || !bus_) return;
  const std::string sender = text_of(sd_bus_message_get_sender(m));
  const std::string path = text_of(sd_bus_message_get_path(m));
  const std::string iface = text_of(sd_bus_message_get_interface(m));
  const std::string member = text_of(sd_bus_message_get_member(m));
  if (iface == kObjectInterface) {
    run_object_operation(m, sender, member, lock);
    return;
  }
  CallerCredentials caller;
  if (!admit(m, sender, iface + "." + member + " of " + path, &caller)) return;
  if (iface == "org.freedesktop.DBus.Introspectable" && member == "Introspect") {
    run_introspect(m, path);
    return;
  }
  const auto object = exports_.find(path);
  if (!object) {
    reply_error(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "No object at " + path);
    return;
  }
  const InterfaceInfo* info = find_interface(iface);
  IUnknown* itf = info ? object->interface_pointer(info) : nullptr;
  if (!itf) {
    reply_error(m, SD_BUS_ERROR_UNKNOWN_INTERFACE, "No interface " + iface);
    return;
  }
  const MethodInfo* method = info->find_member(member);
  if (!method) {
    reply_error(m, SD_BUS_ERROR_UNKNOWN_METHOD, "No method " + member);
    return;
  }
  if (sd_bus_message_has_signature(m, method->in_signature.c_str()) <= 0) {
    reply_error(m, SD_BUS_ERROR_INVALID_ARGS, "Signature is not " + method->in_signature);
    return;
  }
  const bool class_object = is_class_object_path(path);
  if (class_object && class_object_refuses(path)) {
    reply_hresult(m, CO_E_SERVER_STOPPING);
    return;
  }
  // LockServer(FALSE) from a client that holds no lock is refused before it reaches the
  // factory: it would release a hold on the server process that belongs to someone else.
  bool lock_server = false;
  if (class_object && member == "LockServer") {
    uint32_t nulls = 0;
    int32_t lock_flag = 0;
    const bool read = sd_bus_message_read(m, "ui", &nulls, &lock_flag) >= 0;
    sd_bus_message_rewind(m, 1);
    lock_server = read && lock_flag != 0;
    if (read && !lock_server && !take_lock_server(id_, sender, path)) {
      reply_hresult(m, E_UNEXPECTED);
      return;
    }
  }
  sd_bus_message* reply = nullptr;
  if (sd_bus_message_new_method_return(m, &reply) < 0) return;
  struct UnrefReply {
    sd_bus_message*& m;
    ~UnrefReply() { sd_bus_message_unref(m); }
  } unref_reply{reply};
  ConnectionMarshal marshal(*this, sender);
  marshal.set_call_lock(&lock);
  marshal.set_reply(m, reply);
  wire::Reader in(m, &marshal);
  wire::Writer out(reply, &marshal);
  HRESULT hr = S_OK;
  {
    CallScope scope(caller);
    SetErrorInfo(0, nullptr);
    hr = method->stub(itf, in, out);
  }
  if (FAILED(hr) && !marshal.reply_sent()) {
    marshal.undo_written();
    if (hr == RPC_E_INVALID_DATAPACKET) {
      reply_error(m, SD_BUS_ERROR_INVALID_ARGS, "Malformed arguments");
    } else {
      reply_hresult(m, hr);
    }
    return;
  }
  if (lock_server && SUCCEEDED(marshal.method_result())) note_lock_server(id_, sender, path);
}

void BusConnection::peer_vanished(const std::string& name) {
  std::unique_lock lock(mutex_);
  bool involved = known_peers_.erase(name) > 0;
  credentials_.erase(name);
  ExportList released;
  involved = exports_.drop_peer(name, &released) || involved;
  lock.unlock();
  if (involved) notify_peer_vanished(PeerId{id_, name});
  undo_lock_server(id_, name);
  released.clear();
}

// --- imported objects ---

HRESULT BusConnection::import(const std::string& peer, const std::string& path,
                              std::string iid_bytes, bool counted, ProxyManager** out) {
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(peer, path);
  const auto it = imports_.find(key);
  if (it != imports_.end()) {
    it->second->add_ref_locked();
    // The manager holds its one reference already; give the new one back.
    if (counted) object_operation(peer, path, "Release", 1);
    *out = it->second;
    return S_OK;
  }
  if (closed_) return RPC_E_DISCONNECTED;
  auto* manager = new ProxyManager(shared_from_this(), peer, path, std::move(iid_bytes), counted);
  imports_.emplace(key, manager);
  *out = manager;
  return S_OK;
}

ProxyManager* BusConnection::find_import(const std::string& peer, const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = imports_.find(std::make_pair(peer, path));
  if (it == imports_.end()) return nullptr;
  it->second->add_ref_locked();
  return it->second;
}

bool BusConnection::shares_objects_with(const std::string& peer) {
  const auto it = imports_.lower_bound(std::make_pair(peer, std::string()));
  return (it != imports_.end() && it->first.first == peer) || exports_.involves(peer);
}

void BusConnection::forget_import(ProxyManager* manager) {
  std::lock_guard lock(mutex_);
  const auto it = imports_.find(std::make_pair(manager->peer(), manager->path()));
  if (it != imports_.end() && it->second == manager) imports_.erase(it);
}

// --- references ---

namespace {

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
    hr = take_passed_on(name, path, sender, &manager);
  }
  if (FAILED(hr)) return hr;
  *object = manager;
  return S_OK;
}

// A reference that a peer other than its owner passed on counts nothing for the receiver (the
// sender may only have asked the owner to keep the object meanwhile, which is given back): a
// proxy manager that exists holds its reference already, else one is taken and awaited, which
// also proves that the owner has such an object.
HRESULT ConnectionMarshal::take_passed_on(const std::string& owner, const std::string& path,
                                          const std::string& sender, ProxyManager** out) {
  *out = connection_.find_import(owner, path);
  HRESULT hr = S_OK;
  if (!*out) {
    std::string iids;
    const bool held = call_lock_ && call_lock_->owns_lock();
    if (held) call_lock_->unlock();
    hr = connection_.object_operation(owner, path, "AddRef", 1, std::string(), &iids);
    if (held) call_lock_->lock();
    if (SUCCEEDED(hr)) hr = connection_.import(owner, path, std::move(iids), true, out);
  }
  connection_.object_operation(owner, path, "ReleaseGrant", 1, sender);
  return hr;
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
