#pragma once
// The add protocol of the configuration objects, on any tree: a new object of the kind (with its
// kind's registry defaults and a generated name), the given properties written to it in order
// by the object's own rules, then its link to the parent, which refuses a name in use (and
// destroys the object it refuses). The server object's add methods run it on the running tree;
// the CSV import runs it on a tree built apart, to check a whole file before anything of the
// running configuration changes.
//
// names and values are as the add methods take them: empty, a VARIANT array or a reference to
// one; errors receives one item code per name. Each answers S_OK with the new object's handle
// in *handle; S_FALSE when a given property was refused (its item code in errors; the object
// discarded); else the failure (E_OUTOFMEMORY when no object could be made), *handle unchanged.
// The thread that changes the tree only.
#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

class CChannel;
class CDevice;
class CDriver;

namespace qlx::server {

HRESULT AddChannelTo(CDriver& driver, const VARIANT& names, const VARIANT& values, VARIANT* errors,
                     uint32_t* handle);
HRESULT AddDeviceTo(CDriver& driver, CChannel& channel, const VARIANT& names, const VARIANT& values,
                    VARIANT* errors, uint32_t* handle);
HRESULT AddDataBlockTo(CDriver& driver, CDevice& device, const VARIANT& names,
                       const VARIANT& values, VARIANT* errors, uint32_t* handle);

}  // namespace qlx::server
