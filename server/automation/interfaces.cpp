/*
 * Gives the server's COM interfaces one shared reference count and ties that count to shut-down.
 * SetServerObjects must run before QueryInterface can hand anything out; from then on a successful
 * query takes a reference through AddRef. The Release that reaches zero clears the started-by-COM
 * flag and the client counts, stops activations and then asks the main window to close, which
 * leads back to CanShutdown. DestroyServerObjects undoes the registrations while the server object
 * still exists, and only then frees it.
 */
#include "server/automation/interfaces.h"

#include "common/global_object_name.h"
#include "common/interfaces/qlx_drv.h"
#include "platform/com/activation.h"
#include "platform/com/object_paths.h"
#include "platform/com/publishing.h"
#include "platform/com/running_object_table.h"
#include "server/automation/data_scope_connection.h"
#include "server/automation/driver_app.h"
#include "server/automation/remote_registry.h"
#include "server/log/server_msg.h"

// startup_ is declared first in the class, so it already holds the moved value when
// started_by_com_ reads it.
CInterfaces::CInterfaces(ServerStartup startup)
    : startup_(std::move(startup)),
      registry_(std::make_unique<qlx::server::CRemoteRegistry>(this)),
      started_by_com_(startup_.started_by_com ? 1u : 0u) {}

CInterfaces::~CInterfaces() {
  DestroyServerObjects();
}

HRESULT CInterfaces::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  try {
    CDriverApp* server = server_.get();
    // Without a server object every interface is refused, even IRemoteRegistry, whose object
    // exists from construction.
    if (!server) return E_NOINTERFACE;
    // These four answer with the same pointer as Identity(), which keeps the IUnknown identity
    // stable as COM requires.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, IID_IDriver) || IsEqualIID(iid, IID_IQLXDriver)) {
      *object = static_cast<IQLXDriver*>(server);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
      *object = server->ErrorInfoObject();
    } else if (IsEqualIID(iid, IID_IDataScopeConnect)) {
      *object = static_cast<IDataScopeConnect*>(data_scope_.get());
    } else if (IsEqualIID(iid, IID_IDriverMessage)) {
      *object = server->MessageObject();
    } else if (IsEqualIID(iid, IID_IOPCConnections)) {
      *object = server->OpcConnectionsObject();
    } else if (IsEqualIID(iid, IID_IConnectCallback)) {
      *object = server->ConnectCallbackObject();
    } else if (IsEqualIID(iid, IID_IRemoteRegistry)) {
      *object = static_cast<IRemoteRegistry*>(registry_.get());
    }
    // An unknown iid and a null sub-object both end here, before a reference is counted.
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  } catch (...) {
    *object = nullptr;
    return E_FAIL;
  }
}

uint32_t CInterfaces::AddRef() {
  const uint32_t count = refs_.fetch_add(1) + 1;
  UpdateDriverStatusBlock();
  return count;
}

uint32_t CInterfaces::Release() {
  uint32_t count = refs_.load();
  // Never below zero: a stray Release is not allowed to wrap the count.
  do {
    if (count == 0) return 0;
  } while (!refs_.compare_exchange_weak(count, count - 1));
  // A failed exchange reloads count, so the zero test runs again. Here count still holds the value
  // before the decrement: 1 becomes 0, and only that caller goes on to close.
  --count;
  if (count > 0) {
    UpdateDriverStatusBlock();
    return count;
  }
  // Must come before post_close: CanShutdown answers false while this flag is set.
  started_by_com_.store(0);
  if (server_) server_->ZeroClientCounts();
  // No new client may receive the object that is about to close.
  CoSuspendClassObjects();
  if (startup_.post_close) startup_.post_close();
  UpdateDriverStatusBlock();
  return 0;
}

IUnknown* CInterfaces::Identity() const {
  return static_cast<IQLXDriver*>(server_.get());
}

bool CInterfaces::CanShutdown() const {
  if (started_by_com_.load() != 0) return false;
  if (!server_) return true;
  return server_->NioAttachments() == 0 && server_->PollAttachments() == 0;
}

bool CInterfaces::IsServerServiceInstalled() {
  return IsServiceInstalled("QLXDrv");
}

bool CInterfaces::LoadServerTypeLib() {
  type_lib_.reset();
  if (FAILED(LoadRegTypeLib(LIBID_QLXDrv, kQlxDrvTypeLibMajor, kQlxDrvTypeLibMinor,
                            kQlxDrvTypeLibLocale, type_lib_.put())) ||
      !type_lib_) {
    if (startup_.log) {
      startup_.log->Log(CServerMsg::kFatal, "Error loading Server Type Library", true, 40019,
                        "Error loading Server Type Library");
    }
    return false;
  }
  return true;
}

void CInterfaces::SetServerObjects(std::unique_ptr<CDriverApp> server,
                                   std::unique_ptr<qlx::server::CDataScopeConnect> data_scope) {
  server_ = std::move(server);
  data_scope_ = std::move(data_scope);
  // Clients find the object at its known path.
  if (server_) qlx::com::set_identity_path(Identity(), kServerObjectPath);
}

void CInterfaces::DestroyServerObjects() {
  // A zero cookie means nothing is registered. Clearing it lets the destructor run this again
  // after shut-down without a second revoke.
  if (rot_cookie_ != 0) {
    RevokeActiveObject(rot_cookie_, nullptr);
    rot_cookie_ = 0;
  }
  if (server_) {
    // Clients that still hold the object lose it before it goes: the runtime lets go of the
    // pointers it exported, and their later calls are refused.
    CoDisconnectObject(Identity(), 0);
    qlx::com::clear_identity_path(Identity());
  }
  // The server object detaches the traffic monitor from the driver before it goes.
  server_.reset();
  data_scope_.reset();
}

void CInterfaces::UpdateDriverStatusBlock() {
  if (server_) server_->UpdateDriverStatusBlock();
}
