#pragma once
// Objects reachable at a known path without a class factory: a process publishes an object at a
// path on its apartment's local connection (it can then be called and introspected there, for
// instance with busctl), and another process connects to it by bus name and path.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/unknown.h"

namespace qlx::com {

// Publishes `object` at `path` on the calling thread's apartment's local connection until
// withdrawn (or until the apartment closes).
HRESULT publish_object(IUnknown* object, std::string_view path);
HRESULT withdraw_object(IUnknown* object);
// A proxy, asking for `iid`, for the object that the owner of `bus_name` (a unique or well-known
// name, started by the bus when nobody owns it) publishes at `path`, on the local bus or on
// `computer`'s. RPC_E_DISCONNECTED when nothing is published there.
HRESULT connect_object(const std::string& bus_name, const std::string& path, REFIID iid,
                       void** object, const std::string& computer = std::string());

}  // namespace qlx::com

// Cuts `object` off from every other process, for its owner before it destroys an object that
// clients may still hold: its exports on the calling thread's apartment's connections are
// withdrawn with every reference and grant counted there (later calls on it fail with
// RPC_E_DISCONNECTED, their releases change nothing) and the pointers they held are released
// before it returns. Called on the apartment's thread outside any call to the object, so that
// no call to it is in flight. S_OK, also when it was not exported.
HRESULT CoDisconnectObject(IUnknown* object, uint32_t reserved);
