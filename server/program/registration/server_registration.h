#pragma once
// Registering the server: the COM class in HKCR of the registry store (ProgIDs, CLSID, AppID with
// its permission values, the type library), the bus activation file, and in the service form the
// systemd unit and the service record; and taking it all away again. Each call answers what
// happened as messages for the server's log (fatal ones end the registration at that step; entries
// written before stay).
//
// Forms: none -> local server (LocalServer32, RunAs) <-> service (unit, service record,
// LocalService, ServiceParameters). Registering the local server deletes an installed service;
// registering the service deletes LocalServer32. Unregistering removes either form and leaves the
// type library's registration. Call on the main thread, before any class object is registered.
#include <optional>
#include <string>

#include "server/program/registration/registration_context.h"
#include "server/program/registration/service_account.h"

namespace qlx::server::registration {

RegistrationResult RegisterServer(const RegistrationContext& context);
RegistrationResult RegisterService(const RegistrationContext& context,
                                   const ServiceAccountChoice& account);
RegistrationResult UnregisterServer(const RegistrationContext& context);

// The local-server registration of a plain start: a failure for lack of rights becomes one
// warning and the start goes on (ok), any other failure is reported as RegisterServer does.
RegistrationResult SelfRegisterServer(const RegistrationContext& context);

// Whether the service record "QLXDrv" exists.
bool IsServiceInstalled();
// The account the installed service runs under (its record's ObjectName); nothing when the
// service is not installed.
std::optional<std::string> InstalledServiceAccount();

}  // namespace qlx::server::registration
