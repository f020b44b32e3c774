#pragma once
// The server program's command line: its switches are found as substrings of the upper-cased
// arguments (joined by blanks; never of the program path), tested in a fixed order so that the
// first hit wins and "UNREGSERVER" is never taken for "REGSERVER".
#include <string>
#include <vector>

enum class CommandSwitch {
  kUnregServer,  // remove the registration and end
  kRegServer,    // register as a local server and end
  kRegService,   // register as a service and end
  kAutomation,   // started on behalf of a client ("AUTOMATION" or "EMBEDDING")
  kNone,         // anything else: by hand, or as the service (" /Service")
};

// `arguments`: the command line after the program path.
CommandSwitch ClassifyCommandLine(const std::vector<std::string>& arguments);

// The registration switches end the program once they are done.
inline bool IsRegistrationSwitch(CommandSwitch which) {
  return which == CommandSwitch::kUnregServer || which == CommandSwitch::kRegServer ||
         which == CommandSwitch::kRegService;
}
