#pragma once
// The names and values that registration writes, built from the context: ProgIDs, descriptions,
// the two commands (a program path plus separate arguments), the service and its files.
#include <string>
#include <vector>

#include "server/program/registration/registration_context.h"

namespace qlx::server::registration {

inline constexpr const char* kServiceName = "QLXDrv";  // DriverServiceName
inline constexpr const char* kServiceDisplayName = "QLX Server";
inline constexpr const char* kLocalServerArgument = "/Automation";
inline constexpr const char* kServiceArgument = "/Service";

// A command: never split at blanks, never run through a shell.
struct Command {
  std::string program;
  std::vector<std::string> arguments;
};

struct RegistrationNames {
  std::string clsid;                  // "{...}", also the AppID
  std::string libid;                  // "{...}"
  std::string progid;                 // "Kelvrad.QLXDrv"
  std::string versioned_progid;       // "Kelvrad.QLXDrv.7"
  std::string description;            // product name
  std::string versioned_description;  // product name + " 7.2"
  std::string program_file_key;       // the program's file name upper-cased (a key name)
  std::string type_library_file;      // the program path + ".tlb"
  std::string bus_name;               // the class's bus name (QLX_INSTANCE applies)
  Command local_server;               // program /Automation
  Command service;                    // program /Service
};

RegistrationNames MakeRegistrationNames(const RegistrationContext& context);

// The systemd unit's file name ("QLXDrv.service") and the activation file's name (bus name +
// ".service"), each in its folder.
std::string UnitFilePath(const RegistrationContext& context);
std::string ActivationFilePath(const RegistrationContext& context);

}  // namespace qlx::server::registration
