#pragma once
// One rule for every client of a server object in another process: whether a failed call (or a
// failed creation of the object) says that the server is gone, so that the client lets go of its
// object and creates it anew. A server that is alive and refused the call (access denied, a bad
// argument, busy, a time-out) is not gone: creating the object again would reach the same server
// and count the client there twice.
#include "platform/com/hresult.h"

namespace qlx::com {

// True for: the object's process cannot be reached any more (is_disconnected: the object left
// the bus, the server died, the bus answers that nobody owns its name); the connection to it was
// terminated or can carry no call; the server is stopping; no server could be started.
bool is_server_gone(HRESULT hr);

}  // namespace qlx::com
