/*
 * Carries out registration and unregistration as a fixed sequence of registry writes and file
 * writes that ends at the first fatal failure. Both registering calls run through register_form,
 * which checks its input, writes the ProgIDs, switches to the wanted form, and then writes the
 * class entries, the type library and the permissions. Steps answer with a Failure, or with a
 * RegistrationResult where they word their own message, and a Report collects the messages on the
 * way. Nothing is rolled back, so the order of the steps decides what a failed call leaves behind.
 */
#include "server/program/registration/server_registration.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/interfaces/qlx_drv.h"
#include "common/registry_keys.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/type_info.h"
#include "platform/os/registry_store.h"
#include "platform/os/service_records.h"
#include "platform/os/spawn.h"
#include "platform/os/win_error.h"
#include "server/program/registration/app_permission_values.h"
#include "server/program/registration/command_text.h"
#include "server/program/registration/registration_files.h"
#include "server/program/registration/registry_writer.h"

namespace qlx::server::registration {
namespace {

using qlx::os::Hive;

constexpr int kInformation = 0;
constexpr int kWarning = 1;
constexpr int kFatal = 3;

constexpr const char* kRegistryFailure =
    "Error encountered with registry during Server registration";
constexpr const char* kUnregistryFailure =
    "Error encountered with registry during Server unregistration";

// Why a step failed: a registry error number or a file's errno.
struct Failure {
  // The two makers below each fill one kind of error; with both numbers 0 there was no failure,
  // which lets callers write `if (auto f = step())`.
  uint32_t registry = 0;
  int file_error = 0;
  std::string file;

  explicit operator bool() const { return registry != 0 || file_error != 0; }
  // SelfRegisterServer goes on only for this kind of failure, so a number added here also lets a
  // plain start continue past it. A read-only file system (EROFS) counts as missing rights.
  bool lacks_rights() const {
    return registry == ERROR_ACCESS_DENIED || file_error == EACCES || file_error == EPERM ||
           file_error == EROFS;
  }
  std::string text() const {
    if (registry != 0) return RegistryErrorText(registry);
    return file + ": " + std::strerror(file_error) + "\n";
  }
};

// An error of 0 gives a Failure that tests false, so a writer's error() can be passed in unchecked
// as the result of a step.
Failure registry_failure(uint32_t error) {
  Failure f;
  f.registry = error;
  return f;
}

Failure file_failure(const std::string& path, int error) {
  Failure f;
  f.file = path;
  f.file_error = error;
  return f;
}

// Collects the messages of one call. Fatal and Succeeded return a copy of the result, so they have
// to come last: a message added afterwards would not reach the caller.
class Report {
 public:
  void Add(int level, std::string text, bool event_log = false) {
    // A fatal message gets the event log flag even when the caller does not ask for it.
    result_.messages.push_back({level, std::move(text), event_log || level == kFatal});
  }
  RegistrationResult Fatal(std::string text, bool lacks_rights = false) {
    Add(kFatal, std::move(text));
    result_.ok = false;
    result_.lacks_rights = lacks_rights;
    return result_;
  }
  // The product's registry error path: the message, then the reason after ":\n".
  RegistrationResult Failed(const char* lead, const Failure& failure) {
    return Fatal(std::string(lead) + ":\n" + failure.text(), failure.lacks_rights());
  }
  RegistrationResult Succeeded(std::string text) {
    Add(kInformation, std::move(text));
    result_.ok = true;
    return result_;
  }

