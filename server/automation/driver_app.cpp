/*
 * Sets up the server's automation object, connects it to the current driver and takes both down in
 * order. The constructor only prepares logging; InitInterfaces makes the sub-objects and starts
 * watching for vanished clients, and SetDriver brings in a driver, which may be replaced or
 * released later. The client counts live in the ledger, outside the driver, and
 * UpdateDriverStatusBlock copies them into whichever driver is present. A vanished client is
 * passed to the traffic monitor, then the alarm connections, then the ledger's side.
 */
#include "server/automation/driver_app.h"

#include <exception>

#include "platform/com/activation.h"
#include "platform/os/clock.h"
#include "server/automation/alarm_connection.h"
#include "server/automation/config_confinement.h"
#include "server/automation/data_scope_connection.h"
#include "server/automation/driver_app_errors.h"
#include "server/automation/interfaces.h"
#include "server/automation/server_document.h"
#include "server/automation/server_utilities.h"
#include "server/engine/data_block.h"
#include "server/engine/driver.h"
#include "server/log/access_warnings.h"
#include "server/log/alarm_text.h"
#include "server/log/server_msg.h"

namespace {

constexpr const char* kDriverAcronym = "QLX";
constexpr const char* kNoTypeInfo = "Failed to load type information for interface ";

}  // namespace

CDriverApp::CDriverApp(CInterfaces* owner)
    : qlx::server::DualPart<IQLXDriver, IDriver>(owner), owner_(owner) {
  Log(CServerMsg::kDebug3, "Creating new CDriverApp Object (" + AddressText(this) + ") at " +
                               std::to_string(qlx::os::system_clock().tick_ms()) + " ms\n");
  CServerMsg* log = owner_->Startup().log;
  access_warnings_ = std::make_shared<qlx::server::AccessWarnings>(
      log, log ? log->clock() : qlx::os::system_clock());
  // The hook holds its own share of the warnings object and not `this`, so a call still running on
  // another thread during destruction has a live object to use.
  qlx::com::set_access_log_hook(
      [warnings = access_warnings_](std::string_view caller, std::string_view warning) {
        warnings->Refused(caller, warning);
      });
}

// The order matters: the hook and the vanished-client listener go first, because the listener
// calls into this object and its sub-objects. The listener number and the process flag are still 0
// and false when InitInterfaces did not get that far, so only what was taken is given back. The
// driver goes before the sub-objects, with its frame sink unhooked first.
CDriverApp::~CDriverApp() {
  qlx::com::set_access_log_hook(nullptr);
  access_warnings_->Detach();
  if (vanished_listener_ != 0) qlx::com::remove_peer_vanished_listener(vanished_listener_);
  if (holds_server_process_) CoReleaseServerProcess();
  WriteDriverDefaults();
  if (driver_) driver_->SetScopeFrameSink(nullptr);
  driver_.reset();
  connect_callback_.reset();
  opc_.reset();
  message_.reset();
  error_info_.reset();
}

void CDriverApp::Log(int level, const std::string& text) const {
  if (CServerMsg* log = owner_->Startup().log) log->Log(level, text, false, 0, {});
}

void CDriverApp::Warn(const std::string& text) const {
  if (CServerMsg* log = owner_->Startup().log) log->Log(CServerMsg::kWarning, text, true, 0, text);
}

bool CDriverApp::InitInterfaces() {
  CServerMsg* log = owner_->Startup().log;
  // Answers false with or without a log, so that a failing step can log and return in one
  // statement.
  auto fatal = [&](uint32_t id, const char* what, const char* object) {
    if (log) log->LogNumbered(CServerMsg::kFatal, id, what, object);
    return false;
  };
  full_name_ = owner_->Startup().module_path;
  // The folder keeps its final slash: "/usr/bin/srv" gives "/usr/bin/". A module path without a
  // slash leaves path_ empty.
  if (const auto slash = full_name_.rfind('/'); slash != std::string::npos) {
    path_ = full_name_.substr(0, slash + 1);
  }
  // The default configuration folder is where clients' file commands are confined.
  default_config_path_ = qlx::server::ConfigurationRoot();
  // back() needs a non-empty string, which holds because ConfigurationRoot answers at least "/";
  // that root gets no second slash.
  if (default_config_path_.back() != '/') default_config_path_ += '/';
  acronym_ = kDriverAcronym;
  // Runs after the folder has been set to the root, so a reading that ends early still leaves a
  // usable folder, and before the next line, which takes the default file as the current
  // configuration.
  ReadDriverDefaults();
  full_config_name_ = full_default_config_name_;
  if (!LoadTypeInfo(owner_->TypeLib())) {
    return fatal(40023, kNoTypeInfo, "IDriver");
  }
  error_info_ = std::make_unique<CImpISupportErrorInfo>(this);
  message_ = std::make_unique<CImpIDriverMessage>(this);
  if (!message_->Init(owner_->TypeLib())) {
    // Logs both the missing type information and the failed initialization, then removes the two
    // sub-objects made so far. The process hold and the listener come later, so there is nothing
    // else to undo.
    fatal(40023, kNoTypeInfo, "IDriverMessage");
    message_.reset();
    error_info_.reset();
    return fatal(40005, "Server object initialization error:  ", "IDriverMessage");
  }
  opc_ = std::make_unique<CImpIOPCConnections>(this);
  connect_callback_ = std::make_unique<CImpIConnectCallback>(this);
  // Paired with CoReleaseServerProcess in the destructor through the flag set next; without the
  // flag a failed initialization would release a hold it never took.
  CoAddRefServerProcess();
  holds_server_process_ = true;
  // Clients' calls run on this thread, and a client's going away is reported on the thread that
  // serves its connection: this one. Reports from other connections' threads are no concern.
  const std::thread::id home = std::this_thread::get_id();
  vanished_listener_ =
      qlx::com::add_peer_vanished_listener([this, home](const qlx::com::PeerId& peer) {
        if (std::this_thread::get_id() == home) ClientVanished(peer);
      });
  return true;
}

