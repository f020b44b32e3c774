/*
 * Builds the server's single automation object and its data-scope object, then gives clients
 * interfaces of that one object. CreateServerObjects must succeed first: it passes both objects to
 * CInterfaces, and CreateInstance takes the server object from there. CInterfaces also keeps the
 * running object table cookie, which is how later calls know that registration is done.
 */
#include "server/automation/driver_app_factory.h"

#include <memory>
#include <new>
#include <string>

#include "platform/com/activation.h"
#include "platform/com/running_object_table.h"
#include "server/automation/data_scope_connection.h"
#include "server/automation/driver_app.h"
#include "server/automation/interfaces.h"
#include "server/log/server_msg.h"

CImpIClassFactory::CImpIClassFactory(CInterfaces* interfaces) : interfaces_(interfaces) {}

bool CImpIClassFactory::CreateServerObjects() {
  CServerMsg* log = interfaces_->Startup().log;
  // Answers false itself, so a failing step can log and return in one statement; a null log only
  // drops the message.
  auto fatal = [&](uint32_t id, const char* what, const char* object) {
    if (log) log->LogNumbered(CServerMsg::kFatal, id, what, object);
    return false;
  };
  // Both objects stay in unique_ptrs until the end, so an early return frees them and CInterfaces
  // never receives a half-built pair.
  std::unique_ptr<CDriverApp> server(new (std::nothrow) CDriverApp(interfaces_));
  if (!server) return fatal(40004, "Server object creation error:  ", "DriverApp");
  // The sub-objects find the owner's type library and data-scope object through CInterfaces.
  std::unique_ptr<qlx::server::CDataScopeConnect> data_scope(
      new (std::nothrow) qlx::server::CDataScopeConnect(interfaces_, log));
  if (!data_scope) return fatal(40004, "Server object creation error:  ", "DataScopeConnect");
  if (!server->InitInterfaces()) {
    return fatal(40005, "Server object initialization error:  ", "DriverApp");
  }
  if (!data_scope->Init(interfaces_->TypeLib())) {
    return fatal(40005, "Server object initialization error:  ", "DataScopeConnect");
  }
  interfaces_->SetServerObjects(std::move(server), std::move(data_scope));
  return true;
}

HRESULT CImpIClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  CDriverApp* server = interfaces_->ServerObject();
  if (!server) return E_UNEXPECTED;
  // Zero means not registered yet. A failed registration leaves it at zero, so the next
  // CreateInstance tries again.
  if (interfaces_->RotCookie() == 0) {
    uint32_t cookie = 0;
    const HRESULT hr = RegisterActiveObject(static_cast<IQLXDriver*>(server), CLSID_QLXDrv,
                                            ACTIVEOBJECT_WEAK, &cookie);
    if (FAILED(hr)) {
      if (CServerMsg* log = interfaces_->Startup().log) {
        log->Log(CServerMsg::kFatal, "Application Object ROT registration failed", true, 40026,
                 "Application Object ROT registration failed");
      }
      return hr;
    }
    interfaces_->SetRotCookie(cookie);
  }
  return interfaces_->QueryInterface(iid, object);
}

HRESULT CImpIClassFactory::LockServer(int32_t lock) {
  if (lock) {
    // The count is process-wide: when CoReleaseServerProcess brings it to zero, COM suspends the
    // class objects and refuses new activations.
    CoAddRefServerProcess();
  } else {
    CoReleaseServerProcess();
  }
  return S_OK;
}
