/*
 * Runs the start as a chain of early returns: a checked step that fails ends it with exit code 1,
 * and nothing is undone here. The command line is classified once, before the lock, and the result
 * steers the lock, the registration branches and the later steps. A completed registration or
 * another server already serving ends with code 0.
 */
#include "server/program/startup_steps.h"

#include "server/program/command_line.h"

namespace {

constexpr StartOutcome kRun{true, 0};
constexpr StartOutcome kEnded{false, 0};
constexpr StartOutcome kFailed{false, 1};

// Anything but kDone is a failure here, kNoRights included, whereas the SelfRegister check in
// RunStartup stops only on kFailed.
StartOutcome Registered(RegistrationResult result) {
  return result == RegistrationResult::kDone ? kEnded : kFailed;
}

}  // namespace

StartOutcome RunStartup(StartupSteps& steps, const std::vector<std::string>& arguments) {
  if (!steps.InitializeCom()) return kFailed;
  const CommandSwitch which = ClassifyCommandLine(arguments);
  switch (steps.TakeSingleInstanceLock(which == CommandSwitch::kAutomation)) {
    case LockOutcome::kTaken:
      break;
    case LockOutcome::kAnotherServes:
      return kEnded;
    case LockOutcome::kDenied:
      return kFailed;
  }
  switch (which) {
    case CommandSwitch::kUnregServer:
      return Registered(steps.Unregister());
    case CommandSwitch::kRegServer:
      return Registered(steps.Register(false, arguments));
    case CommandSwitch::kRegService:
      return Registered(steps.Register(true, arguments));
    case CommandSwitch::kAutomation:
    case CommandSwitch::kNone:
      break;
  }
  const bool by_com = which == CommandSwitch::kAutomation;
  // A client's start never asks, so this is false for it and the dispatcher step is skipped too.
  const bool service_installed = !by_com && steps.ServiceInstalled();
  if (!by_com && !service_installed) {
    if (steps.SelfRegister() == RegistrationResult::kFailed) return kFailed;
  }
  if (!steps.CreateServerObject(by_com, service_installed) || !steps.LoadTypeLibrary() ||
      !steps.CreateClassFactory() || !steps.RegisterClassObject()) {
    return kFailed;
  }
  if (!by_com && !steps.HoldOwnReference()) return kFailed;
  if (service_installed) steps.StartServiceDispatcher();
  const bool new_configuration = steps.OpenConfiguration();
  if (!steps.AttachMainWindow() || !steps.ResumeClassObjects()) return kFailed;
  steps.LogStarted(new_configuration);
  steps.AutoStartDriver();
  steps.ReportRunning();
  return kRun;
}
