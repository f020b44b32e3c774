#pragma once
// Who is calling: the credentials of the client process whose call the current thread is
// running, access control by those credentials, and notice of client processes that vanish.
//
// Access control (every incoming call): root, the user this process runs as and the members of
// the group "qlx" are let in; on a connection to another computer's bus (whose user numbers mean
// nothing here) only the peers the connection shares objects with are. Anyone else gets
// E_ACCESSDENIED and a warning through the access log hook. A server that takes its AppID's
// permissions (app_security.h) lets in whom they name instead of the first three.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::com {

// A client process as seen by one of this process's connections: the connection (a process-
// unique number) and the peer's unique bus name.
struct PeerId {
  uint64_t connection = 0;
  std::string name;
  friend bool operator==(const PeerId&, const PeerId&) = default;
  friend auto operator<=>(const PeerId&, const PeerId&) = default;
};

struct CallerCredentials {
  PeerId peer;
  uint32_t uid = 0;
  uint32_t pid = 0;
  uint32_t gid = 0;              // primary group of the user
  std::vector<uint32_t> groups;  // every group of the user (getgrouplist)
};

// The credentials of the caller of the incoming call this thread is running; nothing outside an
// incoming call (a call within the process has no separate caller).
std::optional<CallerCredentials> current_caller();

// Whether `caller` may call this process's objects.
bool is_allowed_caller(const CallerCredentials& caller);

// Where the warnings about refused callers go (the server logs them); empty: nowhere. Called on
// the thread that refused the call, without a lock of the runtime held. `caller` names who was
// refused, so that a receiver can tell repeats apart: "uid <n>" for a known user of this
// computer, else the peer's unique bus name and where it is (":1.7 on <computer>",
// ":1.7 uid unknown").
using AccessLogHook = std::function<void(std::string_view caller, std::string_view warning)>;
void set_access_log_hook(AccessLogHook hook);

// Called on the thread that serves the connection when a peer that called this process (or
// holds references to its objects) has vanished, before its references are released. Answers
// an identifier for remove_peer_vanished_listener.
using PeerVanishedListener = std::function<void(const PeerId& peer)>;
uint64_t add_peer_vanished_listener(PeerVanishedListener listener);
void remove_peer_vanished_listener(uint64_t id);

// A client process that is taken as gone while it is still on the bus: the references (and the
// grants) it holds to this process's objects on its local-bus connection are dropped, so that
// its later releases count nothing and an object it held last is released. Listeners are not
// told. Called on the thread that serves the connection; nothing for any other peer.
void release_peer_references(const PeerId& peer);

}  // namespace qlx::com
