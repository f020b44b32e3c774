/*
 * Decides whether the help document can be shown and, if so, starts a desktop opener on it.
 * OpenHelp makes its checks in a fixed order, and the first that fails settles the outcome. Each
 * refusal goes through one lambda, which logs the reason with the document's path and hands the
 * outcome back. kOpened tells only that the opener was started, not that the document appeared.
 */
#include "server/window/help_opener.h"

#include <unistd.h>

#include "platform/os/spawn.h"
#include "platform/os/win_error.h"
#include "server/log/server_msg.h"

namespace qlx::server::window {
namespace {

constexpr const char* kHelpFileName = "QLXDrv.html";

bool absolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace

const std::vector<std::string>& DesktopOpeners() {
  static const std::vector<std::string> openers = {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open",
                                                   "/bin/xdg-open"};
  return openers;
}

std::string FindDesktopOpener(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    // Without the first test a relative name would be looked up in the current folder.
    if (absolute(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string HelpDocumentPath(const std::string& program_path) {
  // The "/" is kept, so "/opt/qlx/server" gives "/opt/qlx/QLXDrv.html". A path without one gives
  // the bare file name, which OpenHelp then refuses as not absolute.
  const size_t slash = program_path.rfind('/');
  return (slash == std::string::npos ? std::string() : program_path.substr(0, slash + 1)) +
         kHelpFileName;
}

HelpOutcome OpenHelp(const HelpContext& context, CServerMsg* log, const HelpSpawner& spawn,
                     const std::vector<std::string>& openers) {
  const auto refuse = [&](HelpOutcome outcome, const std::string& why) {
    if (log != nullptr) {
      const std::string text = "Help not opened (" + why + "):  " + context.document;
      log->Log(CServerMsg::kWarning, text, false, 0, text);
    }
    return outcome;
  };
  if (!context.display) return refuse(HelpOutcome::kNoDisplay, "no display");
  if (context.service) return refuse(HelpOutcome::kService, "the server runs as a service");
  if (context.root) return refuse(HelpOutcome::kRoot, "the server runs as root");
  if (!absolute(context.document) || ::access(context.document.c_str(), R_OK) != 0) {
    return refuse(HelpOutcome::kNoDocument, "no help document");
  }
  const std::string opener = FindDesktopOpener(openers);
  if (opener.empty()) return refuse(HelpOutcome::kNoOpener, "no desktop opener");
  // The path is one element of the vector, so blanks in it need no quoting.
  const std::vector<std::string> argv = {opener, context.document};
  const uint32_t result = spawn ? spawn(argv) : qlx::os::spawn(argv, false);
  if (result != ERROR_SUCCESS) {
    return refuse(HelpOutcome::kStartFailed, "error " + std::to_string(result));
  }
  return HelpOutcome::kOpened;
}

}  // namespace qlx::server::window
