/*
 * Lets one computer read and change the product's part of another computer's registry through COM.
 * On the serving side, CRemoteRegistry's registry methods go through within_product_key, which
 * checks caller, hive and path before the local store runs. On the calling side, the connector
 * activates a server object on the named computer and wraps it in a RemoteRegistryStore, which is
 * used like any other RegistryStore. Two results travel with a call: the HRESULT tells how the
 * call itself went, the error parameter carries the store's Win32 code, and answer() folds both
 * into one code.
 */
#include "server/automation/remote_registry.h"

#include <string>
#include <vector>

#include "common/interfaces/qlx_drv.h"
#include "common/registry_keys.h"
#include "platform/com/activation.h"
#include "platform/com/bstr_holder.h"
#include "platform/com/call_context.h"
#include "platform/os/ascii_case.h"
#include "platform/os/win_error.h"

namespace qlx::server {
namespace {

using qlx::com::Bstr;
using qlx::os::Hive;
using qlx::os::RegistryStore;
using qlx::os::RegistryValue;

constexpr uint32_t kRefused = 5;        // ERROR_ACCESS_DENIED
constexpr uint32_t kNotReachable = 53;  // ERROR_BAD_NETPATH

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('\\', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The BSTR carries raw bytes, not text: its length prefix counts bytes, so odd lengths and
// embedded zeros survive.
Bstr bytes_bstr(const std::vector<uint8_t>& data) {
  return Bstr::attach(SysAllocStringByteLen(reinterpret_cast<const char*>(data.data()),
                                            static_cast<uint32_t>(data.size())));
}

std::vector<uint8_t> bstr_bytes(BSTR data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  // A null BSTR gives an empty vector.
  return std::vector<uint8_t>(p, p + (data ? SysStringByteLen(data) : 0));
}

// A call of the server's side: the caller may call, the hive is HKLM and the path lies in the
// product key; `error` receives the store's answer.
template <class F>
HRESULT within_product_key(int32_t hive, BSTR path, int32_t* error, F&& body) {
  // Once error is known to be non-null it starts as kRefused, so an exit before body runs leaves 5
  // there.
  if (!error) return E_POINTER;
  *error = static_cast<int32_t>(kRefused);
  if (const auto caller = qlx::com::current_caller();
      caller && !qlx::com::is_allowed_caller(*caller)) {
    return E_ACCESSDENIED;
  }
  // A wrong hive or path is not a failed call: the HRESULT is S_OK and the refusal travels as 5 in
  // *error, whereas a caller that is not allowed gets E_ACCESSDENIED above.
  if (hive != static_cast<int32_t>(Hive::LocalMachine)) return S_OK;
  const std::string key = qlx::com::to_utf8(path);
  if (!IsProductKeyPath(Hive::LocalMachine, key)) return S_OK;
  *error = static_cast<int32_t>(body(qlx::os::local_registry(), key));
  return S_OK;
}

// The other side: a store whose every operation is a call to a server object.
class RemoteRegistryStore final : public RegistryStore {
 public:
  explicit RemoteRegistryStore(qlx::com::ComPtr<IRemoteRegistry> remote)
      : remote_(std::move(remote)) {}

  uint32_t create_key(Hive hive, std::string_view path, bool* created) override {
    int32_t was_created = 0;
    const uint32_t result = answer([&](int32_t* error) {
      // The text(...) temporary lives until the end of the full expression, so its BSTR stays
      // valid during the remote call.
      return remote_->CreateKey(hive_of(hive), text(path).get(), &was_created, error);
    });
    // Also written on failure, as false: was_created counts only together with result 0.
    if (created) *created = result == 0 && was_created != 0;
    return result;
  }
  uint32_t key_exists(Hive hive, std::string_view path) override {
    return answer(
        [&](int32_t* error) { return remote_->KeyExists(hive_of(hive), text(path).get(), error); });
  }
  uint32_t delete_key(Hive hive, std::string_view path) override {
    return answer(
        [&](int32_t* error) { return remote_->DeleteKey(hive_of(hive), text(path).get(), error); });
  }
  uint32_t enum_subkey(Hive hive, std::string_view path, uint32_t index,
                       std::string* name) override {
    BSTR found = nullptr;
    const uint32_t result = answer([&](int32_t* error) {
      return remote_->EnumSubkey(hive_of(hive), text(path).get(), static_cast<int32_t>(index),
                                 &found, error);
    });
    if (result == 0 && name) *name = qlx::com::to_utf8(found);
    // Freed whatever the result, since the caller owns a BSTR out parameter; SysFreeString accepts
    // null.
    SysFreeString(found);
    return result;
  }
  uint32_t query_value(Hive hive, std::string_view path, std::string_view name,
                       RegistryValue* value) override {
    int32_t type = 0;
    BSTR data = nullptr;
    const uint32_t result = answer([&](int32_t* error) {
      return remote_->QueryValue(hive_of(hive), text(path).get(), text(name).get(), &type, &data,
                                 error);
    });
    // The caller's value changes only on success, and the bytes are copied out before data is
    // freed below.
    if (result == 0 && value) {
      value->type = static_cast<uint32_t>(type);
      value->data = bstr_bytes(data);
    }
    SysFreeString(data);
    return result;
  }
  uint32_t set_value(Hive hive, std::string_view path, std::string_view name, uint32_t type,
                     std::span<const uint8_t> data) override {
    const Bstr bytes = bytes_bstr(std::vector<uint8_t>(data.begin(), data.end()));
    return answer([&](int32_t* error) {
      return remote_->SetValue(hive_of(hive), text(path).get(), text(name).get(),
                               static_cast<int32_t>(type), bytes.get(), error);
    });
  }
  uint32_t delete_value(Hive hive, std::string_view path, std::string_view name) override {
    return answer([&](int32_t* error) {
      return remote_->DeleteValue(hive_of(hive), text(path).get(), text(name).get(), error);
    });
  }
  uint32_t enum_value(Hive hive, std::string_view path, uint32_t index, std::string* name,
                      RegistryValue* value) override {
    BSTR found = nullptr;
    BSTR data = nullptr;
    int32_t type = 0;
    const uint32_t result = answer([&](int32_t* error) {
      return remote_->EnumValue(hive_of(hive), text(path).get(), static_cast<int32_t>(index),
                                &found, &type, &data, error);
    });
    if (result == 0) {
      if (name) *name = qlx::com::to_utf8(found);
      if (value) {
        value->type = static_cast<uint32_t>(type);
        value->data = bstr_bytes(data);
      }
    }
    SysFreeString(found);
    SysFreeString(data);
    return result;
  }

 private:
  static int32_t hive_of(Hive hive) { return static_cast<int32_t>(hive); }
  static Bstr text(std::string_view utf8) { return Bstr::attach(qlx::com::to_bstr(utf8)); }
  // The Win32 answer of a call: the store's, 5 when refused, 53 when the call failed.
  template <class F>
  static uint32_t answer(F&& call) {
    int32_t error = static_cast<int32_t>(kNotReachable);
    const HRESULT hr = call(&error);
    // Tested before FAILED because E_ACCESSDENIED is itself a failure code and would otherwise
    // come out as 53. The error parameter is read only after a successful call, so what a failed
    // call left in it is ignored.
    if (hr == E_ACCESSDENIED) return kRefused;
    if (FAILED(hr)) return kNotReachable;
    return static_cast<uint32_t>(error);
  }

  // Holds the reference that activation returned; attach takes it over without adding one, and it
  // is released with the store.
  qlx::com::ComPtr<IRemoteRegistry> remote_;
};

}  // namespace

bool IsProductKeyPath(Hive hive, std::string_view path) {
  if (hive != Hive::LocalMachine) return false;
  const auto product = components(kDriverRegistryKey);
  const auto parts = components(path);
  if (parts.size() < product.size()) return false;
  // Whole components are compared, case ignored, so a sibling key whose name merely begins with
  // the product key's last part does not match. The product key itself and the keys below it do.
  for (size_t i = 0; i < product.size(); ++i) {
    if (!qlx::os::ascii_equal_no_case(parts[i], product[i])) return false;
  }
  return true;
}

HRESULT CRemoteRegistry::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  // Asks the controlling object, so a client gets the same interfaces and the same identity from
  // here as from the server object.
  return controlling_->QueryInterface(iid, object);
}

HRESULT CRemoteRegistry::CreateKey(int32_t hive, BSTR path, int32_t* created, int32_t* error) {
  // Checked and cleared ahead of the guard, so a refused call also leaves a defined value.
  if (!created) return E_POINTER;
  *created = 0;
  return within_product_key(hive, path, error, [&](RegistryStore& store, const std::string& key) {
    bool was_created = false;
    const uint32_t result = store.create_key(Hive::LocalMachine, key, &was_created);
    *created = was_created ? 1 : 0;
    return result;
  });
}

HRESULT CRemoteRegistry::KeyExists(int32_t hive, BSTR path, int32_t* error) {
  return within_product_key(hive, path, error, [](RegistryStore& store, const std::string& key) {
    return store.key_exists(Hive::LocalMachine, key);
  });
}

HRESULT CRemoteRegistry::DeleteKey(int32_t hive, BSTR path, int32_t* error) {
  // When the body runs, the path is known to start with the product key's parts, so an equal
  // number of parts means it is the product key and not a key below it.
  return within_product_key(hive, path, error, [](RegistryStore& store, const std::string& key) {
    // The product key itself stays.
    if (components(key).size() == components(kDriverRegistryKey).size()) return kRefused;
    return store.delete_key(Hive::LocalMachine, key);
  });
}

HRESULT CRemoteRegistry::EnumSubkey(int32_t hive, BSTR path, int32_t index, BSTR* name,
                                    int32_t* error) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return within_product_key(hive, path, error, [&](RegistryStore& store, const std::string& key) {
    std::string found;
    // A negative index never reaches the store: cast to uint32_t, -1 would ask for entry
    // 4294967295. It is answered with 259 instead, and *name stays null.
    const uint32_t result =
        index < 0 ? 259u : store.enum_subkey(Hive::LocalMachine, key, uint32_t(index), &found);
    if (result == 0) *name = qlx::com::to_bstr(std::string_view(found));
    return result;
  });
}

