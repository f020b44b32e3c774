// Access control of incoming calls (the callers' credentials from the bus, who is let in) and
// what happens when a peer leaves the bus.
#include "platform/com/apartment_impl.h"
#include "platform/com/bus_connection.h"
#include "platform/com/call_scope.h"
#include "platform/com/class_table.h"

namespace qlx::com {

HRESULT BusConnection::credentials_of(const std::string& sender, CallerCredentials* out) {
  const auto it = credentials_.find(sender);
  if (it != credentials_.end()) {
    *out = it->second;
    return S_OK;
  }
  uid_t uid = 0;
  pid_t pid = 0;
  int r = 0;
  {
    BusCreds creds;
    // The bus reports the user a peer connected as (its effective uid then).
    r = sd_bus_get_name_creds(bus_.get(), sender.c_str(), SD_BUS_CREDS_EUID | SD_BUS_CREDS_PID,
                              creds.put());
    if (r >= 0) r = sd_bus_creds_get_euid(creds.get(), &uid);
    if (r >= 0 && sd_bus_creds_get_pid(creds.get(), &pid) < 0) pid = 0;
  }
  after_blocking_call();
  if (r < 0) return E_ACCESSDENIED;
  CallerCredentials c;
  c.peer = PeerId{id_, sender};
  c.uid = uid;
  c.pid = static_cast<uint32_t>(pid);
  resolve_groups(&c);
  credentials_.emplace(sender, c);
  *out = std::move(c);
  return S_OK;
}

std::string BusConnection::CallTarget::text() const {
  std::string text(interface);
  if (!text.empty()) text += '.';
  return text.append(member).append(" of ").append(path);
}

bool BusConnection::admit(sd_bus_message* m, const std::string& sender, const CallTarget& what,
                          CallerCredentials* caller) {
  const bool known = SUCCEEDED(credentials_of(sender, caller));
  // Another computer's user numbers mean nothing here: on its bus only the peers this connection
  // shares objects with (who may call back, as a server calls a client's sink) are let in.
  const bool remote = !computer_.empty();
  if (known && (remote ? shares_objects_with(sender) : is_allowed_caller(*caller))) {
    known_peers_.insert(sender);
    return true;
  }
  const std::string who =
      remote ? "on " + computer_
             : "uid " + (known ? std::to_string(caller->uid) : std::string("unknown"));
  // A user of this computer is one caller however many connections it opens; elsewhere (or
  // without credentials) the connection is all there is to tell callers apart.
  const std::string refused =
      !remote && known ? "uid " + std::to_string(caller->uid) : sender + " " + who;
  report_access_denied(refused, "Access denied to " + sender + " (" + who + "): " + what.text());
  reply_error(m, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
  return false;
}

bool BusConnection::shares_objects_with(const std::string& peer) {
  const auto it = imports_.lower_bound(std::make_pair(peer, std::string()));
  return (it != imports_.end() && it->first.first == peer) || exports_.involves(peer);
}

void BusConnection::peer_vanished(const std::string& name) {
  std::unique_lock lock(mutex_);
  bool involved = known_peers_.erase(name) > 0;
  credentials_.erase(name);
  ExportList released;
  involved = exports_.drop_peer(name, &released) || involved;
  lock.unlock();
  if (involved) notify_peer_vanished(PeerId{id_, name});
  undo_lock_server(id_, name);
  released.clear();
}

void BusConnection::release_peer(const std::string& name) {
  std::unique_lock lock(mutex_);
  ExportList released;
  exports_.drop_peer(name, &released);
  lock.unlock();
  released.clear();
}

void release_peer_references(const PeerId& peer) {
  const auto apartment = current_apartment();
  const auto connection = apartment ? apartment->open_local_connection() : nullptr;
  if (connection && connection->id() == peer.connection && !peer.name.empty()) {
    connection->release_peer(peer.name);
  }
}

}  // namespace qlx::com
