/*
 * Gathers the settings of a registration from the environment, with fixed defaults behind them.
 * The bus is settled first, because the default activation folder depends on it.
 */
#include "server/program/registration/registration_context.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/os/version.h"

namespace qlx::server::registration {
namespace {

constexpr const char* kDefaultSystemdDir = "/etc/systemd/system";

// An unset variable and an empty one both come back as an empty string, so callers need one test
// for either.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string();
}

std::string home_folder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  // The found entry points into this buffer, so the folder is copied out before the buffer goes.
  // With no entry the result is empty.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
  return found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}

}  // namespace

RegistrationContext DefaultRegistrationContext(const std::string& program_path) {
  RegistrationContext c;
  c.program_path = program_path;
  c.product_name = qlx::os::kProductName;
  c.product_version = qlx::os::kProductVersion;
  // Only the exact word session selects the session bus; anything else, or nothing, means the
  // system bus.
  c.bus = environment("QLX_BUS") == "session" ? BusKind::kSession : BusKind::kSystem;
  c.activation_dir = environment("QLX_DBUS_SERVICES_DIR");
  if (c.activation_dir.empty()) {
    if (c.bus == BusKind::kSystem) {
      c.activation_dir = "/usr/share/dbus-1/system-services";
    } else {
      std::string data = environment("XDG_DATA_HOME");
      if (data.empty()) data = home_folder() + "/.local/share";
      c.activation_dir = data + "/dbus-1/services";
    }
  }
  c.systemd_dir = environment("QLX_SYSTEMD_DIR");
  // A folder given by QLX_SYSTEMD_DIR never asks for a reload. For the default one,
  // /run/systemd/system exists only where systemd is the running init.
  if (c.systemd_dir.empty()) {
    c.systemd_dir = kDefaultSystemdDir;
    // systemd reads its folders again only when told to.
    c.reload_systemd = access("/run/systemd/system", F_OK) == 0;
  }
  // Left unset, the context keeps its built-in account.
  const std::string account = environment("QLX_SERVICE_ACCOUNT");
  if (!account.empty()) c.service_account = account;
  return c;
}

}  // namespace qlx::server::registration
