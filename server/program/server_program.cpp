/*
 * Carries one server process through its life. Start hands the object to RunStartup, which calls
 * back into the step methods; each step leaves its result in a member that later steps and
 * Shutdown rely on. While the main loop runs, close requests, end signals and a lost bus all come
 * down to EndLoop, which only asks the loop to finish. Shutdown then takes everything down in a
 * fixed order and copes with a start that stopped halfway, because each part is checked before it
 * is undone.
 */
#include "server/program/server_program.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "common/interfaces/qlx_drv.h"
#include "common/registry.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/publishing.h"
#include "platform/com/running_object_table.h"
#include "platform/os/win_error.h"
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"
#include "server/automation/driver_app_factory.h"
#include "server/automation/interfaces.h"
#include "server/automation/server_window.h"
#include "server/log/server_msg.h"
#include "server/program/close_rules.h"
#include "server/program/starting_server.h"

namespace {

// Also the stem of the single-instance lock's name, so changing it would let servers with the old
// and the new name run side by side.
constexpr const char* kAcronym = "QLX";
constexpr const char* kDriverKey = "Software\\Kelvrad\\Drivers\\QLX";

}  // namespace

CServerProgram::CServerProgram(ProgramParts parts) : parts_(std::move(parts)) {}

// Does nothing when the main loop's owner has already called Shutdown.
CServerProgram::~CServerProgram() {
  Shutdown();
}

StartOutcome CServerProgram::Start(const std::vector<std::string>& arguments) {
  return RunStartup(*this, arguments);
}

// Only logs; it neither throws nor ends the program. The steps that call it return their failure
// themselves.
void CServerProgram::Fatal(const char* text) const {
  if (parts_.log) parts_.log->Log(CServerMsg::kFatal, text, true, 0, text);
}

void CServerProgram::EndLoop() {
  // The flag is set before quit is called, so quit runs at most once, even when a close request
  // and a signal both arrive or quit leads back here.
  if (ending_) return;
  ending_ = true;
  if (parts_.quit) parts_.quit();
}

// ---- Start ------------------------------------------------------------------------------------

bool CServerProgram::InitializeCom() {
  // S_FALSE, COM already initialized on this thread, is a success too and also needs its
  // CoUninitialize. The flag is set after success only, so Shutdown keeps the calls balanced.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    Fatal("Error initializing OLE libraries");
    return false;
  }
  com_initialized_ = true;
  return true;
}

// The lock is named "QLXDriver". A start by hand that finds it taken is denied at once. A start by
// COM waits, since the holder may still be starting or already ending: it then either gets the
// lock, finds the class name owned and yields with kAnotherServes and no error, or is denied like
// the other.
LockOutcome CServerProgram::TakeSingleInstanceLock(bool started_by_com) {
  const std::string name = std::string(kAcronym) + "Driver";
  lock_ = qlx::os::InstanceLock::try_acquire(name);
  if (lock_) return LockOutcome::kTaken;
  if (started_by_com) {
    StartingServerLooks looks;
    // Assigning to lock_ inside the look keeps a lock won during the wait. A local result would
    // release it again when the look returns.
    looks.take_lock = [&] { return (lock_ = qlx::os::InstanceLock::try_acquire(name)) != nullptr; };
    looks.name_owned = [] { return qlx::com::class_name_owned(CLSID_QLXDrv); };
    looks.pause = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    switch (AwaitStartingServer(looks, qlx::os::system_clock())) {
      case StartingServer::kLockTaken:
        return LockOutcome::kTaken;
      case StartingServer::kNameOwned:
        return LockOutcome::kAnotherServes;
      case StartingServer::kNotServing:
        break;
    }
  }
  Fatal("Second instance of server denied launch");
  return LockOutcome::kDenied;
}

// Without a registrar the three registration steps report kFailed, so a request is not mistaken
// for done.
RegistrationResult CServerProgram::Register(bool as_service,
                                            const std::vector<std::string>& arguments) {
  if (!parts_.registrar) return RegistrationResult::kFailed;
  return parts_.registrar->RegisterServer(as_service, arguments);
}

RegistrationResult CServerProgram::Unregister() {
  if (!parts_.registrar) return RegistrationResult::kFailed;
  return parts_.registrar->UnregisterServer();
}

RegistrationResult CServerProgram::SelfRegister() {
  if (!parts_.registrar) return RegistrationResult::kFailed;
  return parts_.registrar->SelfRegisterServer();
}

bool CServerProgram::ServiceInstalled() {
  return CInterfaces::IsServerServiceInstalled();
}

