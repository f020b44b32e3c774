#pragma once
// CDriverApp: the server's automation object (IDriver and IQLXDriver) with its sub-objects
// (ISupportErrorInfo, IDriverMessage, IOPCConnections, IConnectCallback). One instance, made by
// the class factory and owned by CInterfaces; every interface pointer shares the controlling
// object's identity. It keeps the client counts that the driver's status block mirrors.
//
// The automation methods are grouped by job in driver_app_*_methods.cpp; every method from
// slot 8 on follows the exception convention (driver_app_errors.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/call_context.h"
#include "server/automation/client_ledger.h"
#include "server/automation/driver_app_parts.h"
#include "server/engine/driver.h"
#include "server/engine/object_handles.h"

class CImpIConnectCallback;
class CInterfaces;

namespace qlx::server {
class AccessWarnings;
}

// Declares an interface method from its definition.
#define QLX_SERVER_DECLARE_METHOD(method, ...) \
  HRESULT method(QLX_PP_FOR(QLX_COM_PARAM_DECL, QLX_PP_COMMA, __VA_ARGS__)) override;

class CDriverApp final : public qlx::server::DualPart<IQLXDriver, IDriver> {
 public:
  // Logs the runtime's refusals of callers from now on (server/log/access_warnings.h).
  explicit CDriverApp(CInterfaces* owner);
  // Stops logging refusals, releases the server process, destroys the sub-objects (ending every
  // alarm connection), detaches the traffic monitor from the driver and clears the owner's
  // pointer.
  ~CDriverApp() override;

  // Reads its facts, takes the type information of IDriver and makes the sub-objects; then
  // holds the server process once and watches for client processes that go away. Failures are
  // logged at the fatal level.
  bool InitInterfaces();

  // A client process went away without undoing its attachments: its traffic-monitor sink, its
  // alarm connections and its OPC connections are let go, and the status block is updated.
  void ClientVanished(const qlx::com::PeerId& peer);

  // Takes over the driver (the document's new or loaded configuration); none given makes a new,
  // empty one. The driver mirrors the counts in its status block and gets the traffic monitor as
  // its frame sink. The previous driver is destroyed. False when no driver could be made.
  bool SetDriver(std::unique_ptr<CDriver> driver = nullptr);
  // Destroys the driver and its tree (threads stopped and joined, store blocks freed), so that a
  // new one can take the common memory; the server is without a driver until SetDriver.
  void ReleaseDriver();
  // The services a driver made for the server object gets (its message log).
  DriverServices Services() const;
  CDriver* Driver() const { return driver_.get(); }
  // Kind of the live object that a client's handle names: the driver for 0, kNone when no
  // channel, device or data block of the tree has it (or there is no driver).
  qlx::server::ObjectKind GetObjectKind(int32_t handle) const;
  // The handle of the first channel, device or data block of that name, letter case aside (an
  // empty name is the driver, 0); false, *handle untouched, when nothing bears it.
  bool FindObjectByName(std::string_view name, int32_t* handle) const;

  // The defaults under the product's DriverDefaults key: the default configuration file's folder
  // and name, and whether the configuration is saved when the SCADA host lets go. Failures are
  // logged (40002, 40003) and end the reading or writing at that point. The folder and the file
  // read are confined to the configuration root whoever wrote them (config_confinement.h): one
  // outside it is not used (a warning names it): the folder becomes the root and no default
  // file is opened.
  void ReadDriverDefaults();
  void WriteDriverDefaults() const;
  const std::string& DefaultConfigFilePath() const { return default_config_path_; }
  const std::string& DefaultConfigFileName() const { return default_config_name_; }
  const std::string& FullDefaultConfigFileName() const { return full_default_config_name_; }
  const std::string& FullConfigFileName() const { return full_config_name_; }
  uint32_t SaveOnRelease() const { return save_on_release_; }
  // FileSaveOnHMXExit, as the server window's SaveOnHMXExit command toggles it.
  void SetSaveOnRelease(uint32_t save) { save_on_release_ = save; }
  // The configuration's full path; its file name and folder follow from it.
  void SetConfigFileNames(const std::string& full_name);

  CInterfaces* Owner() const { return owner_; }
  ISupportErrorInfo* ErrorInfoObject() const;
  IDriverMessage* MessageObject() const;
  IOPCConnections* OpcConnectionsObject() const;
  IConnectCallback* ConnectCallbackObject() const;
  CImpIConnectCallback* AlarmConnections() const { return connect_callback_.get(); }

  // Client counts: the sums of the ledger of what each client process holds.
  qlx::server::ClientLedger& Ledger() { return ledger_; }
  // After a change of the ledger: the driver's status block follows it.
  void ClientCountsChanged();
  int32_t OpcConnections() const {
    return static_cast<int32_t>(ledger_.Sum(qlx::server::Attachment::kOpc));
  }
  uint32_t NioAttachments() const { return ledger_.Sum(qlx::server::Attachment::kNio); }
  uint32_t PollAttachments() const { return ledger_.Sum(qlx::server::Attachment::kPoll); }
  // Every client gone: the NIO, poll-stub and OPC counts become 0 (the SCADA host's alarm
  // library is freed when a poll stub was attached).
  void ZeroClientCounts();
  // Mirrors the COM references and the client counts into the driver's status block.
  void UpdateDriverStatusBlock();
  // Marks the configuration as changed since it was last loaded or saved (the document's flag).
  void SetConfigurationModified() const;
  // Writes a message to the server's log.
  void Log(int level, const std::string& text) const;

  const std::string& FullName() const { return full_name_; }
  const std::string& Path() const { return path_; }

  QLX_IDRIVER_METHODS(QLX_SERVER_DECLARE_METHOD)
  QLX_IQLXDRIVER_METHODS(QLX_SERVER_DECLARE_METHOD)

 private:
  // Control methods (driver_app_control_methods.cpp).
  // A client process's attachments went away (detached, or the process ended): the alarm
  // library is freed with the last poll stub, whose going also runs the host's release steps.
  void AttachmentsVanished(const qlx::com::PeerId& peer);
  void PollStubsDetached(uint32_t before);
  void ReleaseHost();
  // Logs a warning, also to the event log.
  void Warn(const std::string& text) const;
  // The defaults as stored, and their confinement (ReadDriverDefaults).
  void ReadDefaultValues();
  void ConfineDefaults();
  HRESULT DocumentFailure() const;
  HRESULT SaveOrOpen(BSTR path, bool open);
  // Tree methods (driver_app_tree_methods.cpp): the answer of an add method to the add
  // protocol's result (object_adds.h).
  HRESULT Added(HRESULT hr, uint32_t new_handle, int32_t* handle, const char* log_text);

  CInterfaces* const owner_;
  std::unique_ptr<CDriver> driver_;
  std::unique_ptr<CImpISupportErrorInfo> error_info_;
  std::unique_ptr<CImpIDriverMessage> message_;
  std::unique_ptr<CImpIOPCConnections> opc_;
  std::unique_ptr<CImpIConnectCallback> connect_callback_;
  // Shared with the access log hook, which may be running on another thread.
  std::shared_ptr<qlx::server::AccessWarnings> access_warnings_;
  std::string acronym_;
  std::string name_;
  std::string path_;
  std::string full_name_;
  std::string config_name_;
  std::string config_path_;
  std::string full_config_name_;
  std::string default_config_path_;
  std::string default_config_name_;
  std::string full_default_config_name_;
  bool holds_server_process_ = false;
  uint64_t vanished_listener_ = 0;
  uint32_t save_on_release_ = 1;
  qlx::server::ClientLedger ledger_;
};
