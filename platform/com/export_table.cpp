/*
 * Tracks which objects are exported, under which path, and who still needs them. export_object
 * enters an object into two maps, by identity and by path, which are changed together under one
 * mutex. Peers then add references and grants, and the runtime adds pins; each release path ends
 * in remove_if_unused, which takes the object out once nothing is left. Removed objects are handed
 * to the caller's list instead of being destroyed here, since a last Release runs the object's own
 * code and must not happen under the lock.
 */
#include "platform/com/export_table.h"

#include <atomic>
#include <cstdint>

#include "platform/com/object_paths.h"
#include "platform/com/wire.h"

namespace qlx::com {
namespace {

// Adds `count` to the entry `key` of `counts`; answers false (and changes nothing) when the
// entry would overflow.
template <class Counts>
bool add_count(Counts& counts, const typename Counts::key_type& key, uint32_t count) {
  const auto it = counts.find(key);
  if (it == counts.end()) {
    counts.emplace(key, count);
    return true;
  }
  // Compares with the room left, because the sum itself could wrap: with UINT32_MAX - 2 held,
  // adding 3 is refused and adding 2 is accepted.
  if (count > UINT32_MAX - it->second) return false;
  it->second += count;
  return true;
}

// Takes up to `count` from the entry `key` of `counts`; answers whether there was one.
template <class Counts>
bool take_count(Counts& counts, const typename Counts::key_type& key, uint32_t count) {
  const auto it = counts.find(key);
  if (it == counts.end()) return false;
  if (it->second > count) {
    it->second -= count;
  } else {
    // An exhausted entry is erased, not kept at zero, because holds and remove_if_unused look at
    // whether entries exist. Holding 3, taking 2 leaves 1; taking 5 removes the entry.
    counts.erase(it);
  }
  return true;
}

}  // namespace

// Compares descriptor addresses, so `info` must be the registered descriptor itself. The pointer
// returned is borrowed from the export.
IUnknown* ExportedObject::interface_pointer(const InterfaceInfo* info) const {
  for (const auto& [i, p] : interfaces) {
    if (i == info) return p.get();
  }
  return nullptr;
}

bool ExportedObject::implements(REFIID iid) const {
  // IUnknown is answered here because export_object leaves it out of the list.
  if (IsEqualIID(iid, IID_IUnknown)) return true;
  for (const auto& entry : interfaces) {
    if (IsEqualIID(entry.first->iid, iid)) return true;
  }
  return false;
}

std::string object_path_for(IUnknown* identity) {
  std::string fixed = fixed_object_path(identity);
  if (!fixed.empty()) return fixed;
  // The counter is shared by every table in the process, so two generated paths are never the
  // same.
  static std::atomic<uint64_t> next{1};
  return "/qlx/object/" + std::to_string(next.fetch_add(1));
}

HRESULT ExportTable::export_object(IUnknown* identity, std::shared_ptr<ExportedObject>* out) {
  if (auto existing = find(identity)) {
    *out = std::move(existing);
    return S_OK;
  }
  // Ask the object for its interfaces outside the lock: QueryInterface is the object's code.
  auto object = std::make_shared<ExportedObject>();
  // The export holds a reference, so the object's address, used as a key, cannot be reused by
  // another object while the entry exists.
  object->identity = ComPtr<IUnknown>(identity);
  for (const InterfaceInfo* info : registered_interfaces()) {
    if (IsEqualIID(info->iid, IID_IUnknown)) continue;
    ComPtr<IUnknown> p;
    if (SUCCEEDED(identity->QueryInterface(info->iid, p.put_void())) && p) {
      uint8_t bytes[16];
      wire::guid_to_wire(info->iid, bytes);
      // The identifiers are appended in the same order as the interfaces, 16 bytes for each.
      object->iid_bytes.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
      object->interfaces.emplace_back(info, std::move(p));
    }
  }
  std::lock_guard lock(mutex_);
  // Another thread may have exported the object since the search above. Then emplace keeps the
  // first export, the caller gets that one, and the spare is destroyed after the lock, which was
  // declared later, has been released.
  auto [it, inserted] = by_identity_.emplace(identity, object);
  if (inserted) {
    object->path = object_path_for(identity);
    by_path_.emplace(object->path, object);
  }
  *out = it->second;
  return S_OK;
}

std::shared_ptr<ExportedObject> ExportTable::find(std::string_view path) {
  std::lock_guard lock(mutex_);
  const auto it = by_path_.find(path);
  // The shared pointer keeps the export usable even if it leaves the table once the lock is gone.
  return it == by_path_.end() ? nullptr : it->second;
}

std::shared_ptr<ExportedObject> ExportTable::find(IUnknown* identity) {
  std::lock_guard lock(mutex_);
  const auto it = by_identity_.find(identity);
  return it == by_identity_.end() ? nullptr : it->second;
}

bool ExportTable::add_refs(ExportedObject& object, const std::string& peer, uint32_t count) {
  std::lock_guard lock(mutex_);
  return add_count(object.peer_refs, peer, count);
}

bool ExportTable::add_grant(ExportedObject& object, const std::string& beneficiary,
                            const std::string& granter, uint32_t count) {
  std::lock_guard lock(mutex_);
  return add_count(object.grants, std::make_pair(beneficiary, granter), count);
}

bool ExportTable::holds(const ExportedObject& object, const std::string& peer) {
  std::lock_guard lock(mutex_);
  return object.peer_refs.count(peer) != 0;
}

bool ExportTable::involves(const std::string& peer) {
  std::lock_guard lock(mutex_);
  for (const auto& [path, object] : by_path_) {
    if (object->peer_refs.count(peer) != 0) return true;
    // Keys sort by beneficiary first, so this finds the first grant made for `peer`, whoever the
    // granter is.
    const auto g = object->grants.lower_bound(std::make_pair(peer, std::string()));
    if (g != object->grants.end() && g->first.first == peer) return true;
  }
  return false;
}

// The caller holds mutex_. `object` must not refer to the pointer inside a map, since the erasures
// below would destroy it before it is pushed.
void ExportTable::remove_if_unused(const std::shared_ptr<ExportedObject>& object,
                                   ExportList* released) {
  if (!object->peer_refs.empty() || !object->grants.empty() || object->pins != 0) return;
  by_identity_.erase(object->identity.get());
  by_path_.erase(object->path);
  released->push_back(object);
}

void ExportTable::release_refs(std::string_view path, const std::string& peer, uint32_t count,
                               ExportList* released) {
  std::lock_guard lock(mutex_);
  const auto it = by_path_.find(path);
  if (it == by_path_.end()) return;
  // A copy, because remove_if_unused erases the map entry this came from.
  const auto object = it->second;
  if (take_count(object->peer_refs, peer, count)) remove_if_unused(object, released);
}

void ExportTable::release_grant(std::string_view path, const std::string& beneficiary,
                                const std::string& granter, uint32_t count, ExportList* released) {
  std::lock_guard lock(mutex_);
  const auto it = by_path_.find(path);
  if (it == by_path_.end()) return;
  const auto object = it->second;
  if (take_count(object->grants, std::make_pair(beneficiary, granter), count)) {
    remove_if_unused(object, released);
  }
}

void ExportTable::pin(ExportedObject& object) {
  std::lock_guard lock(mutex_);
  ++object.pins;
}

void ExportTable::unpin(std::string_view path, ExportList* released) {
  std::lock_guard lock(mutex_);
  const auto it = by_path_.find(path);
  // Without the test for zero, an unmatched unpin would wrap the count and keep the object
  // forever.
  if (it == by_path_.end() || it->second->pins == 0) return;
  const auto object = it->second;
  --object->pins;
  remove_if_unused(object, released);
}

// Works in two passes, because remove_if_unused erases from by_path_ and would invalidate the loop
// over it. Grants that `peer` made for others stay, as their beneficiaries may still claim them.
// The result covers references alone, not grants.
bool ExportTable::drop_peer(const std::string& peer, ExportList* released) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ExportedObject>> changed;
  bool held = false;
  for (const auto& [path, object] : by_path_) {
    bool dropped = object->peer_refs.erase(peer) != 0;
    held = held || dropped;
    auto& grants = object->grants;
    for (auto g = grants.lower_bound(std::make_pair(peer, std::string()));
         g != grants.end() && g->first.first == peer;) {
      g = grants.erase(g);
      dropped = true;
    }
    if (dropped) changed.push_back(object);
  }
  for (const auto& object : changed) remove_if_unused(object, released);
  return held;
}