// Builds the server's surroundings before a document exists. The document is therefore reached
// through the address of document_slot_, which OpenConfiguration fills later, and import_running
// looks at document_ when it is called, not now.
bool CServerProgram::CreateServerObject(bool started_by_com, bool service_installed) {
  ServerStartup startup;
  startup.log = parts_.log;
  IServerWindow* window = parts_.window;
  startup.post_close = [window] {
    if (window) window->PostClose();
  };
  startup.import_running = [this] { return document_ && document_->IsImporting(); };
  startup.document = &document_slot_;
  startup.window = parts_.window;
  startup.module_path = parts_.module_path;
  startup.started_by_com = started_by_com;
  startup.service_installed = service_installed;
  interfaces_ = std::make_unique<CInterfaces>(std::move(startup));
  // The sink captures this object and is installed process-wide, so Shutdown must replace it with
  // an empty one before the program object goes.
  qlx::server::SetComErrorSink({parts_.log, [this](uint32_t) {
                                  if (document_) document_->ClearLastError();
                                }});
  return true;
}

bool CServerProgram::LoadTypeLibrary() {
  return interfaces_->LoadServerTypeLib();
}

bool CServerProgram::CreateClassFactory() {
  factory_ = qlx::com::make_object<CImpIClassFactory>(interfaces_.get());
  if (!factory_->CreateServerObjects()) {
    // A factory without its server objects is dropped, so Shutdown does not find a half-made one.
    factory_.reset();
    return false;
  }
  return true;
}

// REGCLS_SUSPENDED keeps activations out until ResumeClassObjects, so no client gets in while the
// configuration is still being opened. A cookie of 0 tells Shutdown that there is nothing to
// revoke.
bool CServerProgram::RegisterClassObject() {
  if (FAILED(CoRegisterClassObject(CLSID_QLXDrv, factory_->identity(), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &class_cookie_))) {
    class_cookie_ = 0;
    Fatal("Error registering Server Class Factory with OLE");
    return false;
  }
  return true;
}

// The program's own reference keeps the server object alive while no client holds one. It is taken
// through the factory, as a client's would be, and a success that yields a null pointer counts as
// failure. published_ is set last, so after a failed publish Shutdown releases the reference
// without withdrawing the object.
bool CServerProgram::HoldOwnReference() {
  if (FAILED(factory_->CreateInstance(nullptr, IID_IUnknown, own_reference_.put_void())) ||
      !own_reference_) {
    Fatal("Error creating Server Application Object");
    return false;
  }
  // The object is on the bus at its path from now on, before any client asks for it.
  if (FAILED(qlx::com::publish_object(own_reference_.get(), kServerObjectPath))) {
    Fatal("Error creating Server Application Object");
    return false;
  }
  published_ = true;
  return true;
}

void CServerProgram::StartServiceDispatcher() {
  // Without a notifier there is no dispatcher; the later service reports are then skipped and
  // ServiceRunState gives kNone.
  if (!parts_.notifier) return;
  dispatcher_ = std::make_unique<CServiceDispatcher>(*parts_.notifier, parts_.log);
  dispatcher_->Start();
}

// The result is not success or failure: true means a new configuration was made, false that the
// default file was opened. A file name that is empty or ends in "/", or a file that does not open,
// leads to New. The slot is filled before Open, so the document can already be reached through it
// while the file loads.
bool CServerProgram::OpenConfiguration() {
  CDriverApp* server = interfaces_->ServerObject();
  holder_ = std::make_unique<qlx::server::DriverAppHolder>(*server);
  qlx::server::DocumentServices services;
  services.log = parts_.log;
  services.holder = holder_.get();
  services.acronym = kAcronym;
  document_ = std::make_unique<qlx::server::CServerDoc>(std::move(services));
  document_slot_.Set(document_.get());
  const std::string& full_name = server->FullDefaultConfigFileName();
  // A name that is only the folder names no file.
  if (!full_name.empty() && full_name.back() != '/' && document_->Open(full_name)) return false;
  document_->New();
  return true;
}

bool CServerProgram::AttachMainWindow() {
  // Runs after the document exists, and a null callback means that the window was there from the
  // beginning. Either way the step succeeds only with a window present.
  if (parts_.attach_window && !parts_.attach_window()) return false;
  return parts_.window != nullptr;
}

bool CServerProgram::ResumeClassObjects() {
  return SUCCEEDED(CoResumeClassObjects());
}

void CServerProgram::LogStarted(bool new_configuration) {
  if (!parts_.log) return;
  parts_.log->Log(CServerMsg::kInformation, "Server initialized", false, 0, {});
  const std::string loaded =
      new_configuration
          ? std::string("New configuration created")
          : "Configuration file " + interfaces_->ServerObject()->FullConfigFileName() + " loaded";
  parts_.log->Log(CServerMsg::kInformation, loaded, false, 0, {});
}

// A missing key, a missing value and 0 all mean no automatic start. Start is called only when the
// driver can be asked and says that it is not running.
void CServerProgram::AutoStartDriver() {
  CRegistry registry;
  uint32_t auto_start = 0;
  if (registry.OpenKey(kDriverKey, "", KEY_READ) != ERROR_SUCCESS ||
      registry.ReadValue("DriverAutoStart", &auto_start) != ERROR_SUCCESS || auto_start == 0) {
    return;
  }
  CDriverApp* server = interfaces_->ServerObject();
  int16_t running = 0;
  if (SUCCEEDED(server->get_Running(&running)) && running == 0) server->Start();
}

