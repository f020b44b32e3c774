#pragma once
// The files of a registration: the bus activation file and the systemd unit (their texts, and
// writing and removing them).
#include <cstdint>
#include <optional>
#include <string>

#include "server/program/registration/registration_context.h"
#include "server/program/registration/registration_names.h"

namespace qlx::server::registration {

// The activation file for the bus name: the local-server form runs the local-server command,
// the service form the service command through the unit (SystemdService=; the command serves
// where systemd is absent). On the system bus the program runs as `user` (User=).
enum class ServerForm { kLocalServer, kService };
std::string ActivationFileText(const RegistrationNames& names, ServerForm form, BusKind bus,
                               const std::string& user);

// The unit of the service form: started on demand (no [Install] section), notifying systemd when
// it runs, as `user` (empty: root).
std::string UnitFileText(const RegistrationNames& names, const std::string& user);

// A user name as systemd and the bus daemon take it in User=: the name when it is a plain one
// (letters, digits, '_', '-', '.', not starting with a digit, '-' or '.'), else the number of a
// known uid (not 0); nothing otherwise, since an empty or 0 setting would mean root.
std::optional<std::string> UserSetting(const std::string& name, uint32_t uid);

// Writes `text` safely (a temporary file renamed over the target), mode 0644, creating the folder
// when missing. 0 or the errno of the failure.
int WriteRegistrationFile(const std::string& path, const std::string& text);
// Removes the file; a file that is not there is no error. 0 or the errno.
int RemoveRegistrationFile(const std::string& path);

}  // namespace qlx::server::registration
