#pragma once
// The order of the server program's start: each step is a function of StartupSteps, so that the
// order is one piece of code (RunStartup) and a test can run it against fakes. A step that
// fails ends the start; the program then shuts down what was started and ends.
//
//  1. COM for the main thread (apartment-threaded);
//  2. the single-instance lock; a start by a client that meets another server of this instance
//     still starting ends quietly once that server serves (the client's call reaches it);
//  3. the command line: a registration switch registers or unregisters and ends the program;
//     "AUTOMATION"/"EMBEDDING" marks a start by a client; any other start asks whether the
//     service is installed;
//  4. neither by a client nor with the service installed: register as a local server first
//     (without the rights to, the start goes on without it);
//  5. the server object (CInterfaces), the type library, the class factory with the object,
//     the class object registered suspended;
//  6. not by a client: the program's own reference (the running object table, the object on the
//     bus from now on);
//  7. the service installed: the service dispatcher;
//  8. the default configuration, or a new one; the main window; the class objects resumed;
//     "Server initialized" and what was loaded; the driver started when DriverAutoStart says so;
//     the service reported running.
#include <string>
#include <vector>

#include "server/program/registrar.h"

enum class LockOutcome {
  kTaken,
  // Another server of this instance took it and now owns the bus name: nothing left to do.
  kAnotherServes,
  // Another server holds it ("Second instance of server denied launch" was logged).
  kDenied,
};

class StartupSteps {
 public:
  virtual ~StartupSteps() = default;
  virtual bool InitializeCom() = 0;
  // `started_by_com`: the start of a client's activation, which may meet a server still starting.
  virtual LockOutcome TakeSingleInstanceLock(bool started_by_com) = 0;
  virtual RegistrationResult Register(bool as_service,
                                      const std::vector<std::string>& arguments) = 0;
  virtual RegistrationResult Unregister() = 0;
  // The local-server registration of a start by hand; kNoRights (it could not be written for
  // lack of rights, which it logged as a warning) lets the start go on.
  virtual RegistrationResult SelfRegister() = 0;
  virtual bool ServiceInstalled() = 0;
  virtual bool CreateServerObject(bool started_by_com, bool service_installed) = 0;
  virtual bool LoadTypeLibrary() = 0;
  virtual bool CreateClassFactory() = 0;
  virtual bool RegisterClassObject() = 0;
  virtual bool HoldOwnReference() = 0;
  // Not being under a service manager is no failure: the program runs on as a plain server.
  virtual void StartServiceDispatcher() = 0;
  // Answers whether a new, empty configuration was made (none named, or it could not be opened).
  virtual bool OpenConfiguration() = 0;
  virtual bool AttachMainWindow() = 0;
  virtual bool ResumeClassObjects() = 0;
  virtual void LogStarted(bool new_configuration) = 0;
  virtual void AutoStartDriver() = 0;
  virtual void ReportRunning() = 0;
};

struct StartOutcome {
  // Whether the program runs now (else it ends with `exit_code`).
  bool run = false;
  int exit_code = 0;
};

StartOutcome RunStartup(StartupSteps& steps, const std::vector<std::string>& arguments);
