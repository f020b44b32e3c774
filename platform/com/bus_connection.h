#pragma once
// One apartment's connection to a bus (internal to the runtime). Every use of the sd-bus
// objects happens while the connection's mutex is held. Incoming method calls are not run by
// the bus callbacks: the callback queues the message to the apartment, which runs it later
// (execute) on the apartment's thread or a worker. Outgoing calls are sent asynchronously and
// their replies awaited by the apartment (call), which keeps serving its queue meanwhile.
// Defined a file per job: bus_connection.cpp (transport), bus_driver.cpp, bus_access.cpp,
// bus_references.cpp, bus_dispatch.cpp; ConnectionMarshal in connection_marshal.cpp.
#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/bus_handles.h"
#include "platform/com/call_context.h"
#include "platform/com/export_table.h"
#include "platform/com/object_operations.h"
#include "platform/com/wire.h"

namespace qlx::com {

class Apartment;
class ProxyManager;

// The reply of an outgoing call, filled by the bus callback.
struct PendingCall {
  Apartment* apartment = nullptr;
  // Dropped under the connection's mutex.
  BusSlot slot;
  BusMessage reply;
  std::atomic<bool> done{false};
  HRESULT failure = RPC_E_DISCONNECTED;
};

// The error name of a reply that carries an HRESULT.
inline constexpr const char* kErrorHResult = "Kelvrad.Com.Error.HResult";

class BusConnection : public std::enable_shared_from_this<BusConnection> {
 public:
  // Opens a connection for `apartment`: to the local bus (QLX_BUS) when `computer` is empty,
  // else to that computer's system bus.
  static HRESULT open(Apartment& apartment, const std::string& computer,
                      std::shared_ptr<BusConnection>* out);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  std::recursive_mutex& mutex() { return mutex_; }
  // Under mutex(): the bus, null once closed.
  sd_bus* bus() { return bus_.get(); }
  bool closed() const { return closed_.load(); }
  uint64_t id() const { return id_; }
  const std::string& unique_name() const { return unique_name_; }
  const std::string& computer() const { return computer_; }
  Apartment* apartment() { return apartment_.load(); }
  ExportTable& exports() { return exports_; }

  // --- serving (the apartment's loop) ---
  int fd() const { return fd_; }
  // Processes one piece of bus traffic; answers >0 when something was done, 0 when nothing
  // was pending, <0 when the connection failed (it is closed then).
  int process();
  // The poll events and the absolute CLOCK_MONOTONIC timeout (µs, UINT64_MAX: none) the
  // connection waits for.
  void wait_needs(uint32_t* events, uint64_t* timeout_usec);
  // The epoll events the serving thread registered for fd() (serving thread only).
  uint32_t armed_events = 0;
  // Closes the connection: pending calls fail, exported objects are released.
  void close();
  // Fails the calls in progress with RPC_E_DISCONNECTED (from any thread); the apartment's
  // cancel_calls refuses the later ones.
  void cancel_calls();

  // --- outgoing ---
  // Sends `request` and waits for its reply, serving the apartment meanwhile, at most the call
  // time-out (then RPC_E_TIMEOUT). An error reply becomes its HRESULT. *sent tells whether the
  // request left. Called without mutex() held; *reply (empty when called) is to be dropped under
  // it.
  HRESULT call(sd_bus_message* request, BusMessage* reply, bool* sent = nullptr);
  // Sends a message that expects no reply (from any thread).
  void send_no_reply(sd_bus_message* message);
  // Runs the runtime's object operation `member` (object_operations.h; E_INVALIDARG for another
  // name) on the object at `path` of `peer`: "AddRef" and "Release" count this connection's own
  // references, "AddRefFor" grants `other` (the receiver of a reference this connection passes
  // on) references until it gives them back, "ReleaseGrant" gives back what `other` granted this
  // connection. AddRef waits for the answer (and gives the object's interface identifiers in
  // *iid_bytes when asked), the others do not.
  HRESULT object_operation(const std::string& peer, const std::string& path, const char* member,
                           uint32_t count, const std::string& other = std::string(),
                           std::string* iid_bytes = nullptr);

  // --- the bus driver ---
  // Takes or gives up a well-known name (this connection is the only one that may own it).
  HRESULT request_name(const std::string& name);
  void release_name(const std::string& name);
  // Asks the bus to start the owner of `name` when it has none and waits (serving the
  // apartment) until it runs; *owner gets its unique name.
  HRESULT start_service(const std::string& name, std::string* owner);
  // Whether `name` has an owner (waiting for the answer, serving the apartment); false when the
  // bus cannot be asked.
  bool name_owned(const std::string& name);

  // --- incoming ---
  // Runs one queued incoming call (takes over `message`).
  void execute(BusMessage&& message);
  // A peer's unique name has disappeared from the bus.
  void peer_vanished(const std::string& name);
  // The peer is taken as gone while still on the bus: its references and grants are dropped.
  void release_peer(const std::string& name);

  // --- imported objects ---
  // The proxy manager for (peer, path), made when missing, with one reference for the caller.
  // A `counted` reference was counted for this connection by the object's process; when a
  // manager already holds one, the extra is given back.
  HRESULT import(const std::string& peer, const std::string& path, std::string iid_bytes,
                 bool counted, ProxyManager** out);
  // The proxy manager, with one reference for the caller, for a reference to (owner, path) that
  // `granter` passed on (the owner keeps the object for this connection until the grant is given
  // back). A manager that exists holds its reference already: the grant is given back at once.
  // A new one takes a reference of its own without waiting: AddRef is sent and the manager kept
  // until its answer, which gives the grant back and tells whether the reference was counted, so
  // the object is kept throughout and the manager's Release always follows its AddRef.
  HRESULT import_passed_on(const std::string& owner, const std::string& path, std::string iid_bytes,
                           const std::string& granter, ProxyManager** out);
  // The proxy manager for (peer, path) with one reference for the caller; null when none.
  ProxyManager* find_import(const std::string& peer, const std::string& path);
  void forget_import(ProxyManager* manager);

