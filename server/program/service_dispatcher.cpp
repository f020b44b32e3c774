#include "server/program/service_dispatcher.h"

#include "server/log/server_msg.h"

namespace {

constexpr const char* kDispatcherError = "Error starting Service Control Dispatcher";

// The notification of each state (the service manager learns "ready" and "stopping"; the
// status text is what it shows).
const char* Notification(ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending:
      return "STATUS=Starting";
    case ServiceState::kRunning:
      return "READY=1\nSTATUS=Running";
    case ServiceState::kStopPending:
      return "STOPPING=1\nSTATUS=Stopping";
    case ServiceState::kStopped:
      return "STATUS=Stopped";
    case ServiceState::kNone:
      break;
  }
  return nullptr;
}

}  // namespace

CServiceDispatcher::CServiceDispatcher(qlx::os::ServiceNotifier& notifier, CServerMsg* log)
    : notifier_(notifier), log_(log) {}

bool CServiceDispatcher::Start() {
  if (!notifier_.available()) {
    // Reported to the event log: at this point of the start no window keeps the log's rows.
    if (log_) {
      log_->Log(CServerMsg::kError, kDispatcherError, true, 0, kDispatcherError);
    }
    return false;
  }
  connected_ = true;
  Report(ServiceState::kStartPending);
  return true;
}

void CServiceDispatcher::Running() {
  if (state_ == ServiceState::kStartPending) Report(ServiceState::kRunning);
}

void CServiceDispatcher::Stopping() {
  if (state_ == ServiceState::kStartPending || state_ == ServiceState::kRunning) {
    Report(ServiceState::kStopPending);
  }
}

void CServiceDispatcher::Stopped() {
  Stopping();
  if (state_ == ServiceState::kStopPending) Report(ServiceState::kStopped);
}

void CServiceDispatcher::Report(ServiceState state) {
  if (!connected_) return;
  state_ = state;
  notifier_.notify(Notification(state));
}
