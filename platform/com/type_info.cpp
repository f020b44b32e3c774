/*
 * Serves type information and type libraries from the in-memory interface tables, and ties them to
 * the registry. Definitions enter a process-wide list through register_type_library, while
 * RegisterTypeLib writes the matching registry keys. LoadRegTypeLib needs both: it picks a library
 * from the list, then checks its key and file before wrapping it in an object. That object hands
 * out type information whose name lookup and calls go to the shared dispatch functions. The list
 * is guarded by its mutex; the interface descriptions are referenced, not copied, so they must
 * outlive every object made here.
 */
#include "platform/com/type_info.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/com/bstr_holder.h"
#include "platform/com/com_object.h"
#include "platform/com/interface_info.h"
#include "platform/com/introspection.h"
#include "platform/os/registry_store.h"

namespace qlx::com {
namespace {

class TypeInfo final : public ComObject<ITypeInfo> {
 public:
  explicit TypeInfo(const InterfaceInfo& info) : info_(info) {}

  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    // Value initialisation zeroes the fields not set below, such as lcid and the version numbers.
    // The block belongs to the caller until it comes back through ReleaseTypeAttr, which must
    // match this new with delete.
    auto* a = new TYPEATTR{};
    a->guid = info_.iid;
    a->typekind = info_.dual ? TKIND_DISPATCH : TKIND_INTERFACE;
    a->cFuncs = static_cast<uint16_t>(info_.methods.size());
    a->cImplTypes = info_.base ? 1 : 0;
    a->wTypeFlags = info_.dual ? (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE) : 0;
    *attr = a;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  HRESULT GetIDsOfNames(LPOLESTR* names, uint32_t count, MEMBERID* ids) override {
    return dispatch_ids_of_names(info_, names, count, ids);
  }
  HRESULT Invoke(void* instance, MEMBERID id, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* arg_error) override {
    if (!instance) return E_INVALIDARG;
    // The cast from void* adjusts nothing, so instance must be the interface pointer itself and
    // not a pointer to the implementing class, whose address may differ.
    return dispatch_invoke(info_, static_cast<IUnknown*>(instance), id, flags, params, result,
                           exception, arg_error);
  }
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, uint32_t* help_context,
                           BSTR* help_file) override {
    std::string text;
    if (id == MEMBERID_NIL) {
      text = info_.name;
    } else {
      for (const auto& m : info_.methods) {
        // Methods that cannot be dispatched are passed over, so their dispid is never compared and
        // cannot hide a later match.
        if (info_.dispatchable(m) && m.dispid == id) {
          text = m.dispatch_name;
          break;
        }
      }
      // An empty text doubles as the not-found mark, so a dispatchable method with an empty
      // dispatch_name is reported as missing too.
      if (text.empty()) return TYPE_E_ELEMENTNOTFOUND;
    }
    // Each output is optional. The name is a new BSTR that the caller frees; help data does not
    // exist here, so those outputs are cleared rather than left unset.
    if (name) *name = to_bstr(text);
    if (doc) *doc = nullptr;
    if (help_context) *help_context = 0;
    if (help_file) *help_file = nullptr;
    return S_OK;
  }

 private:
  const InterfaceInfo& info_;
};

// Keeps its own copy of the library description, so the caller's may go away; the interface
// pointers inside the copy still refer to the original tables.
class TypeLibrary final : public ComObject<ITypeLib> {
 public:
  explicit TypeLibrary(TypeLibraryInfo info) : info_(std::move(info)) {}

  HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, uint32_t* help_context,
                           BSTR* help_file) override {
    std::string text;
    if (index == -1) {
      text = info_.name;
    } else if (index >= 0 && static_cast<size_t>(index) < info_.interfaces.size()) {
      text = info_.interfaces[static_cast<size_t>(index)]->name;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name) *name = to_bstr(text);
    if (doc) *doc = nullptr;
    if (help_context) *help_context = 0;
    if (help_file) *help_file = nullptr;
    return S_OK;
  }
  uint32_t GetTypeInfoCount() override { return static_cast<uint32_t>(info_.interfaces.size()); }
  HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    // The result is already null here, so a bad index leaves no stale pointer behind. A valid
    // index makes a new object on each call, and the caller releases it.
    if (index >= info_.interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = make_type_info(*info_.interfaces[index]);
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    for (const InterfaceInfo* i : info_.interfaces) {
      if (IsEqualGUID(i->iid, guid)) {
        *info = make_type_info(*i);
        return S_OK;
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    *attr = new TLIBATTR{info_.libid, info_.lcid, info_.major, info_.minor};
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

  const TypeLibraryInfo& info() const { return info_; }

 private:
  TypeLibraryInfo info_;
};

struct Libraries {
  std::mutex mutex;
  std::vector<TypeLibraryInfo> all;
};

// Built on first use, so a static initialiser in another source file can register a library
// whatever the initialisation order. It is never destroyed, so code that runs during exit can
// still use it.
Libraries& libraries() {
  static Libraries* l = new Libraries;
  return *l;
}

// The version is written in hexadecimal, so 10.1 becomes "a.1". Two 16-bit numbers need at most
// "ffff.ffff" and the final zero, 10 of the 16 bytes.
std::string version_key(REFGUID libid, uint16_t major, uint16_t minor) {
  char version[16];
  std::snprintf(version, sizeof version, "%x.%x", major, minor);
  return "TypeLib\\" + guid_to_string(libid) + "\\" + version;
}

// Creates the key if needed and writes one value; an empty name means the key's default value.
// Answers 0 or the first registry error. The stored size leaves out the terminating zero.
uint32_t set_text(qlx::os::RegistryStore& store, const std::string& key, const std::string& name,
                  const std::string& text) {
  uint32_t error = store.create_key(qlx::os::Hive::ClassesRoot, key);
  if (error == 0) {
    error = store.set_value(qlx::os::Hive::ClassesRoot, key, name, REG_SZ,
                            {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  return error;
}

// The text of a REG_SZ value (without trailing zeros); empty when missing.
std::string text_value(qlx::os::RegistryStore& store, const std::string& key) {
  qlx::os::RegistryValue value;
  // A value of another type counts as missing, since its bytes need not be text.
  if (store.query_value(qlx::os::Hive::ClassesRoot, key, "", &value) != 0 || value.type != REG_SZ) {
    return {};
  }
  std::string text(value.data.begin(), value.data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

ITypeInfo* make_type_info(const InterfaceInfo& info) {
  // detach gives the object's reference to the caller, who must release it.
  return make_object<TypeInfo>(info).detach();
}

ITypeLib* make_type_library(const TypeLibraryInfo& library) {
  return make_object<TypeLibrary>(library).detach();
}

ITypeInfo* type_info_for(REFIID iid) {
  const InterfaceInfo* info = find_interface(iid);
  return info ? make_type_info(*info) : nullptr;
}

// Only the identifier and version decide what is a duplicate: the first registration stays, and a
// later one is dropped even if its name or interfaces differ.
bool register_type_library(const TypeLibraryInfo& library) {
  auto& l = libraries();
  std::lock_guard lock(l.mutex);
  for (const auto& known : l.all) {
    if (IsEqualGUID(known.libid, library.libid) && known.major == library.major &&
        known.minor == library.minor) {
      return true;
    }
  }
  l.all.push_back(library);
  return true;
}

std::string type_library_xml(const TypeLibraryInfo& library) {
  char version[32];
  // Decimal here, unlike the registry keys: version 10.1 reads "10.1" in the XML but "a.1" in the
  // key.
  std::snprintf(version, sizeof version, "%u.%u", library.major, library.minor);
  std::string xml =
      "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";
  xml += "<!-- type library " + library.name + " " + guid_to_string(library.libid) + " version " +
         version + " locale " + std::to_string(library.lcid) + " -->\n<node>\n";
  for (const InterfaceInfo* info : library.interfaces) xml += interface_xml(*info, " ");
  xml += "</node>\n";
  return xml;
}

}  // namespace qlx::com

HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, uint32_t count, DISPID* ids) {
  if (!info) return E_INVALIDARG;
  return info->GetIDsOfNames(names, count, ids);
}

HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID id, uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) {
  if (!info) return E_INVALIDARG;
  return info->Invoke(instance, id, flags, params, result, exception, arg_error);
}

// The major version must match and the minor may be newer. The first fit in registration order
// wins: with 1.0, 1.3 and 1.5 listed in that order, a request for 1.2 gets 1.3.
HRESULT LoadRegTypeLib(REFGUID libid, uint16_t major, uint16_t minor, LCID, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  qlx::com::TypeLibraryInfo found;
  bool known = false;
  {
    auto& l = qlx::com::libraries();
    std::lock_guard lock(l.mutex);
    for (const auto& candidate : l.all) {
      if (IsEqualGUID(candidate.libid, libid) && candidate.major == major &&
          candidate.minor >= minor) {
        // The description is copied so that the registry and file checks below run without holding
        // the lock.
        found = candidate;
        known = true;
        break;
      }
    }
  }
  if (!known) return TYPE_E_LIBNOTREGISTERED;
  auto& store = qlx::os::local_registry();
  // The key is built from the version found, not the one asked for, since the two may differ in
  // the minor number.
  const std::string key = qlx::com::version_key(libid, found.major, found.minor);
  if (store.key_exists(qlx::os::Hive::ClassesRoot, key) != 0) return TYPE_E_LIBNOTREGISTERED;
  const std::string file = qlx::com::text_value(store, key + "\\0\\linux64");
  // The file only has to be readable; its content is not parsed, as the object is built from the
  // description in memory.
  if (file.empty() || access(file.c_str(), R_OK) != 0) return TYPE_E_CANTLOADLIBRARY;
  *lib = qlx::com::make_type_library(found);
  return S_OK;
}

HRESULT RegisterTypeLib(ITypeLib* lib, const OLECHAR* path, const OLECHAR* help_dir) {
  if (!lib || !path) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  if (FAILED(lib->GetLibAttr(&attr)) || !attr) return E_INVALIDARG;
  // The identity is copied out first because the attribute block is gone after ReleaseTLibAttr.
  const GUID libid = attr->guid;
  const uint16_t major = attr->wMajorVerNum;
  const uint16_t minor = attr->wMinorVerNum;
  lib->ReleaseTLibAttr(attr);
  qlx::com::Bstr name;
  lib->GetDocumentation(-1, name.put(), nullptr, nullptr, nullptr);
  auto& store = qlx::os::local_registry();
  const std::string key = qlx::com::version_key(libid, major, minor);
  // Each write runs only if the ones before it succeeded. Nothing is rolled back, so a failure
  // leaves the earlier keys in place.
  uint32_t error = qlx::com::set_text(store, key, "", name.utf8());
  if (error == 0)
    error = qlx::com::set_text(store, key + "\\0\\linux64", "", qlx::com::utf16_to_utf8(path));
  if (error == 0) error = qlx::com::set_text(store, key + "\\FLAGS", "", "0");
  if (error == 0) {
    error = qlx::com::set_text(store, key + "\\HELPDIR", "",
                               help_dir ? qlx::com::utf16_to_utf8(help_dir) : std::string());
  }
  char version[16];
  // Must stay in the same hexadecimal form as version_key, because this text names the library's
  // version subkey.
  std::snprintf(version, sizeof version, "%x.%x", major, minor);
  for (uint32_t i = 0; error == 0 && i < lib->GetTypeInfoCount(); ++i) {
    qlx::com::Bstr itf_name;
    lib->GetDocumentation(static_cast<int32_t>(i), itf_name.put(), nullptr, nullptr, nullptr);
    ITypeInfo* info = nullptr;
    // An interface without type information is skipped and does not fail the registration.
    if (FAILED(lib->GetTypeInfo(i, &info)) || !info) continue;
    TYPEATTR* type = nullptr;
    info->GetTypeAttr(&type);
    // The key text is built while the attribute block is still alive; both it and the type
    // information are released before any registry write can fail.
    const std::string itf_key = "Interface\\" + qlx::com::guid_to_string(type->guid);
    info->ReleaseTypeAttr(type);
    info->Release();
    error = qlx::com::set_text(store, itf_key, "", itf_name.utf8());
    if (error == 0) {
      error = qlx::com::set_text(store, itf_key + "\\TypeLib", "", qlx::com::guid_to_string(libid));
    }
    if (error == 0) error = qlx::com::set_text(store, itf_key + "\\TypeLib", "Version", version);
  }
  return error == 0 ? S_OK : HRESULT_FROM_WIN32(error);
}
