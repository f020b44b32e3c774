/*
 * Keeps a process-wide table from object identities to the bus paths fixed for them. Callers
 * holding an arbitrary interface go through identity_of, which finds the IUnknown pointer used as
 * key; the identity variants skip that step. One mutex guards each access to the table.
 */
#include "platform/com/object_paths.h"

#include <map>
#include <mutex>

#include "platform/com/com_ptr.h"

namespace qlx::com {
namespace {

// The keys are plain pointers without a reference, so an entry must be cleared before its object
// dies; otherwise a new object at the same address would inherit the path.
struct PathTable {
  std::mutex mutex;
  std::map<IUnknown*, std::string> paths;
};

// Allocated once and never deleted, so it remains usable during static destruction.
PathTable& table() {
  static PathTable* t = new PathTable;
  return *t;
}

IUnknown* identity_of(IUnknown* object) {
  ComPtr<IUnknown> identity;
  if (!object || FAILED(object->QueryInterface(IID_IUnknown, identity.put_void()))) return nullptr;
  return identity.get();  // the object stays alive: the caller holds it
}

}  // namespace

bool is_valid_object_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  // The leading slash counts as the previous one, so "//a" is rejected.
  bool previous_slash = true;
  for (size_t i = 1; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      if (previous_slash) return false;
      previous_slash = true;
      continue;
    }
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
    previous_slash = false;
  }
  return true;
}

HRESULT set_object_path(IUnknown* object, std::string_view path) {
  return set_identity_path(identity_of(object), path);
}

HRESULT set_identity_path(IUnknown* identity, std::string_view path) {
  if (!identity || !is_valid_object_path(path)) return E_INVALIDARG;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // Keeps paths unique between objects; the same object may be given a new path, which replaces
  // its old one.
  for (const auto& [other, p] : t.paths) {
    if (other != identity && p == path) return E_INVALIDARG;
  }
  t.paths[identity] = std::string(path);
  return S_OK;
}

void clear_object_path(IUnknown* object) {
  clear_identity_path(identity_of(object));
}

void clear_identity_path(IUnknown* identity) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.paths.erase(identity);
}

std::string fixed_object_path(IUnknown* identity) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = t.paths.find(identity);
  return it == t.paths.end() ? std::string() : it->second;
}

}  // namespace qlx::com
