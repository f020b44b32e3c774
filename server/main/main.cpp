// QLXDrv: the I/O server program. It starts by hand, on behalf of a client (bus activation with
// "/Automation") or as the service ("/Service" under systemd), obeys its registration switches,
// and then runs its main thread on a Qt event loop that also serves the thread's COM apartment:
// every call on the server object runs there, one at a time. SIGTERM, SIGINT and SIGHUP end it
// in order; so do a permitted close of the main window and the loss of the bus.
#include <unistd.h>
#include <csignal>

#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/apartment.h"
#include "platform/com/app_security.h"
#include "platform/os/service_notifier.h"
#include "platform/os/termination_signal.h"
#include "platform/os/ui_prompt.h"
#include "server/log/server_msg.h"
#include "server/main/server_registrar.h"
#include "server/main/window_slot.h"
#include "server/program/server_program.h"
#include "server/window/help_opener.h"
#include "server/window/main_frame.h"
#include "server/window/recent_files.h"
#include "server/window/server_control.h"
#include "server/window/window_prompt.h"

namespace {

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

std::string ModulePath(const char* argv0) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
}

// Without a display, or as a service, Qt runs on its offscreen platform.
void ChooseQtPlatform(bool as_service) {
  if (as_service || (!EnvironmentSet("DISPLAY") && !EnvironmentSet("WAYLAND_DISPLAY"))) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
}

// Started by a session bus (activation): that bus is the one to serve.
void UseStartingBus() {
  const char* bus = std::getenv("QLX_BUS");
  const char* starter = std::getenv("DBUS_STARTER_ADDRESS");
  if (bus != nullptr && std::strcmp(bus, "session") == 0 && starter != nullptr && *starter) {
    setenv("DBUS_SESSION_BUS_ADDRESS", starter, 1);
  }
}

// Ends the main loop (and any dialog's loop inside it). Not QCoreApplication::quit: that first
// asks the windows to close, and a shown main window answers a close with the close rules, which
// may ask or refuse; the program has already decided to end.
void QuitLoop() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread keeps the end signals blocked.
  qlx::os::TerminationSignal termination(true);
  // A write to a closed pipe (stderr of a reader that went away) fails instead of ending the
  // server before its settings are written back.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string module_path = ModulePath(argv[0]);
  qlx::os::SystemdServiceNotifier notifier;
  const bool as_service = notifier.available();
  ChooseQtPlatform(as_service);
  UseStartingBus();

  QApplication app(argc, argv);
  // Message boxes are shown only where someone can answer them, and only on the main thread.
  const bool interactive = !as_service && qlx::os::interactive_display_available();
  qlx::server::window::QtUiPrompt qt_prompt(interactive);
  qlx::os::set_ui_prompt(&qt_prompt);

  CServerMsg log;
  WindowSlot window;
  const std::string help_document = qlx::server::window::HelpDocumentPath(module_path);
  ServerRegistrar registrar(&log, module_path, interactive, [&] {
    qlx::server::window::HelpContext help;
    help.document = help_document;
    help.display = interactive;
    help.service = as_service;
    help.root = geteuid() == 0;
    qlx::server::window::OpenHelp(help, &log);
  });
  qlx::server::window::RecentFileList recent(qlx::server::window::DefaultProfilePath());
  recent.Load();
  std::unique_ptr<qlx::server::window::InterfacesControl> control;
  std::unique_ptr<qlx::server::window::CMainFrame> frame;
  CServerProgram* running = nullptr;
  ProgramParts parts;
  parts.log = &log;
  parts.window = &window;
  parts.registrar = &registrar;
  parts.notifier = &notifier;
  parts.module_path = module_path;
  parts.quit = QuitLoop;
  // The window works on the server object and the document, which start-up makes first.
  parts.attach_window = [&] {
    if (running == nullptr || running->Interfaces() == nullptr || running->Document() == nullptr) {
      return false;
    }
    control = std::make_unique<qlx::server::window::InterfacesControl>(*running->Interfaces());
    qlx::server::window::MainFrameServices services;
    services.log = &log;
    services.document = running->Document();
    services.server = control.get();
    services.recent = &recent;
    services.display = interactive;
    services.service = as_service;
    services.help_document = help_document;
    services.quit = [&] { running->OnCloseApproved(); };
    frame = std::make_unique<qlx::server::window::CMainFrame>(std::move(services));
    window.Set(frame.get());
    return true;
  };
  int exit_code = 0;
  {
    CServerProgram program(std::move(parts));
    running = &program;
    window.on_close = [&program] { program.OnCloseRequest(); };
    const StartOutcome outcome = program.Start(arguments);
    if (outcome.run) {
      // Calls are admitted by the AppID's access permission from here on (the built-in rule
      // stays when it is missing or unreadable).
      qlx::com::use_app_id_access_permission(CLSID_QLXDrv);
      QSocketNotifier apartment(qlx::com::apartment_event_fd(), QSocketNotifier::Read);
      QTimer due;
      due.setSingleShot(true);
      const auto serve = [&] {
        const int due_ms = qlx::com::apartment_dispatch();
        if (!qlx::com::local_bus_connected()) {
          program.OnBusLost();
        } else if (due_ms >= 0) {
          due.start(due_ms);
        }
      };
      QObject::connect(&apartment, &QSocketNotifier::activated, serve);
      QObject::connect(&due, &QTimer::timeout, serve);
      QSocketNotifier ending(termination.fd(), QSocketNotifier::Read);
      QObject::connect(&ending, &QSocketNotifier::activated, [&] {
        if (!termination.received()) return;
        ending.setEnabled(false);
        program.OnTermination(termination.signal_number());
      });
      serve();
      if (!program.Ending()) QApplication::exec();
    } else {
      exit_code = outcome.exit_code;
    }
    program.Shutdown();
    window.on_close = nullptr;
    window.Set(nullptr);
    frame.reset();
    control.reset();
    running = nullptr;
  }
  qlx::os::set_ui_prompt(nullptr);
  return exit_code;
}
