#pragma once
// CImpIClassFactory: the class object of CLSID_QLXDrv. It builds the server's one object once
// (CreateServerObjects) and hands that same object to every client: the first CreateInstance
// registers it (weakly) in the running object table; aggregation is refused.
#include <cstdint>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/com_object.h"

class CInterfaces;

class CImpIClassFactory final : public qlx::com::ComObject<IClassFactory> {
 public:
  explicit CImpIClassFactory(CInterfaces* interfaces);

  // Makes the server object and the traffic-monitor object and hands them to CInterfaces;
  // failures are logged at the fatal level (messages 40004, 40005) and answer false.
  bool CreateServerObjects();

  // CLASS_E_NOAGGREGATION with an outer object, E_UNEXPECTED without a server object, the
  // registration's failure when the running object table refuses the object.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(int32_t lock) override;

 private:
  CInterfaces* interfaces_;
};