// Ignores counts and pins. Releases that peers send later for this path find no entry and do
// nothing.
bool ExportTable::withdraw(IUnknown* identity, ExportList* released) {
  std::lock_guard lock(mutex_);
  const auto it = by_identity_.find(identity);
  if (it == by_identity_.end()) return false;
  const auto object = it->second;
  by_identity_.erase(it);
  by_path_.erase(object->path);
  released->push_back(object);
  return true;
}

void ExportTable::drop_all(ExportList* released) {
  std::lock_guard lock(mutex_);
  for (auto& [path, object] : by_path_) released->push_back(object);
  by_path_.clear();
  by_identity_.clear();
}

// For "/qlx" and an object at "/qlx/object/1", the prefix is "/qlx/", the next slash is at 11, and
// the child is the 11 - 5 = 6 characters "object". Without a further slash, substr stops at the
// end of the path.
std::vector<std::string> ExportTable::child_nodes(std::string_view path) {
  std::string prefix(path);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::vector<std::string> children;
  std::lock_guard lock(mutex_);
  for (const auto& [p, object] : by_path_) {
    if (p.size() <= prefix.size() || p.compare(0, prefix.size(), prefix) != 0) continue;
    std::string child = p.substr(prefix.size(), p.find('/', prefix.size()) - prefix.size());
    // Comparing with the last child is enough: the map is sorted, and the characters D-Bus allows
    // in a path component sort after '/', so paths with the same child are neighbours.
    if (children.empty() || children.back() != child) children.push_back(std::move(child));
  }
  return children;
}

size_t ExportTable::size() {
  std::lock_guard lock(mutex_);
  return by_path_.size();
}

}  // namespace qlx::com
