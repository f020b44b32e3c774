// Class-object registrations of this process, their presence on the bus, and the server
// process's count of outstanding work.
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/apartment_impl.h"
#include "platform/com/class_table.h"
#include "platform/com/object_paths.h"

namespace qlx::com {
namespace {

// One class object registered by CoRegisterClassObject. The reference in `object` keeps it alive
// until the entry is revoked and the last copy of the entry goes.
struct Registration {
  uint32_t cookie = 0;
  CLSID clsid{};
  ComPtr<IUnknown> object;
  uint32_t context = 0;
  std::weak_ptr<Apartment> apartment;
  // Compared with the closing apartment's address in revoke_class_objects_of, and never
  // dereferenced here; expose() reaches the apartment through the weak pointer.
  Apartment* apartment_key = nullptr;
  bool suspended = false;
  // On the bus, while exposed.
  std::shared_ptr<BusConnection> connection;
  std::string bus_name;
  std::string path;
  bool name_owned = false;
};

// The mutex guards every field. Bus calls and revocation happen after it is dropped, on copies or
// on entries moved out of the vector.
struct ClassTable {
  std::mutex mutex;
  std::vector<Registration> entries;
  uint32_t next_cookie = 1;
  // CoReleaseServerProcess sets `stopping` when this count is zero after its call. Adding a
  // reference later does not clear it; CoResumeClassObjects does.
  uint32_t server_refs = 0;
  bool stopping = false;
};

ClassTable& table() {
  // Allocated once and never deleted, so the table is still usable by code that runs during static
  // destruction.
  static ClassTable* t = new ClassTable;
  return *t;
}

// Makes the class object reachable: exported at its path on the apartment's local connection
// and the class's bus name owned. Called without the table lock; fills the bus fields.
HRESULT expose(Registration& r) {
  const auto apartment = r.apartment.lock();
  if (!apartment) return CO_E_NOTINITIALIZED;
  std::shared_ptr<BusConnection> c;
  HRESULT hr = apartment->connection(std::string(), &c);
  if (FAILED(hr)) return hr;
  const std::string name = class_bus_name(r.clsid);
  if (name.empty()) return REGDB_E_CLASSNOTREG;
  const std::string path = class_object_path(r.clsid);
  hr = set_object_path(r.object.get(), path);
  if (FAILED(hr)) return hr;
  std::shared_ptr<ExportedObject> exported;
  hr = c->exports().export_object(r.object.get(), &exported);
  if (FAILED(hr)) return hr;
  c->exports().pin(*exported);
  // Recorded before the name is requested: if that request fails, withdraw() needs the connection
  // and path to unpin the export.
  r.connection = c;
  r.path = path;
  hr = c->request_name(name);
  if (FAILED(hr)) return hr;
  r.bus_name = name;
  r.name_owned = true;
  return S_OK;
}

// Gives up the bus name (activations go elsewhere from now on).
void release_name(Registration& r) {
  if (r.connection && r.name_owned) r.connection->release_name(r.bus_name);
  r.name_owned = false;
}

// Takes the class object off the bus entirely.
void withdraw(Registration& r) {
  // The name goes first, so that new activations stop being routed here before the object leaves
  // its path.
  release_name(r);
  if (r.connection) {
    // Receives what unpin() lets go of. It is cleared here, where the caller holds no table lock.
    ExportList released;
    r.connection->exports().unpin(r.path, &released);
    released.clear();
  }
  if (r.object) clear_object_path(r.object.get());
  r.connection.reset();
}

// The registrations that match `keep` are taken out of the table and withdrawn.
template <class Pred>
void revoke_where(Pred match) {
  // Matching entries are moved out under the lock and withdrawn after it. Withdrawing can drop the
  // last reference to an object, and a destructor that called back into this table would deadlock
  // on the non-recursive mutex.
  std::vector<Registration> revoked;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (auto it = t.entries.begin(); it != t.entries.end();) {
      if (match(*it)) {
        revoked.push_back(std::move(*it));
        it = t.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : revoked) withdraw(r);
}

// Runs `action` on copies of the matching registrations outside the lock and stores the bus
// fields back.
template <class Pred, class Action>
HRESULT for_each_registration(Pred match, Action action) {
  // The copies hold their own references, so an object survives a concurrent revoke while `action`
  // works on it.
  std::vector<Registration> work;
  auto& t = table();
  {
    std::lock_guard lock(t.mutex);
    for (const auto& r : t.entries) {
      if (match(r)) work.push_back(r);
    }
  }
  HRESULT result = S_OK;
  for (auto& r : work) {
    const HRESULT hr = action(r);
    // The first failure is the one returned, but the remaining registrations are still processed.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  std::lock_guard lock(t.mutex);
  for (const auto& r : work) {
    for (auto& entry : t.entries) {
      // The vector may have changed while the lock was off, so entries are found again by cookie,
      // not by position. `suspended` is not copied back, which keeps a suspend or resume made
      // meanwhile.
      if (entry.cookie != r.cookie) continue;
      entry.connection = r.connection;
      entry.bus_name = r.bus_name;
      entry.path = r.path;
      entry.name_owned = r.name_owned;
    }
  }
  return result;
}

// Gives up the bus names but leaves the objects exported, so peers that already know a path still
// reach it and get their answer from class_object_refuses.
HRESULT release_all_names() {
  return for_each_registration([](const Registration& r) { return r.name_owned; },
                               [](Registration& r) {
                                 release_name(r);
                                 return S_OK;
                               });
}

}  // namespace

// Yields 32 upper-case hex digits without braces or dashes, which D-Bus does not allow in an
// object path. A Data1 of 0x1A becomes "0000001A".
std::string class_object_path(REFCLSID clsid) {
  char hex[40];
  std::snprintf(hex, sizeof hex, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", clsid.Data1,
                clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2],
                clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  return std::string("/qlx/class/") + hex;
}

bool is_class_object_path(std::string_view path) {
  return path.starts_with("/qlx/class/");
}

bool class_object_refuses(std::string_view path) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& r : t.entries) {
    if (r.connection && r.path == path) return t.stopping || r.suspended;
  }
  // A path with no exposed registration, such as one just revoked, is refused as well.
  return true;
}

ComPtr<IUnknown> registered_class_object(std::string_view path) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& r : t.entries) {
    // The reference is taken under the lock, so a concurrent revoke cannot free the object.
    // Suspended and stopping registrations are returned too, which lets undo_lock_server release
    // locks during shutdown.
    if (r.path == path) return r.object;
  }
  return {};
}

