#pragma once
// The runtime's side of the class-object registrations (internal): what the connections need
// to know about class objects exported on the bus.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace qlx::com {

// The object path of a class object on the bus.
std::string class_object_path(REFCLSID clsid);
bool is_class_object_path(std::string_view path);
// Whether the class object at `path` refuses activations now (suspended, or the server process
// stopped accepting them).
bool class_object_refuses(std::string_view path);
// The class object registered at `path`; null when none.
ComPtr<IUnknown> registered_class_object(std::string_view path);

// An incoming call from `peer` of a connection to the object at `path`, as the class-object
// code sees it: a class object refuses calls while it refuses activations, and its
// IClassFactory::LockServer(TRUE) calls are counted per peer, so that a vanished peer's locks
// can be undone (undo_lock_server).
class ClassObjectCall {
 public:
  ClassObjectCall(uint64_t connection, std::string peer, std::string path);
  // Before the method runs: S_OK when the call of `member` (its arguments in `request`, read
  // from the start) may run, else the HRESULT to answer it with. Calls to other objects may.
  HRESULT admit(std::string_view member, sd_bus_message* request);
  // After the method ran (its reply sent) and answered `result`.
  void ran(HRESULT result);

 private:
  uint64_t connection_;
  std::string peer_;
  std::string path_;
  bool locks_ = false;  // a LockServer(TRUE), counted once it succeeds
};
void undo_lock_server(uint64_t connection, const std::string& peer);

class Apartment;
// Revokes the class objects registered by threads of `apartment` (it is closing).
void revoke_class_objects_of(Apartment* apartment);
// A class object of this process for `clsid` usable in `context`: S_OK with an owned pointer,
// CO_E_SERVER_STOPPING, or REGDB_E_CLASSNOTREG when there is none.
HRESULT local_class_object(REFCLSID clsid, uint32_t context, IUnknown** object);

}  // namespace qlx::com