void CDriverApp::ClientVanished(const qlx::com::PeerId& peer) {
  if (qlx::server::CDataScopeConnect* scope = owner_->DataScope()) scope->ClientVanished(peer);
  if (connect_callback_) connect_callback_->ClientVanished(peer);
  AttachmentsVanished(peer);
}

DriverServices CDriverApp::Services() const {
  DriverServices services;
  services.log = owner_->Startup().log;
  // The callback captures this object, so a driver made with these services must not outlive it.
  services.configuration_modified = [this] { SetConfigurationModified(); };
  return services;
}

// Leaves the counts and name_ as they are; SetDriver gives the next driver the counts and takes a
// new name from it.
void CDriverApp::ReleaseDriver() {
  if (!driver_) return;
  driver_->SetScopeFrameSink(nullptr);
  driver_.reset();
}

// A missing driver is made before the present one is touched, so when the constructor throws a
// standard exception the answer is false and the old driver stays in use. This also means that
// both exist for a moment; a caller that needs the old one's common memory freed first has to call
// ReleaseDriver beforehand.
bool CDriverApp::SetDriver(std::unique_ptr<CDriver> driver) {
  if (!driver) {
    try {
      driver = std::make_unique<CDriver>(Services());
    } catch (const std::exception&) {
      return false;
    }
  }
  if (driver_) driver_->SetScopeFrameSink(nullptr);
  driver_ = std::move(driver);
  // Passes null when the owner has no traffic monitor, which leaves the driver without a frame
  // sink.
  driver_->SetScopeFrameSink(owner_->DataScope());
  name_ = driver_->Description();
  // The counts may already be above 0 when a driver is exchanged, so the new one gets them now and
  // not only at the next change.
  UpdateDriverStatusBlock();
  return true;
}

ISupportErrorInfo* CDriverApp::ErrorInfoObject() const {
  return error_info_.get();
}
IDriverMessage* CDriverApp::MessageObject() const {
  return message_.get();
}
IOPCConnections* CDriverApp::OpcConnectionsObject() const {
  return opc_.get();
}
IConnectCallback* CDriverApp::ConnectCallbackObject() const {
  return connect_callback_.get();
}

void CDriverApp::ZeroClientCounts() {
  // Must be read before the ledger is cleared, since afterwards the sum is 0 and the alarm library
  // would stay loaded.
  const bool poll_stub_attached = ledger_.Sum(qlx::server::Attachment::kPoll) > 0;
  ledger_.Clear();
  if (poll_stub_attached) LoadAlarmLibrary(false);
}

void CDriverApp::ClientCountsChanged() {
  UpdateDriverStatusBlock();
}

void CDriverApp::SetConfigurationModified() const {
  if (IServerDocument* document = owner_->Startup().document) document->SetModified(true);
}

void CDriverApp::UpdateDriverStatusBlock() {
  if (!driver_) return;
  driver_->UpdateDriverStatusBlock(owner_->References(), NioAttachments(),
                                   static_cast<uint32_t>(OpcConnections()), PollAttachments());
}

// ---- Automation methods -----------------------------------------------------------------------
// The method groups live in driver_app_tree_methods.cpp, driver_app_property_methods.cpp,
// driver_app_address_methods.cpp and driver_app_control_methods.cpp. RegisterExceptionV1 and
// ReadData2 answer E_NOTIMPL for good, without an error object.

HRESULT CDriverApp::RegisterExceptionV1(int16_t, int32_t, int32_t, int32_t, char, int16_t) {
  return E_NOTIMPL;
}

HRESULT CDriverApp::ReadData2(int32_t, VARIANT, VARIANT, VARIANT*, VARIANT*, VARIANT*) {
  return E_NOTIMPL;
}

HRESULT CDriverApp::GetRawDataBlockContent(int32_t block, VARIANT* content) {
  return qlx::server::GuardedCall("GetRawDataBlockContent", [&]() -> HRESULT {
    // Handle 0 names the driver itself, so it can never be a data block.
    if (block == 0 || content == nullptr) return SetComError(E_INVALIDARG);
    // Frees whatever value the caller left in the variant before it is filled. This happens ahead
    // of the lookup, so an unknown handle also leaves the variant empty. The variant must have
    // been initialized, because VariantClear reads its type.
    if (const HRESULT cleared = VariantClear(content); FAILED(cleared)) {
      return SetComError(cleared);
    }
    // Blocks are destroyed only on this thread, so the one found stays alive for the call.
    CDataBlock* data_block =
        driver_ ? driver_->Handles().FindDataBlock(static_cast<uint32_t>(block)) : nullptr;
    // Having no driver and having no such block give the same answer.
    if (data_block == nullptr) return SetComError(E_INVALIDARG);
    const HRESULT hr = data_block->GetRawDataBlockContent(content);
    return FAILED(hr) ? SetComError(hr) : hr;
  });
}
