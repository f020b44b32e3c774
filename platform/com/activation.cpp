/*
 * Finds and creates COM objects, looking in this process first, then in an in-process library,
 * then on the message bus of this or another computer. CoCreateInstance and CoCreateInstanceEx
 * share create_instance, which gets a class factory from CoGetClassObject and tries again while
 * the server answers that it is stopping. The class registry supplies library paths, server
 * registrations and ProgIDs, and a process-wide list of known classes fills in ProgIDs it lacks.
 * One mutex guards that list and the loaded libraries.
 */
#include "platform/com/activation.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/apartment_impl.h"
#include "platform/com/bus_open.h"
#include "platform/com/class_table.h"
#include "platform/com/interface_info.h"
#include "platform/com/proxy_manager.h"
#include "platform/os/ascii_case.h"
#include "platform/os/library.h"
#include "platform/os/registry_store.h"

namespace qlx::com {
namespace {

// Attempts at activating anew when the server met is stopping.
constexpr int kActivationAttempts = 5;

struct KnownClass {
  CLSID clsid;
  std::string progid;
};

struct Known {
  std::mutex mutex;
  std::vector<KnownClass> classes;
  std::vector<std::unique_ptr<qlx::os::Library>> libraries;  // loaded in-process servers
};

// The object is created on first use and never destroyed, so classes can be registered from static
// initialisers of other units and looked up while the process shuts down.
Known& known() {
  static Known* k = new Known;
  return *k;
}

std::string clsid_key(REFCLSID clsid) {
  return "CLSID\\" + guid_to_string(clsid);
}

// A REG_SZ (or REG_EXPAND_SZ) value of HKCR, without trailing zeros; empty when missing.
std::string class_text(const std::string& key, const std::string& name = std::string()) {
  qlx::os::RegistryValue value;
  if (qlx::os::local_registry().query_value(qlx::os::Hive::ClassesRoot, key, name, &value) != 0) {
    return {};
  }
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return {};
  std::string text(value.data.begin(), value.data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool class_key_exists(const std::string& key) {
  // key_exists answers an error code, so 0 means the key is there.
  return qlx::os::local_registry().key_exists(qlx::os::Hive::ClassesRoot, key) == 0;
}

// Registered as a local server: LocalServer32, or an AppID naming a service.
bool local_server_registered(REFCLSID clsid) {
  const std::string key = clsid_key(clsid);
  if (class_key_exists(key + "\\LocalServer32")) return true;
  // Two steps: the class's AppID value names a key below AppID, and that key must have a non-empty
  // LocalService value.
  const std::string app_id = class_text(key, "AppID");
  return !app_id.empty() && !class_text("AppID\\" + app_id, "LocalService").empty();
}

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);

HRESULT inproc_class_object(REFCLSID clsid, REFIID iid, void** object) {
  const std::string setting = class_text(clsid_key(clsid) + "\\InprocServer32");
  // CoGetClassObject goes on to the bus only on this result, so a missing library setting must
  // stay distinct from a library that fails to load.
  if (setting.empty()) return REGDB_E_CLASSNOTREG;
  DllGetClassObjectFunction get = nullptr;
  {
    auto& k = known();
    std::lock_guard lock(k.mutex);
    auto library = qlx::os::Library::open(setting);
    if (!library) return CO_E_DLLNOTFOUND;
    get = reinterpret_cast<DllGetClassObjectFunction>(library->symbol("DllGetClassObject"));
    if (!get) return CO_E_ERRORINDLL;
    // Loaded libraries stay: their objects may live as long as the process.
    k.libraries.push_back(std::move(library));
  }
  // Called after the lock is released: the library's code may come back into functions that take
  // the same non-recursive mutex.
  return get(clsid, iid, object);
}

HRESULT bus_class_object(const std::string& computer, REFCLSID clsid, REFIID iid, void** object) {
  const bool local = computer.empty() || qlx::os::is_local_computer_name(computer);
  // This registry says nothing about another computer's classes, so the check applies to local
  // activation only. A remote class still needs a bus name, which the known classes can supply.
  if (local && !local_server_registered(clsid)) return REGDB_E_CLASSNOTREG;
  const std::string name = class_bus_name(clsid);
  if (name.empty()) return REGDB_E_CLASSNOTREG;
  const auto apartment = current_apartment();
  if (!apartment) return CO_E_NOTINITIALIZED;
  std::shared_ptr<BusConnection> connection;
  HRESULT hr = apartment->connection(local ? std::string() : computer, &connection);
  if (FAILED(hr)) return hr;
  std::string owner;
  hr = connection->start_service(name, &owner);
  if (FAILED(hr)) return hr;
  // Two GUIDs of 16 bytes each, sent as one 32-byte string: the interfaces the imported object is
  // taken to have, IUnknown and IClassFactory.
  uint8_t iids[32];
  wire::guid_to_wire(IID_IUnknown, iids);
  wire::guid_to_wire(IID_IClassFactory, iids + 16);
  ProxyManager* manager = nullptr;
  hr = connection->import(owner, class_object_path(clsid),
                          std::string(reinterpret_cast<const char*>(iids), sizeof iids), false,
                          &manager);
  if (FAILED(hr)) return hr;
  // On success the caller holds its own reference from QueryInterface, so the one received from
  // import is dropped whatever the result.
  hr = manager->QueryInterface(iid, object);
  manager->Release();
  return hr;
}

std::string computer_of(const COSERVERINFO* server) {
  return server && server->pwszName ? utf16_to_utf8(server->pwszName) : std::string();
}

// The object of a new instance, asking for `iid`; activates anew while the server met stops.
HRESULT create_instance(REFCLSID clsid, IUnknown* outer, uint32_t context, COSERVERINFO* server,
                        REFIID iid, void** object) {
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < kActivationAttempts; ++attempt) {
    // Declared inside the loop so that each attempt drops the stopping server's factory and asks
    // for a new one.
    ComPtr<IClassFactory> factory;
    hr = CoGetClassObject(clsid, context, server, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, iid, object);
    if (hr != CO_E_SERVER_STOPPING) return hr;
  }
  // Reached only when all five attempts met a stopping server, so the result is
  // CO_E_SERVER_STOPPING.
  return hr;
}

}  // namespace

bool register_known_class(REFCLSID clsid, const std::string& progid) {
  auto& k = known();
  std::lock_guard lock(k.mutex);
  for (const auto& c : k.classes) {
    // The first registration of a class stays: a second one with another ProgID changes nothing
    // and still answers true.
    if (IsEqualCLSID(c.clsid, clsid)) return true;
  }
  k.classes.push_back({clsid, progid});
  return true;
}

std::string class_bus_name(REFCLSID clsid) {
  const std::string key = clsid_key(clsid);
  // The version-independent ProgID comes first so that client and server derive the same bus name;
  // the versioned one and then the known classes are fallbacks.
  std::string progid = class_text(key + "\\VersionIndependentProgID");
  if (progid.empty()) progid = class_text(key + "\\ProgID");
  if (progid.empty()) {
    auto& k = known();
    std::lock_guard lock(k.mutex);
    for (const auto& c : k.classes) {
      if (IsEqualCLSID(c.clsid, clsid)) progid = c.progid;
    }
  }
  return progid.empty() ? std::string() : bus_name_for(progid);
}

bool class_name_owned(REFCLSID clsid) {
  const std::string name = class_bus_name(clsid);
  const auto apartment = current_apartment();
  if (name.empty() || !apartment) return false;
  std::shared_ptr<BusConnection> connection;
  if (FAILED(apartment->connection(std::string(), &connection))) return false;
  return connection->name_owned(name);
}

}  // namespace qlx::com

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, COSERVERINFO* server, REFIID iid,
                         void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // The out pointer is already null here, so every later failure leaves the caller with null
  // instead of an old value.
  if (!qlx::com::thread_initialized()) return CO_E_NOTINITIALIZED;
  const std::string computer = qlx::com::computer_of(server);
  const bool remote = !computer.empty() && !qlx::os::is_local_computer_name(computer);
  if (remote) {
    // For another computer the local-server flag is enough too; a context of CLSCTX_INPROC_SERVER
    // alone finds nothing there.
    if (!(context & (CLSCTX_REMOTE_SERVER | CLSCTX_LOCAL_SERVER))) return REGDB_E_CLASSNOTREG;
    return qlx::com::bus_class_object(computer, clsid, iid, object);
  }
  qlx::com::ComPtr<IUnknown> local;
  HRESULT hr = qlx::com::local_class_object(clsid, context, local.put());
  if (SUCCEEDED(hr)) return local->QueryInterface(iid, object);
  // With the local-server flag, a class object of this process that is stopping does not end the
  // search: the bus may start a new server.
  if (hr == CO_E_SERVER_STOPPING && !(context & CLSCTX_LOCAL_SERVER)) return hr;
  hr = REGDB_E_CLASSNOTREG;
  if (context & CLSCTX_INPROC_SERVER) {
    hr = qlx::com::inproc_class_object(clsid, iid, object);
    // Any other result is final: a registered library that cannot be loaded gives its error and
    // the bus is not tried.
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (context & CLSCTX_LOCAL_SERVER)
    hr = qlx::com::bus_class_object(std::string(), clsid, iid, object);
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid,
                         void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  return qlx::com::create_instance(clsid, outer, context, nullptr, iid, object);
}

HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, uint32_t context, COSERVERINFO* server,
                           uint32_t count, MULTI_QI* results) {
  if (count == 0 || !results) return E_INVALIDARG;
  // Every entry is filled before activation, so no pItf or hr is left undefined on any later
  // return.
  for (uint32_t i = 0; i < count; ++i) {
    results[i].pItf = nullptr;
    results[i].hr = E_NOINTERFACE;
  }
  // One object is created and each interface is queried from it. Its own reference ends with this
  // function, leaving those held by the entries.
  qlx::com::ComPtr<IUnknown> instance;
  const HRESULT hr =
      qlx::com::create_instance(clsid, outer, context, server, IID_IUnknown, instance.put_void());
  if (FAILED(hr)) {
    for (uint32_t i = 0; i < count; ++i) results[i].hr = hr;
    return hr;
  }
  uint32_t found = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // An entry without an IID keeps E_NOINTERFACE and is not counted, so the call cannot answer
    // S_OK.
    if (!results[i].pIID) continue;
    results[i].hr =
        instance->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
    if (SUCCEEDED(results[i].hr)) ++found;
  }
  if (found == count) return S_OK;
  // With 2 of 3 interfaces found the answer is CO_S_NOTALLINTERFACES. That is a success code, so a
  // caller must check each entry's hr before using its pointer.
  return found ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
  if (!progid || !clsid) return E_INVALIDARG;
  const std::string name = qlx::com::utf16_to_utf8(progid);
  const std::string text = qlx::com::class_text(name + "\\CLSID");
  if (!text.empty()) {
    const auto parsed = qlx::com::parse_guid(text);
    // A registered but malformed CLSID ends the search; the known classes are consulted only when
    // the registry has no text.
    if (!parsed) return CO_E_CLASSSTRING;
    *clsid = *parsed;
    return S_OK;
  }
  auto& k = qlx::com::known();
  std::lock_guard lock(k.mutex);
  for (const auto& c : k.classes) {
    if (qlx::os::ascii_equal_no_case(c.progid, name)) {
      *clsid = c.clsid;
      return S_OK;
    }
  }
  return CO_E_CLASSSTRING;
}
