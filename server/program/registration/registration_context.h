#pragma once
// What the server's registration works with: the program, its version facts and the places its
// registration goes to (HKCR and the service record in the registry store, the bus activation
// file, the systemd unit), and what a registration step reports for the caller to log.
#include <string>
#include <vector>

namespace qlx::server::registration {

enum class BusKind { kSystem, kSession };

struct RegistrationContext {
  // Absolute path of the program file, used as it is (never upper-cased).
  std::string program_path;
  std::string product_name;     // "QLX I/O Server"
  std::string product_version;  // "7.20.3"
  BusKind bus = BusKind::kSystem;
  // Folder of the bus activation files of `bus`.
  std::string activation_dir;
  // Folder of the systemd units.
  std::string systemd_dir;
  // The account under which the system bus starts the local-server form (an installation
  // setting); unused on a session bus.
  std::string service_account = "qlx";
  // Run "systemctl daemon-reload" after the unit changed (only where systemd manages the folder).
  bool reload_systemd = false;
};

// The context of this process: the version facts, QLX_BUS, QLX_DBUS_SERVICES_DIR (else the
// system bus's /usr/share/dbus-1/system-services or $XDG_DATA_HOME/dbus-1/services, XDG_DATA_HOME
// defaulting to ~/.local/share), QLX_SYSTEMD_DIR (else /etc/systemd/system, reloaded when
// systemd runs), QLX_SERVICE_ACCOUNT (else "qlx").
RegistrationContext DefaultRegistrationContext(const std::string& program_path);

// One message for the server's log; levels as CServerMsg's (0 information ... 3 fatal).
struct RegistrationMessage {
  int level = 0;
  std::string text;
  bool report_to_event_log = false;
};

struct RegistrationResult {
  bool ok = false;
  // The account choice was cancelled: nothing to log, the registration did not complete.
  bool cancelled = false;
  // The failure came from missing rights (the registry store, a folder or a file refused).
  bool lacks_rights = false;
  std::vector<RegistrationMessage> messages;
};

}  // namespace qlx::server::registration