 private:
  RegistrationResult result_;
};

std::string clsid_key(const RegistrationNames& n) {
  return "CLSID\\" + n.clsid;
}
std::string app_id_key(const RegistrationNames& n) {
  return "AppID\\" + n.clsid;
}

// The command as a program path plus separate arguments, and as the product's text.
void write_command(RegistryWriter& w, const std::string& key, const char* text_name,
                   const Command& command) {
  w.Text(key, text_name, RegistryCommandText(command));
  w.Text(key, "ServerExecutable", command.program);
  w.Texts(key, "Arguments", command.arguments);
}

// Points both ProgIDs at the same CLSID, and CurVer from the plain one to the versioned one. These
// entries are the same in both forms, so they can be written before the form is switched.
void write_progid_entries(RegistryWriter& w, const RegistrationNames& n) {
  w.Text(n.versioned_progid, "", n.versioned_description);
  w.Text(n.versioned_progid + "\\CLSID", "", n.clsid);
  w.Text(n.progid, "", n.description);
  w.Text(n.progid + "\\CurVer", "", n.versioned_progid);
  w.Text(n.progid + "\\CLSID", "", n.clsid);
  w.Text(clsid_key(n), "", n.description);
  w.Text(clsid_key(n), "AppID", n.clsid);
}

void write_class_entries(RegistryWriter& w, const RegistrationNames& n, ServerForm form) {
  const std::string key = clsid_key(n);
  w.Text(key + "\\NotInsertable", "", "");
  w.Text(key + "\\ProgID", "", n.versioned_progid);
  w.Text(key + "\\Programmable", "", "");
  w.Text(key + "\\TypeLib", "", n.libid);
  w.Text(key + "\\VersionIndependentProgID", "", n.progid);
  const std::string app = app_id_key(n);
  w.Text(app, "", n.versioned_description);
  // RunAs and LocalService with its parameters exclude each other here. Each branch deletes the
  // other form's values, since a switch of form reuses the same AppID key and would otherwise
  // leave both behind.
  if (form == ServerForm::kService) {
    w.Text(app, "LocalService", kServiceName);
    w.Text(app, "ServiceParameters", std::string(" ") + kServiceArgument);
    w.DeleteValue(app, "RunAs");
  } else {
    w.Text(app, "RunAs", "Interactive User");
    w.DeleteValue(app, "LocalService");
    w.DeleteValue(app, "ServiceParameters");
  }
  // Lets COM find the AppID from the executable's file name; UnregisterServer deletes this key by
  // the same name, so both must derive it alike.
  w.Text("AppID\\" + n.program_file_key, "AppID", n.clsid);
}

// Asks systemd to read its unit folder again; a failure only warns.
void reload_systemd(const RegistrationContext& context, Report& report) {
  if (!context.reload_systemd) return;
  // The first executable systemctl is used and no second one is tried after it fails. Where
  // neither path exists, the function returns without a warning.
  for (const char* systemctl : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (access(systemctl, X_OK) != 0) continue;
    uint32_t exit_code = 0;
    if (qlx::os::spawn({systemctl, "daemon-reload"}, true, &exit_code) != 0 || exit_code != 0) {
      report.Add(kWarning, "systemd could not reload its units; run \"systemctl daemon-reload\"");
    }
    return;
  }
}

// The path depends on the bus name and not on the form, so the file of one form overwrites that of
// the other.
Failure write_activation_file(const RegistrationContext& context, const RegistrationNames& names,
                              ServerForm form, const std::string& user) {
  const std::string path = ActivationFilePath(context);
  const int error = WriteRegistrationFile(path, ActivationFileText(names, form, context.bus, user));
  return error ? file_failure(path, error) : Failure{};
}

// The service: its unit, its activation file and its record (a record that exists keeps its start
// type and error control).
Failure install_service(const RegistrationContext& context, const RegistrationNames& names,
                        const ServiceAccountChoice& account) {
  std::string user;
  // An empty unix_user stands for the system account and leaves `user` empty, which the unit text
  // takes as root.
  if (!account.unix_user.empty()) {
    const auto setting = UserSetting(account.unix_user, account.uid);
    // A named account that cannot be written as a User= setting must stop here; going on with an
    // empty `user` would run the service as root.
    if (!setting) return registry_failure(ERROR_INVALID_PARAMETER);
    user = *setting;
  }
  const std::string unit = UnitFilePath(context);
  if (const int error = WriteRegistrationFile(unit, UnitFileText(names, user))) {
    return file_failure(unit, error);
  }
  // Unlike the unit, the activation file gets root spelled out, because an empty user is not
  // passed on to it in this form.
  if (auto f = write_activation_file(context, names, ServerForm::kService,
                                     user.empty() ? std::string("root") : user)) {
    return f;
  }
  // The service record lives under LocalMachine, so it needs its own writer; the caller's writer
  // is bound to ClassesRoot.
  RegistryWriter w(qlx::os::local_registry(), Hive::LocalMachine);
  const std::string key = qlx::os::service_record_key(kServiceName);
  // Has to be asked before the first Number call, which creates the record's key and could make a
  // new service look like an existing one, leaving Start and ErrorControl unset.
  const bool existed = qlx::os::service_exists(kServiceName);
  w.Number(key, "Type", 0x10);  // own process
  if (!existed) {
    w.Number(key, "Start", 3);         // on demand
    w.Number(key, "ErrorControl", 1);  // normal
  }
  write_command(w, key, "ImagePath", names.service);
  w.Text(key, "DisplayName", kServiceDisplayName);
  w.Text(key, "ObjectName", account.account);
  w.Texts(key, "DependOnService", {"dbus.socket"});
  return registry_failure(w.error());
}

// The unit goes first: if it cannot be removed, the record stays, IsServiceInstalled still answers
// true, and a later call tries the deletion again. The activation file is left to the callers,
// which replace it or remove it.
Failure delete_service(const RegistrationContext& context) {
  const std::string unit = UnitFilePath(context);
  if (const int error = RemoveRegistrationFile(unit)) return file_failure(unit, error);
  Failure f;
  const uint32_t error = qlx::os::remove_service_record(kServiceName);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) f.registry = error;
  return f;
}

// A file that is missing or cannot be opened reads as empty text, which register_type_library then
// sees as out of date.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The type library's file beside the program (written when missing or out of date) and its
// registration, with the help folder from NlsPath.
RegistrationResult register_type_library(const RegistrationNames& names, Report& report) {
  const auto& library = qlx::com::qlx_drv_type_library();
  const std::string xml = qlx::com::type_library_xml(library);
  // Comparing first means that a current file needs no write access to the program's folder.
  if (file_text(names.type_library_file) != xml) {
    const int error = WriteRegistrationFile(names.type_library_file, xml);
    if (error) {
      // The Failure is built only to sort the errno into lacking rights or not; its text is not
      // shown.
      return report.Fatal("Error loading Server Type Library",
                          file_failure(names.type_library_file, error).lacks_rights());
    }
  }
  qlx::os::RegistryValue nls;
  std::u16string help_dir;
  // A missing NlsPath, or one of another type, is no error: the library is then registered with a
  // null help folder.
  const bool has_help = qlx::os::local_registry().query_value(
                            Hive::LocalMachine, kDriverRegistryKey, "NlsPath", &nls) == 0 &&
                        nls.type == REG_SZ;
  if (has_help) {
    std::string text(nls.data.begin(), nls.data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    help_dir = qlx::com::utf8_to_utf16(text);
  }
  const std::u16string path = qlx::com::utf8_to_utf16(names.type_library_file);
  qlx::com::ComPtr<ITypeLib> lib =
      qlx::com::ComPtr<ITypeLib>::attach(qlx::com::make_type_library(library));
  const HRESULT hr =
      RegisterTypeLib(lib.get(), path.c_str(), has_help ? help_dir.c_str() : nullptr);
  if (FAILED(hr)) {
    // The registry's access error arrives here wrapped as an HRESULT, 0x80070005, so it is
    // compared in that form and not as the plain number 5.
    return report.Fatal("Type Library registration failed during Server registration",
                        hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
  // This result only says that the caller may continue; messages gathered so far stay in `report`,
  // which gives the final result.
  RegistrationResult done;
  done.ok = true;
  return done;
}

// The AppID's authentication level and permission values.
RegistrationResult register_app_security(const RegistrationNames& names, Report& report) {
  auto& store = qlx::os::local_registry();
  const std::string key = app_id_key(names);
  {
    // A writer of its own keeps a failure here from blocking the permissions below. The failure is
    // noted for the event log and registration goes on, while a permission that cannot be written
    // is fatal.
    RegistryWriter w(store, Hive::ClassesRoot);
    w.Number(key, "AuthenticationLevel", 5);  // packet integrity
    if (w.error()) {
      report.Add(kInformation,
                 "Error encountered setting DCOM authentication level during Server registration",
                 true);
    }
  }
  const struct {
    const char* value;
    const char* failure;
  } permissions[] = {
      {"AccessPermission",
       "Error encountered setting DCOM access permissions during Server registration"},
      {"LaunchPermission",
       "Error encountered setting DCOM launch permissions during Server registration"},
  };
  for (const auto& p : permissions) {
    qlx::os::RegistryValue existing;
    // Stays empty when the value is missing or not binary. Otherwise it only views the data in
    // `existing`, which therefore has to live until UpdatedAppPermissions has returned.
    std::optional<std::span<const uint8_t>> bytes;
    if (store.query_value(Hive::ClassesRoot, key, p.value, &existing) == 0 &&
        existing.type == REG_BINARY) {
      bytes = existing.data;
    }
    // The present value is the input of the new one, so a repeated registration updates the
    // permissions instead of starting over.
    RegistryWriter w(store, Hive::ClassesRoot);
    w.Binary(key, p.value, UpdatedAppPermissions(bytes, geteuid(), getegid()));
    if (w.error()) return report.Fatal(p.failure, w.error() == ERROR_ACCESS_DENIED);
  }
  RegistrationResult done;
  done.ok = true;
  return done;
}

// `account` is null for the local server and is dereferenced in the service form only. The checks
// at the top come before the first write, so input refused there leaves the registry and the files
// as they were.
RegistrationResult register_form(const RegistrationContext& context, ServerForm form,
                                 const ServiceAccountChoice* account) {
  Report report;
  const RegistrationNames names = MakeRegistrationNames(context);
  // Checking one command covers the program path of both, since they differ only in their
  // argument.
  if (!CommandIsWritable(names.local_server)) {
    return report.Fatal(std::string(kRegistryFailure) +
                        ":\nThe program path must be absolute and hold no control characters.\n");
  }
  if (form == ServerForm::kService && !UnitCanRun(names.service)) {
    return report.Fatal(std::string(kRegistryFailure) +
                        ":\nsystemd runs no program whose path holds a quote or a backslash.\n");
  }
  // The system bus starts the local server as this account, named in a line of the activation
  // file: a plain user name, never empty (that would be root).
  std::string local_server_user;
  if (form == ServerForm::kLocalServer && context.bus == BusKind::kSystem) {
    // Passing uid 0 rules out the fallback to a number, as no uid is known here. A name with a
    // blank is refused, whereas install_service could write the same account as its uid, say
    // "1001".
    const auto setting = UserSetting(context.service_account, 0);
    if (!setting) {
      return report.Fatal(std::string(kRegistryFailure) +
                          ":\nThe local server's account must be a plain user name.\n");
    }
    local_server_user = *setting;
  }
  // This one writer serves up to the class entries and keeps its first error, so each check of
  // w.error() below also covers the writes before it.
  RegistryWriter w(qlx::os::local_registry(), Hive::ClassesRoot);
  write_progid_entries(w, names);
  if (w.error()) return report.Failed(kRegistryFailure, registry_failure(w.error()));
  const std::string local_server = clsid_key(names) + "\\LocalServer32";
  if (form == ServerForm::kService) {
    if (auto f = install_service(context, names, *account))
      return report.Failed(kRegistryFailure, f);
    reload_systemd(context, report);
    // LocalServer32 goes only after the service is installed, so a failed installation leaves the
    // earlier local server's command in place. An error of this deletion is kept in `w` and
    // reported after write_class_entries, which then writes nothing.
    w.DeleteKey(local_server);
  } else {
    write_command(w, local_server, "", names.local_server);
    if (w.error()) return report.Failed(kRegistryFailure, registry_failure(w.error()));
    // The service is deleted only once the local server's command is written. Its activation file
    // is not removed but overwritten in the next step.
    if (IsServiceInstalled()) {
      if (auto f = delete_service(context)) return report.Failed(kRegistryFailure, f);
      reload_systemd(context, report);
    }
    if (auto f =
            write_activation_file(context, names, ServerForm::kLocalServer, local_server_user)) {
      return report.Failed(kRegistryFailure, f);
    }
  }
  write_class_entries(w, names, form);
  if (w.error()) return report.Failed(kRegistryFailure, registry_failure(w.error()));
  if (auto r = register_type_library(names, report); !r.ok) return r;
  if (auto r = register_app_security(names, report); !r.ok) return r;
  return report.Succeeded("Server registration was successful");
}

}  // namespace

RegistrationResult RegisterServer(const RegistrationContext& context) {
  return register_form(context, ServerForm::kLocalServer, nullptr);
}

RegistrationResult RegisterService(const RegistrationContext& context,
                                   const ServiceAccountChoice& account) {
  return register_form(context, ServerForm::kService, &account);
}

// Works for either form, and also when little or nothing is registered, because missing keys and
// files count as removed. The CLSID key is deleted last among the registry entries, after the
// service or LocalServer32.
RegistrationResult UnregisterServer(const RegistrationContext& context) {
  Report report;
  const RegistrationNames names = MakeRegistrationNames(context);
  RegistryWriter w(qlx::os::local_registry(), Hive::ClassesRoot);
  const std::string key = clsid_key(names);
  for (const std::string& k :
       {"AppID\\" + names.program_file_key, app_id_key(names), names.progid + "\\CurVer",
        names.progid + "\\CLSID", names.progid, names.versioned_progid + "\\CLSID",
        names.versioned_progid, key + "\\VersionIndependentProgID", key + "\\TypeLib",
        key + "\\Programmable", key + "\\ProgID", key + "\\NotInsertable"}) {
    w.DeleteKey(k);
  }
  // Checked before the service is touched, so a registry failure up to here leaves the service
  // installed.
  if (w.error()) return report.Failed(kUnregistryFailure, registry_failure(w.error()));
  if (IsServiceInstalled()) {
    if (auto f = delete_service(context)) {
      return report.Fatal(std::string("Error deleting service ") + kServiceName +
                              " during Server unregistration:\n" + f.text(),
                          f.lacks_rights());
    }
    reload_systemd(context, report);
  } else {
    w.DeleteKey(key + "\\LocalServer32");
  }
  w.DeleteKey(key);
  if (w.error()) return report.Failed(kUnregistryFailure, registry_failure(w.error()));
  // Needed in both forms, since delete_service removes the unit and the record but not this file.
  const std::string activation = ActivationFilePath(context);
  if (const int error = RemoveRegistrationFile(activation)) {
    return report.Failed(kUnregistryFailure, file_failure(activation, error));
  }
  return report.Succeeded("Server unregistration was successful");
}

RegistrationResult SelfRegisterServer(const RegistrationContext& context) {
  RegistrationResult result = RegisterServer(context);
  // Success and any failure other than missing rights go back unchanged.
  if (result.ok || !result.lacks_rights) return result;
  // Fatal adds its message just before the result is returned, so the last message is the one that
  // explains the failure.
  std::string reason = result.messages.empty() ? std::string() : result.messages.back().text;
  RegistrationResult goes_on;
  goes_on.ok = true;
  // ok together with lacks_rights tells the caller that the start may continue although the
  // registration is incomplete. Entries written before the failure stay.
  goes_on.lacks_rights = true;
  goes_on.messages.push_back(
      {kWarning, "The server starts without registering itself (no rights to write it):\n" + reason,
       false});
  return goes_on;
}

bool IsServiceInstalled() {
  return qlx::os::service_exists(kServiceName);
}

// Three answers are possible: nothing without a service, an empty string when ObjectName is
// missing or not text, else the account. ModeOfInstalledAccount takes the empty string as the
// system account.
std::optional<std::string> InstalledServiceAccount() {
  if (!IsServiceInstalled()) return std::nullopt;
  qlx::os::RegistryValue value;
  if (qlx::os::local_registry().query_value(Hive::LocalMachine,
                                            qlx::os::service_record_key(kServiceName), "ObjectName",
                                            &value) != 0 ||
      value.type != REG_SZ) {
    return std::string();
  }
  std::string text(value.data.begin(), value.data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace qlx::server::registration