void CServerProgram::ReportRunning() {
  if (dispatcher_) dispatcher_->Running();
}

// ---- Running ----------------------------------------------------------------------------------

void CServerProgram::OnCloseRequest() {
  // Once the end has begun, further requests are ignored, so no question appears during the
  // shutdown.
  if (ending_ || shut_down_) return;
  // Without the interfaces there is no server object to protect and no close rule to apply.
  if (!interfaces_) return EndLoop();
  qlx::os::UiPrompt& prompt = parts_.prompt ? *parts_.prompt : qlx::os::ui_prompt();
  const bool visible = parts_.window && parts_.window->IsVisible();
  switch (DecideClose(interfaces_->CanShutdown(), visible, prompt, parts_.log)) {
    case CloseAction::kClose:
      EndLoop();
      break;
    case CloseAction::kHide:
      // Hiding goes through the server object's Visible property, and the loop runs on for the
      // clients that remain.
      if (CDriverApp* server = interfaces_->ServerObject()) server->put_Visible(0);
      break;
    case CloseAction::kDenied:
      break;
  }
}

// Unlike a close request, a signal asks nobody and cannot be refused. An attachment of either
// kind, NIO or poll, only adds a warning. The service is reported as stopping before the loop is
// asked to end, so the report does not wait for calls still in progress.
void CServerProgram::OnTermination(int signal_number) {
  if (ending_ || shut_down_) return;
  CDriverApp* server = interfaces_ ? interfaces_->ServerObject() : nullptr;
  if (server && (server->NioAttachments() != 0 || server->PollAttachments() != 0) && parts_.log) {
    const std::string text =
        std::string(signal_number == SIGHUP ? "The session ended" : "Termination requested") +
        " while the SCADA host is attached: the server shuts down";
    parts_.log->Log(CServerMsg::kWarning, text, true, 0, text);
  }
  if (dispatcher_) dispatcher_->Stopping();
  EndLoop();
}

void CServerProgram::OnBusLost() {
  if (ending_ || shut_down_) return;
  if (parts_.log) {
    parts_.log->Log(CServerMsg::kError, "Connection to the bus lost: the server shuts down", true,
                    0, "Connection to the bus lost: the server shuts down");
  }
  EndLoop();
}

ServiceState CServerProgram::ServiceRunState() const {
  return dispatcher_ ? dispatcher_->State() : ServiceState::kNone;
}

// ---- Shutdown ---------------------------------------------------------------------------------

void CServerProgram::Shutdown() {
  // Marking the shutdown first makes a second call, such as the destructor's, return at once.
  // ending_ is set directly and not through EndLoop, so quit is not called for a loop that is
  // already over.
  if (shut_down_) return;
  shut_down_ = true;
  ending_ = true;
  if (dispatcher_) dispatcher_->Stopping();
  CServerMsg* log = parts_.log;
  if (log) log->Log(CServerMsg::kInformation, "Server shutdown", false, 0, {});
  // A failed revoke is logged and the shutdown goes on, since the remaining steps must still run.
  // The cookie is cleared in either case so that it is not revoked twice.
  if (interfaces_ && interfaces_->RotCookie() != 0) {
    if (FAILED(RevokeActiveObject(interfaces_->RotCookie(), nullptr)) && log) {
      log->Log(CServerMsg::kError, "Error removing Application Object from active OLE status",
               false, 0, {});
    }
    interfaces_->SetRotCookie(0);
  }
  if (class_cookie_ != 0) {
    if (FAILED(CoRevokeClassObject(class_cookie_)) && log) {
      log->Log(CServerMsg::kError, "Error removing Class Object from active OLE status", false, 0,
               {});
    }
    class_cookie_ = 0;
  }
  // Withdrawing needs the pointer, so it comes before own_reference_ is released.
  if (published_) {
    qlx::com::withdraw_object(own_reference_.get());
    published_ = false;
  }
  // The program's own reference goes before the object does; the clients' references are cut
  // when it is destroyed.
  own_reference_.reset();
  // The document works on the server object's driver: it goes first.
  document_slot_.Set(nullptr);
  // The slot is emptied first, so nothing reaches the document through it while it is being
  // destroyed. The holder follows because the document was given a plain pointer to it.
  document_.reset();
  holder_.reset();
  // The server objects go while the interfaces still exist, and the factory goes before the
  // interfaces because it was made with a plain pointer to them.
  if (interfaces_) interfaces_->DestroyServerObjects();
  factory_.reset();
  interfaces_.reset();
  // Kept until here so that errors raised while the objects are torn down are still logged; by
  // then the sink finds document_ empty and skips it.
  qlx::server::SetComErrorSink({});
  if (com_initialized_) {
    CoUninitialize();
    com_initialized_ = false;
  }
  // Released only after COM is left. Sooner, a waiting second instance could take the lock and
  // start beside a server that is still ending.
  lock_.reset();
  if (dispatcher_) dispatcher_->Stopped();
}
