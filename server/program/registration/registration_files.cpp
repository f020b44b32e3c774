/*
 * Composes the text of the activation file and of the systemd unit, and writes or removes such
 * files. The text functions touch no disk; the file functions return 0 or an errno value, which
 * lets a caller tell missing rights from other failures.
 */
#include "server/program/registration/registration_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "server/files/safe_save.h"
#include "server/program/registration/command_text.h"

namespace qlx::server::registration {

std::string ActivationFileText(const RegistrationNames& names, ServerForm form, BusKind bus,
                               const std::string& user) {
  const Command& command = form == ServerForm::kService ? names.service : names.local_server;
  std::string text = "[D-BUS Service]\nName=" + names.bus_name + "\n";
  text += "Exec=" + ActivationExecText(command) + "\n";
  // The User line is written for the system bus only, and an empty user leaves it out.
  if (bus == BusKind::kSystem && !user.empty()) text += "User=" + user + "\n";
  // With this line the bus has systemd start the named unit instead of running Exec itself.
  if (form == ServerForm::kService)
    text += std::string("SystemdService=") + kServiceName + ".service\n";
  return text;
}

std::string UnitFileText(const RegistrationNames& names, const std::string& user) {
  std::string text = std::string("[Unit]\nDescription=") + kServiceDisplayName +
                     "\nRequires=dbus.socket\nAfter=dbus.socket\n\n[Service]\nType=notify\n";
  text += "ExecStart=" + UnitExecText(names.service) + "\n";
  if (!user.empty()) text += "User=" + user + "\n";
  return text;
}

// Gives a plain name back as it is and replaces others by the number: "a b" with uid 1001 gives
// "1001". For uid 0 there is no such fallback, so an odd name never turns into root.
std::optional<std::string> UserSetting(const std::string& name, uint32_t uid) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  };
  // A leading digit is refused because the name could be read as a numeric uid.
  bool ok = !name.empty() && name.size() <= 32 && !(name[0] >= '0' && name[0] <= '9') &&
            name[0] != '-' && name[0] != '.';
  for (char c : name) ok = ok && plain(c);
  if (ok) return name;
  if (uid != 0) return std::to_string(uid);
  return std::nullopt;
}

int WriteRegistrationFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return ec.value();
  const auto saved = qlx::server::SafeSave(path, text);
  if (!saved) return saved.error != 0 ? saved.error : EIO;
  // Sets the mode after the save, so the file is readable by everyone whatever the umask was. A
  // failure here is reported although the text is already in place.
  return chmod(path.c_str(), 0644) == 0 ? 0 : errno;
}

int RemoveRegistrationFile(const std::string& path) {
  // A file that is already gone counts as removed, so unregistering twice succeeds.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace qlx::server::registration