void revoke_class_objects_of(Apartment* apartment) {
  revoke_where([&](const Registration& r) { return r.apartment_key == apartment; });
}

HRESULT local_class_object(REFCLSID clsid, uint32_t context, IUnknown** object) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& r : t.entries) {
    // One shared context bit is enough. The first match decides, even when it answers
    // CO_E_SERVER_STOPPING.
    if (!IsEqualCLSID(r.clsid, clsid) || !(r.context & context)) continue;
    if (t.stopping || r.suspended) return CO_E_SERVER_STOPPING;
    *object = r.object.get();
    (*object)->AddRef();
    return S_OK;
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace qlx::com

using qlx::com::Registration;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, uint32_t context, uint32_t flags,
                              uint32_t* cookie) {
  if (!object || !cookie) return E_INVALIDARG;
  const auto apartment = qlx::com::current_apartment();
  if (!apartment || !qlx::com::thread_initialized()) return CO_E_NOTINITIALIZED;
  Registration r;
  // Stores the object's IUnknown identity, whichever interface pointer the caller passed, and
  // takes the table's reference.
  if (FAILED(object->QueryInterface(IID_IUnknown, r.object.put_void()))) return E_INVALIDARG;
  r.clsid = clsid;
  r.context = context;
  r.apartment = apartment;
  r.apartment_key = apartment.get();
  r.suspended = (flags & REGCLS_SUSPENDED) != 0;
  auto& t = qlx::com::table();
  {
    std::lock_guard lock(t.mutex);
    for (const auto& other : t.entries) {
      // The same class may be registered twice if the contexts share no bit: after 0x5, a second
      // registration with 0x4 is refused and one with 0x2 is accepted.
      if (IsEqualCLSID(other.clsid, clsid) && (other.context & context)) return CO_E_OBJISREG;
    }
    r.cookie = t.next_cookie++;
    t.entries.push_back(r);
  }
  *cookie = r.cookie;
  // A suspended registration waits for CoResumeClassObjects; one without CLSCTX_LOCAL_SERVER is
  // not put on the bus.
  if (r.suspended || !(context & CLSCTX_LOCAL_SERVER)) return S_OK;
  const uint32_t registered = r.cookie;
  const HRESULT hr =
      qlx::com::for_each_registration([&](const Registration& e) { return e.cookie == registered; },
                                      [](Registration& e) { return qlx::com::expose(e); });
  // Undoes a partly finished exposure along with the table entry, so a failed call leaves no
  // registration behind.
  if (FAILED(hr)) CoRevokeClassObject(registered);
  return hr;
}

HRESULT CoRevokeClassObject(uint32_t cookie) {
  bool found = false;
  qlx::com::revoke_where([&](const Registration& r) {
    if (r.cookie != cookie) return false;
    found = true;
    return true;
  });
  return found ? S_OK : CO_E_OBJNOTREG;
}

HRESULT CoResumeClassObjects() {
  auto& t = qlx::com::table();
  {
    std::lock_guard lock(t.mutex);
    // Both flags are cleared before any name is requested, because an activation can arrive as
    // soon as the name is owned.
    t.stopping = false;
    for (auto& r : t.entries) r.suspended = false;
  }
  return qlx::com::for_each_registration(
      [](const Registration& r) { return (r.context & CLSCTX_LOCAL_SERVER) && !r.name_owned; },
      [](Registration& r) {
        // No connection means the object was never exported, typically because it was registered
        // suspended. After CoSuspendClassObjects the export is still there and just the name is
        // missing.
        if (!r.connection) return qlx::com::expose(r);
        // Worked out again because an exposure that failed at the name request leaves bus_name
        // empty.
        r.bus_name = qlx::com::class_bus_name(r.clsid);
        const HRESULT hr = r.connection->request_name(r.bus_name);
        if (SUCCEEDED(hr)) r.name_owned = true;
        return hr;
      });
}

HRESULT CoSuspendClassObjects() {
  auto& t = qlx::com::table();
  {
    std::lock_guard lock(t.mutex);
    // Marked before the names are released, so a call arriving in between is already refused.
    for (auto& r : t.entries) r.suspended = true;
  }
  return qlx::com::release_all_names();
}

uint32_t CoAddRefServerProcess() {
  auto& t = qlx::com::table();
  std::lock_guard lock(t.mutex);
  return ++t.server_refs;
}

uint32_t CoReleaseServerProcess() {
  auto& t = qlx::com::table();
  uint32_t left = 0;
  {
    std::lock_guard lock(t.mutex);
    // The count stops at zero instead of wrapping; a surplus call returns 0 and marks the process
    // as stopping again.
    if (t.server_refs > 0) --t.server_refs;
    left = t.server_refs;
    // Nothing left to do: refuse activations from now on, before the server closes.
    if (left == 0) t.stopping = true;
  }
  // Done after the lock is dropped, since release_all_names takes the same mutex.
  if (left == 0) qlx::com::release_all_names();
  return left;
}