HRESULT CRemoteRegistry::QueryValue(int32_t hive, BSTR path, BSTR name, int32_t* type, BSTR* data,
                                    int32_t* error) {
  if (!type || !data) return E_POINTER;
  *type = 0;
  *data = nullptr;
  return within_product_key(hive, path, error, [&](RegistryStore& store, const std::string& key) {
    RegistryValue value;
    const uint32_t result =
        store.query_value(Hive::LocalMachine, key, qlx::com::to_utf8(name), &value);
    // detach passes the BSTR on to the caller, who must free it; on any other result, type and
    // data keep their cleared values.
    if (result == 0) {
      *type = static_cast<int32_t>(value.type);
      *data = bytes_bstr(value.data).detach();
    }
    return result;
  });
}

HRESULT CRemoteRegistry::SetValue(int32_t hive, BSTR path, BSTR name, int32_t type, BSTR data,
                                  int32_t* error) {
  return within_product_key(hive, path, error, [&](RegistryStore& store, const std::string& key) {
    // A null data BSTR is written as an empty value, not refused.
    const std::vector<uint8_t> bytes = bstr_bytes(data);
    return store.set_value(Hive::LocalMachine, key, qlx::com::to_utf8(name),
                           static_cast<uint32_t>(type), bytes);
  });
}

