#pragma once
// The server's side of the service manager while its service is installed: it reports the run
// state (start pending, running, stop pending, stopped) through the service notifier. The stop
// control is SIGTERM, which the program's main loop reads; it then reports stop pending, shuts
// down in order and reports stopped. Main thread only.
#include <cstdint>

#include "platform/os/service_notifier.h"

class CServerMsg;

enum class ServiceState : uint8_t { kNone, kStartPending, kRunning, kStopPending, kStopped };

class CServiceDispatcher {
 public:
  CServiceDispatcher(qlx::os::ServiceNotifier& notifier, CServerMsg* log);

  // Connects to the service manager and reports start pending. When the program was not started
  // by it, logs and reports to the event log "Error starting Service Control Dispatcher" and
  // answers false: the program runs on as an ordinary server.
  bool Start();
  // Start-up is complete: running.
  void Running();
  // The stop control arrived: stop pending.
  void Stopping();
  // Shut down: stopped (after stop pending, when the stop did not come from the manager).
  void Stopped();

  // Whether Start connected.
  bool Connected() const { return connected_; }
  ServiceState State() const { return state_; }

 private:
  void Report(ServiceState state);

  qlx::os::ServiceNotifier& notifier_;
  CServerMsg* log_;
  bool connected_ = false;
  ServiceState state_ = ServiceState::kNone;
};
