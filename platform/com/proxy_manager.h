#pragma once
// The proxy manager (internal to the runtime): the identity of a remote object in this
// apartment. It holds one reference on the remote object (given back when the manager goes) and
// makes one interface proxy per interface asked of it; the interfaces it answers are those the
// reference listed, so QueryInterface needs no round trip.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/com/bus_connection.h"
#include "platform/com/proxy.h"

namespace qlx::com {

class ProxyManager final : public IUnknown {
 public:
  ProxyManager(std::shared_ptr<BusConnection> connection, std::string peer, std::string path,
               std::string iid_bytes, bool counted);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  BusConnection& connection() { return *connection_; }
  const std::shared_ptr<BusConnection>& connection_ptr() const { return connection_; }
  const std::string& peer() const { return peer_; }
  const std::string& path() const { return path_; }
  const std::string& iid_bytes() const { return iid_bytes_; }
  bool implements(REFIID iid) const;

  // Adds a reference from the import table (its mutex held).
  void add_ref_locked() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Under the connection's mutex, before the manager's last release: keeps a reference the
  // object's process counted for it (given back when it goes); answers false when it holds one
  // already, and the caller gives the new one back.
  bool keep_count() { return !std::exchange(counted_, true); }

 protected:
  ~ProxyManager() override;

 private:
  const std::shared_ptr<BusConnection> connection_;
  const std::string peer_;
  const std::string path_;
  const std::string iid_bytes_;
  bool counted_;
  std::atomic<uint32_t> refs_{1};
  std::mutex mutex_;
  std::map<std::string, ProxyObject*> proxies_;  // by the 16 identifier bytes
};

// The proxy manager behind `object`, or null when it is not a proxy.
ProxyManager* as_proxy_manager(IUnknown* object);

}  // namespace qlx::com