  // The HRESULT an error reply stands for.
  static HRESULT error_to_hresult(const sd_bus_error* error);

 private:
  BusConnection(Apartment& apartment, sd_bus* bus, std::string computer);
  static int on_message(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_reply(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_reference_taken(sd_bus_message* m, void* userdata, sd_bus_error* error);
  // Under mutex(): the answer to a manager's AddRef (or the connection's end) has come.
  void reference_taken(ProxyManager* manager, bool counted);

  HRESULT credentials_of(const std::string& sender, CallerCredentials* out);
  // A call to the bus driver that waits for its answer (serving the apartment meanwhile);
  // `name` is its first argument, followed by a 0 flags word when `with_flags`; `read_answer`
  // (when given) reads a successful answer, under mutex().
  HRESULT call_driver(const char* member, const std::string& name, bool with_flags,
                      const std::function<void(sd_bus_message*)>& read_answer = nullptr);
  // call() from a thread that holds `lock` (on mutex()): let go meanwhile, held again after.
  HRESULT call_unlocked(std::unique_lock<std::recursive_mutex>& lock, sd_bus_message* request,
                        BusMessage* reply);
  // Wakes the apartment after a blocking call that may have read messages ahead.
  void after_blocking_call();
  // What a call asks, for the report of a refused one: "<interface>.<member> of <path>" (without
  // an interface "<member> of <path>"); the text is made only when a call is refused.
  struct CallTarget {
    std::string_view interface;
    std::string_view member;
    std::string_view path;
    std::string text() const;
  };
  // Whether the sender may make the call `what`; a refused call is answered and reported.
  bool admit(sd_bus_message* m, const std::string& sender, const CallTarget& what,
             CallerCredentials* caller);
  // Whether this connection holds a proxy of the peer's or the peer a reference (or a grant)
  // of this connection's.
  bool shares_objects_with(const std::string& peer);
  void reply_error(sd_bus_message* call, const char* name, const std::string& text);
  void reply_hresult(sd_bus_message* call, HRESULT hr);
  void run_object_operation(sd_bus_message* m, const std::string& sender, const std::string& member,
                            std::unique_lock<std::recursive_mutex>& lock);
  HRESULT grant(ExportedObject& object, const std::string& granter, const std::string& beneficiary,
                uint32_t count);
  // Asks the bus driver (blocking, under mutex()).
  bool name_has_owner(const std::string& name);
  void run_introspect(sd_bus_message* m, std::string_view path);
  void fail_pending();
  void release_outside_lock(ExportList& released, std::unique_lock<std::recursive_mutex>& lock);

  std::recursive_mutex mutex_;
  BusRef bus_;
  int fd_ = -1;
  std::atomic<bool> closed_{false};
  std::atomic<Apartment*> apartment_;
  const uint64_t id_;
  std::string unique_name_;
  std::string computer_;
  BusSlot filter_slot_;
  BusSlot match_slot_;

  ExportTable exports_;
  std::map<std::pair<std::string, std::string>, ProxyManager*> imports_;
  std::map<std::string, CallerCredentials> credentials_;
  std::set<std::string> known_peers_;
  // The calls waiting for their answers (a few at most: nested calls); a vector, so that a call
  // allocates nothing here once the connection has made one.
  std::vector<PendingCall*> pending_;
  // The proxy managers whose AddRef awaits its answer: the call's slot and the peer whose grant
  // the answer gives back.
  std::map<ProxyManager*, std::pair<BusSlot, std::string>> taking_;
};

// Turns interface pointers into references for one peer of a connection and back.
class ConnectionMarshal final : public wire::MarshalContext {
 public:
  ConnectionMarshal(BusConnection& connection, std::string peer)
      : connection_(connection), peer_(std::move(peer)) {}
  HRESULT write_interface(wire::Writer& writer, IUnknown* object) override;
  HRESULT read_interface(wire::Reader& reader, IUnknown** object) override;
  // Gives back the references counted for the peer by write_interface (the message carrying
  // them was not sent).
  void undo_written();
  // The lock held while a message is read or written, let go while the object's method runs.
  void set_call_lock(std::unique_lock<std::recursive_mutex>* lock) { call_lock_ = lock; }
  void method_starts() override;
  void method_ended(HRESULT result) override;
  HRESULT method_result() const { return method_result_; }
  // The incoming call whose reply this marshals; reply_written sends it.
  void set_reply(sd_bus_message* call, sd_bus_message* reply) {
    call_ = call;
    reply_ = reply;
  }
  HRESULT reply_written(HRESULT written) override;
  bool reply_sent() const { return reply_sent_; }

 private:
  BusConnection& connection_;
  std::string peer_;
  std::vector<std::string> written_paths_;
  std::unique_lock<std::recursive_mutex>* call_lock_ = nullptr;
  HRESULT method_result_ = E_UNEXPECTED;
  sd_bus_message* call_ = nullptr;
  sd_bus_message* reply_ = nullptr;
  bool reply_sent_ = false;
};

}  // namespace qlx::com
