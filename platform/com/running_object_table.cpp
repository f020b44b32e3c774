/*
 * Keeps a mutex-guarded list of registered objects, which registering appends to, revoking erases
 * from by cookie, and lookup scans from the front.
 */
#include "platform/com/running_object_table.h"

#include <mutex>

namespace qlx::com {
namespace {

struct Table {
  std::mutex mutex;
  std::vector<RunningObject> entries;
  uint32_t next_cookie = 1;
};

// The table is allocated once and never deleted, so calls made during static destruction still
// find it.
Table& table() {
  static Table* t = new Table;
  return *t;
}

}  // namespace

// The returned copy adds no references, so its object pointers may outlive their objects.
std::vector<RunningObject> running_objects() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return t.entries;
}

}  // namespace qlx::com

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, uint32_t flags, uint32_t* cookie) {
  if (!object || !cookie) return E_INVALIDARG;
  auto& t = qlx::com::table();
  const bool weak = (flags & ACTIVEOBJECT_WEAK) != 0;
  if (!weak) object->AddRef();
  std::lock_guard lock(t.mutex);
  bool already = false;
  for (const auto& e : t.entries) already = already || IsEqualCLSID(e.clsid, clsid);
  *cookie = t.next_cookie++;
  // Duplicates are appended too: revoking the first makes the next one findable.
  t.entries.push_back({*cookie, clsid, weak, object});
  return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

HRESULT RevokeActiveObject(uint32_t cookie, void*) {
  IUnknown* release = nullptr;
  {
    auto& t = qlx::com::table();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.begin();
    while (it != t.entries.end() && it->cookie != cookie) ++it;
    if (it == t.entries.end()) return E_INVALIDARG;
    if (!it->weak) release = it->object;
    t.entries.erase(it);
  }
  // The last Release can run a destructor that revokes another registration, which would deadlock
  // with the mutex held.
  if (release) release->Release();
  return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, void*, IUnknown** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  auto& t = qlx::com::table();
  std::lock_guard lock(t.mutex);
  for (const auto& e : t.entries) {
    if (!IsEqualCLSID(e.clsid, clsid)) continue;
    // The reference is taken under the lock, before a revoke can drop the table's own.
    e.object->AddRef();
    *object = e.object;
    return S_OK;
  }
  return MK_E_UNAVAILABLE;
}
