#pragma once
// The server's help: one HTML document (help/QLXDrv.html, installed beside the program as
// "QLXDrv.html"), opened with the desktop's opener (xdg-open) started from an argument vector
// with absolute paths, never through a shell (platform/os/spawn.h). The server opens it only
// for a person at a desktop: when a display exists and the server runs neither as root nor as
// a service. Otherwise, and when it cannot be opened, the server logs why at warning level.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CServerMsg;

namespace qlx::server::window {

struct HelpContext {
  std::string document;  // absolute path of the help document
  bool display = false;  // a display exists to show it on
  bool service = false;  // the server runs as a service
  bool root = false;     // the server runs as root
};

enum class HelpOutcome {
  kOpened,
  kNoDisplay,
  kService,
  kRoot,
  kNoDocument,   // the document is missing (or its path is not absolute)
  kNoOpener,     // no desktop opener is installed
  kStartFailed,  // the opener could not be started
};

// Starts argv[0] (an absolute path) with its arguments without waiting; a Win32 error number.
using HelpSpawner = std::function<uint32_t(const std::vector<std::string>& argv)>;

// The desktop openers looked for, in order.
const std::vector<std::string>& DesktopOpeners();
// The first of `candidates` that is an absolute path of an executable file; empty when none.
std::string FindDesktopOpener(const std::vector<std::string>& candidates);
// The help document of the program at `program_path`: "QLXDrv.html" in the program's folder.
std::string HelpDocumentPath(const std::string& program_path);

// Opens the help document or logs why not. `spawn` null: qlx::os::spawn, detached.
HelpOutcome OpenHelp(const HelpContext& context, CServerMsg* log, const HelpSpawner& spawn = {},
                     const std::vector<std::string>& openers = DesktopOpeners());

}  // namespace qlx::server::window