HRESULT CRemoteRegistry::DeleteValue(int32_t hive, BSTR path, BSTR name, int32_t* error) {
  return within_product_key(hive, path, error, [&](RegistryStore& store, const std::string& key) {
    return store.delete_value(Hive::LocalMachine, key, qlx::com::to_utf8(name));
  });
}

HRESULT CRemoteRegistry::EnumValue(int32_t hive, BSTR path, int32_t index, BSTR* name,
                                   int32_t* type, BSTR* data, int32_t* error) {
  if (!name || !type || !data) return E_POINTER;
  *name = nullptr;
  *type = 0;
  *data = nullptr;
  return within_product_key(hive, path, error, [&](RegistryStore& store, const std::string& key) {
    std::string found;
    RegistryValue value;
    // A negative index is answered as in EnumSubkey; the three outputs are filled only with result
    // 0.
    const uint32_t result =
        index < 0 ? 259u
                  : store.enum_value(Hive::LocalMachine, key, uint32_t(index), &found, &value);
    if (result == 0) {
      *name = qlx::com::to_bstr(std::string_view(found));
      *type = static_cast<int32_t>(value.type);
      *data = bytes_bstr(value.data).detach();
    }
    return result;
  });
}

void install_remote_registry_connector() {
  // The connector answers 0 with *store set, 87 when it has no place to put the store, 5 when
  // activation is denied and 53 for other failures; *store changes only on success.
  qlx::os::set_remote_registry_connector(
      [](std::string_view computer, std::shared_ptr<RegistryStore>* store) -> uint32_t {
        if (!store) return 87;
        std::string name(computer);
        // Takes the name with or without its leading backslashes: \\HOST becomes HOST.
        if (name.starts_with("\\\\")) name.erase(0, 2);
        // server only borrows this BSTR, so wide must live until the activation call returns.
        Bstr wide = Bstr::attach(qlx::com::to_bstr(std::string_view(name)));
        COSERVERINFO server{0, wide.get(), nullptr, 0};
        // hr starts as E_FAIL, so an activation that fails without filling the result in is
        // reported as 53, not 5.
        MULTI_QI result{&IID_IRemoteRegistry, nullptr, E_FAIL};
        if (FAILED(CoCreateInstanceEx(CLSID_QLXDrv, nullptr, CLSCTX_REMOTE_SERVER, &server, 1,
                                      &result)) ||
            !result.pItf) {
          return result.hr == E_ACCESSDENIED ? kRefused : kNotReachable;
        }
        *store = std::make_shared<RemoteRegistryStore>(
            qlx::com::ComPtr<IRemoteRegistry>::attach(static_cast<IRemoteRegistry*>(result.pItf)));
        return 0;
      });
}

}  // namespace qlx::server
