#pragma once
// CInterfaces: the controlling object of the server's one COM object. It owns the identity and
// the reference count that every interface pointer of the object shares, answers
// QueryInterface for all of them, and decides whether the server may shut down. One instance,
// made by start-up, lives until shut-down (Release never deletes it).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/type_info.h"
#include "platform/com/unknown.h"

class CDriverApp;
class CServerMsg;
class IServerDocument;
class IServerWindow;

namespace qlx::server {
class CDataScopeConnect;
class CRemoteRegistry;
}  // namespace qlx::server

// The bus object path of the server's one object.
inline constexpr const char* kServerObjectPath = "/Kelvrad/QLXDrv";

// What start-up hands the server object.
struct ServerStartup {
  // The server's message log; null logs nothing.
  CServerMsg* log = nullptr;
  // Asks the main window to close (it then asks CanShutdown).
  std::function<void()> post_close;
  // Whether the document is importing a CSV file.
  std::function<bool()> import_running;
  // The configuration document (not owned; outlives the server object); null keeps no
  // modified flag.
  IServerDocument* document = nullptr;
  // The main window (not owned; outlives the server object); null: Quit and showing the window
  // fail, and the window counts as hidden.
  IServerWindow* window = nullptr;
  // The server program's full path.
  std::string module_path;
  // The command line carried "AUTOMATION" or "EMBEDDING".
  bool started_by_com = false;
  // The server's service is installed.
  bool service_installed = false;
};

class CInterfaces final : public IUnknown {
 public:
  explicit CInterfaces(ServerStartup startup);
  // Revokes the running-object-table registration and destroys the server objects.
  ~CInterfaces() override;
  CInterfaces(const CInterfaces&) = delete;
  CInterfaces& operator=(const CInterfaces&) = delete;

  // IUnknown, IDispatch, IDriver, IQLXDriver: the server object; ISupportErrorInfo,
  // IDataScopeConnect, IDriverMessage, IOPCConnections, IConnectCallback: its sub-objects;
  // IRemoteRegistry: this computer's registry for other computers (remote_registry.h).
  HRESULT QueryInterface(REFIID iid, void** object) override;
  uint32_t AddRef() override;
  // At zero every client is taken as gone: the started-by-COM flag and the client counts are
  // cleared, activations stop (so no client receives an object that is about to close) and the
  // main window is asked to close.
  uint32_t Release() override;

  // False while started by COM; else true when no NIO and no poll-stub attachment is counted.
  bool CanShutdown() const;
  // Loads the type library LIBID_QLXDrv 7.0 from the registry (message 40019 at the fatal level
  // when it cannot).
  bool LoadServerTypeLib();
  ITypeLib* TypeLib() const { return type_lib_.get(); }
  // Whether the server's service "QLXDrv" is installed on this computer.
  static bool IsServerServiceInstalled();

  // The server objects, owned from here on (made by the class factory).
  void SetServerObjects(std::unique_ptr<CDriverApp> server,
                        std::unique_ptr<qlx::server::CDataScopeConnect> data_scope);
  // Revokes the registration, cuts the object off from the clients that still hold it (its
  // exports withdrawn, their calls refused from then on) and destroys the server objects
  // (shut-down, on the apartment's thread outside any call to the object).
  void DestroyServerObjects();
  CDriverApp* ServerObject() const { return server_.get(); }
  // The object's identity: the IUnknown that QueryInterface answers (the server object's).
  IUnknown* Identity() const;
  qlx::server::CDataScopeConnect* DataScope() const { return data_scope_.get(); }

  const ServerStartup& Startup() const { return startup_; }
  bool StartedByCom() const { return started_by_com_.load() != 0; }
  bool ServiceInstalled() const { return startup_.service_installed; }
  uint32_t RotCookie() const { return rot_cookie_; }
  void SetRotCookie(uint32_t cookie) { rot_cookie_ = cookie; }
  uint32_t References() const { return refs_.load(); }

  // Mirrors the counts into the driver's status block (when there is a server object).
  void UpdateDriverStatusBlock();

 private:
  ServerStartup startup_;
  std::unique_ptr<CDriverApp> server_;
  std::unique_ptr<qlx::server::CDataScopeConnect> data_scope_;
  std::unique_ptr<qlx::server::CRemoteRegistry> registry_;
  qlx::com::ComPtr<ITypeLib> type_lib_;
  std::atomic<uint32_t> started_by_com_;
  uint32_t rot_cookie_ = 0;
  std::atomic<uint32_t> refs_{0};
};
