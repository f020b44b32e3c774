// Calls from the bus to this process's class objects: refused while the class object takes no
// activations, and IClassFactory::LockServer counted per peer, so that a vanished peer's locks
// can be undone.
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"

namespace qlx::com {
namespace {

struct LockCounts {
  std::mutex mutex;
  // LockServer(TRUE) calls per (connection, peer) and class object path.
  std::map<std::pair<uint64_t, std::string>, std::map<std::string, uint32_t>> counts;
};

LockCounts& lock_counts() {
  static LockCounts* l = new LockCounts;
  return *l;
}

void note_lock_server(uint64_t connection, const std::string& peer, std::string_view path) {
  auto& l = lock_counts();
  std::lock_guard lock(l.mutex);
  ++l.counts[{connection, peer}][std::string(path)];
}

// Uses up one of the peer's locks; false when it holds none.
bool take_lock_server(uint64_t connection, const std::string& peer, std::string_view path) {
  auto& l = lock_counts();
  std::lock_guard lock(l.mutex);
  const auto it = l.counts.find({connection, peer});
  if (it == l.counts.end()) return false;
  const auto count = it->second.find(std::string(path));
  if (count == it->second.end() || count->second == 0) return false;
  --count->second;
  return true;
}

}  // namespace

void undo_lock_server(uint64_t connection, const std::string& peer) {
  std::map<std::string, uint32_t> held;
  {
    auto& l = lock_counts();
    std::lock_guard lock(l.mutex);
    const auto it = l.counts.find({connection, peer});
    if (it == l.counts.end()) return;
    held = std::move(it->second);
    l.counts.erase(it);
  }
  for (const auto& [path, count] : held) {
    const ComPtr<IUnknown> object = registered_class_object(path);
    ComPtr<IClassFactory> factory;
    if (count == 0 || !object || FAILED(object.query(IID_IClassFactory, &factory))) continue;
    for (uint32_t i = 0; i < count; ++i) factory->LockServer(0);
  }
}

ClassObjectCall::ClassObjectCall(uint64_t connection, std::string peer, std::string path)
    : connection_(connection), peer_(std::move(peer)), path_(std::move(path)) {}

HRESULT ClassObjectCall::admit(std::string_view member, sd_bus_message* request) {
  if (!is_class_object_path(path_)) return S_OK;
  if (class_object_refuses(path_)) return CO_E_SERVER_STOPPING;
  if (member != "LockServer") return S_OK;
  // LockServer(FALSE) from a client that holds no lock is refused before it reaches the
  // factory: it would release a hold on the server process that belongs to someone else.
  uint32_t nulls = 0;
  int32_t lock_flag = 0;
  const bool read = sd_bus_message_read(request, "ui", &nulls, &lock_flag) >= 0;
  sd_bus_message_rewind(request, 1);
  locks_ = read && lock_flag != 0;
  if (read && !locks_ && !take_lock_server(connection_, peer_, path_)) return E_UNEXPECTED;
  return S_OK;
}

void ClassObjectCall::ran(HRESULT result) {
  if (locks_ && SUCCEEDED(result)) note_lock_server(connection_, peer_, path_);
}

}  // namespace qlx::com
