#pragma once
// The runtime's side of the class-object registrations (internal): what the connections need
// to know about class objects exported on the bus.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace qlx::com {

// The object path of a class object on the bus.
std::string class_object_path(REFCLSID clsid);
bool is_class_object_path(std::string_view path);
// Whether the class object at `path` refuses activations now (suspended, or the server process
// stopped accepting them).
bool class_object_refuses(std::string_view path);
// Keeps count of a peer's IClassFactory::LockServer(TRUE) calls, so that a vanished peer's
// locks can be undone; take_lock_server uses one up for a LockServer(FALSE) and answers false
// when the peer holds none.
void note_lock_server(uint64_t connection, const std::string& peer, std::string_view path);
bool take_lock_server(uint64_t connection, const std::string& peer, std::string_view path);
void undo_lock_server(uint64_t connection, const std::string& peer);

class Apartment;
// Revokes the class objects registered by threads of `apartment` (it is closing).
void revoke_class_objects_of(Apartment* apartment);
// A class object of this process for `clsid` usable in `context`: S_OK with an owned pointer,
// CO_E_SERVER_STOPPING, or REGDB_E_CLASSNOTREG when there is none.
HRESULT local_class_object(REFCLSID clsid, uint32_t context, IUnknown** object);

}  // namespace qlx::com
