#pragma once
// CServerProgram: the QLXDrv program between its command line and its end. It runs the start
// (startup_steps.h) with the real parts, answers the main window's close requests by the close
// rules, takes the end signals (SIGTERM, SIGHUP: always an orderly shutdown) and shuts down in
// order:
//   "Server shutdown"; the running-object-table registration and the class object revoked (no
//   new client); the object withdrawn from the bus and cut off from the clients that still hold
//   it (their later calls refused) before it is destroyed, which writes its defaults back; COM
//   left; the single-instance lock released; the service reported stopped. The message log,
//   owned by the caller, goes last and writes its settings back.
// Main thread only; it never runs inside a call to the server object (the main loop calls
// Shutdown after it has ended).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/os/instance_lock.h"
#include "platform/os/service_notifier.h"
#include "platform/os/ui_prompt.h"
#include "server/files/driver_app_holder.h"
#include "server/files/server_doc.h"
#include "server/program/document_slot.h"
#include "server/program/service_dispatcher.h"
#include "server/program/startup_steps.h"

class CInterfaces;
class CImpIClassFactory;
class CServerMsg;
class IServerWindow;

struct ProgramParts {
  CServerMsg* log = nullptr;
  // The main window (not owned); it outlives the program.
  IServerWindow* window = nullptr;
  Registrar* registrar = nullptr;
  qlx::os::ServiceNotifier* notifier = nullptr;
  // Asks the close question; null: the process's prompt.
  qlx::os::UiPrompt* prompt = nullptr;
  // The program's full path, as it is.
  std::string module_path;
  // Ends the main loop (it may be called inside a call; the loop ends after it).
  std::function<void()> quit;
  // Makes the main window once the server object and the document exist (the window works on
  // both); false when it cannot be made. Null: `window` is the main window as it is.
  std::function<bool()> attach_window;
};

class CServerProgram final : private StartupSteps {
 public:
  explicit CServerProgram(ProgramParts parts);
  // Shuts down when that has not happened yet.
  ~CServerProgram() override;
  CServerProgram(const CServerProgram&) = delete;
  CServerProgram& operator=(const CServerProgram&) = delete;

  // The start; `arguments` are the command line after the program path.
  StartOutcome Start(const std::vector<std::string>& arguments);

  // The main window was asked to close (by the user, Quit, the last client's release).
  void OnCloseRequest();
  // The main window applied the close rules itself and they let the server close.
  void OnCloseApproved() { EndLoop(); }
  // SIGTERM or SIGHUP: the server shuts down in order, also with the SCADA host attached (which
  // is logged and reported).
  void OnTermination(int signal_number);
  // The bus connection went away: nothing can reach the server any more.
  void OnBusLost();
  // Whether the main loop was asked to end.
  bool Ending() const { return ending_; }

  void Shutdown();

  CInterfaces* Interfaces() const { return interfaces_.get(); }
  qlx::server::CServerDoc* Document() const { return document_.get(); }
  ServiceState ServiceRunState() const;

 private:
  // StartupSteps.
  bool InitializeCom() override;
  LockOutcome TakeSingleInstanceLock(bool started_by_com) override;
  RegistrationResult Register(bool as_service, const std::vector<std::string>& arguments) override;
  RegistrationResult Unregister() override;
  RegistrationResult SelfRegister() override;
  bool ServiceInstalled() override;
  bool CreateServerObject(bool started_by_com, bool service_installed) override;
  bool LoadTypeLibrary() override;
  bool CreateClassFactory() override;
  bool RegisterClassObject() override;
  bool HoldOwnReference() override;
  void StartServiceDispatcher() override;
  bool OpenConfiguration() override;
  bool AttachMainWindow() override;
  bool ResumeClassObjects() override;
  void LogStarted(bool new_configuration) override;
  void AutoStartDriver() override;
  void ReportRunning() override;

  void Fatal(const char* text) const;
  void EndLoop();

  ProgramParts parts_;
  bool com_initialized_ = false;
  bool ending_ = false;
  bool shut_down_ = false;
  std::unique_ptr<qlx::os::InstanceLock> lock_;
  qlx::server::DocumentSlot document_slot_;
  std::unique_ptr<CInterfaces> interfaces_;
  qlx::com::ComPtr<CImpIClassFactory> factory_;
  uint32_t class_cookie_ = 0;
  qlx::com::ComPtr<IUnknown> own_reference_;
  bool published_ = false;
  std::unique_ptr<qlx::server::DriverAppHolder> holder_;
  std::unique_ptr<qlx::server::CServerDoc> document_;
  std::unique_ptr<CServiceDispatcher> dispatcher_;
};
