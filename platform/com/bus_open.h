#pragma once
// Which bus: the local one that QLX_BUS selects (the system bus by default, the session bus for
// "session"), or another computer's system bus, reached over ssh with non-interactive keys
// (sd_bus_open_system_remote). There is no TCP listener anywhere. Tests replace the way to a
// remote computer (set_remote_bus_opener).
#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "platform/com/hresult.h"

namespace qlx::com {

// Opens a new connection (not shared with anything else); a negative errno on failure.
using RemoteBusOpener = std::function<int(const std::string& computer, sd_bus** bus)>;
// Empty: sd_bus_open_system_remote.
void set_remote_bus_opener(RemoteBusOpener opener);

// A new connection to the local bus (empty `computer`, or a name of this computer) or to
// `computer`'s system bus. E_INVALIDARG for a QLX_BUS value other than "system" or "session";
// a bus that cannot be reached answers HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE).
HRESULT open_bus(const std::string& computer, sd_bus** bus);

// The bus name for a class's version-independent ProgID: the name itself, or, with QLX_INSTANCE
// set, the name in a namespace of that instance ("I_<instance>.<name>", every character of
// the instance but letters and digits written as "_XX").
std::string bus_name_for(const std::string& progid);

}  // namespace qlx::com
