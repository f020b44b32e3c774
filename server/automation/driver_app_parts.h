#pragma once
// The parts of the server's one COM object: every interface pointer passes QueryInterface,
// AddRef and Release to the controlling object (CInterfaces), so all of them share one
// identity and one reference count. Dual parts answer IDispatch through their interface's type
// information. The small parts: ISupportErrorInfo, IDriverMessage and IOPCConnections.
#include <atomic>
#include <cstdint>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/call_context.h"
#include "platform/com/com_ptr.h"
#include "platform/com/interface_info.h"
#include "platform/com/type_info.h"

class CDriverApp;

namespace qlx::server {

// IUnknown of a part: the controlling object's.
template <class Itf>
class DelegatingPart : public Itf {
 public:
  explicit DelegatingPart(IUnknown* controlling) : controlling_(controlling) {}
  ~DelegatingPart() override = default;
  DelegatingPart(const DelegatingPart&) = delete;
  DelegatingPart& operator=(const DelegatingPart&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_INVALIDARG;
    return controlling_->QueryInterface(iid, object);
  }
  uint32_t AddRef() override { return controlling_->AddRef(); }
  uint32_t Release() override { return controlling_->Release(); }

 protected:
  IUnknown* controlling_;
};

// IUnknown and IDispatch of a dual part; names and calls resolve against `DispItf`'s type
// information only (so methods of a derived interface are not reachable by name).
template <class Itf, class DispItf>
class DualPart : public DelegatingPart<Itf> {
 public:
  using DelegatingPart<Itf>::DelegatingPart;

  // Takes the type information of DispItf from `library`; false when it has none.
  bool LoadTypeInfo(ITypeLib* library) {
    if (!library) return false;
    type_info_.reset();
    return SUCCEEDED(library->GetTypeInfoOfGuid(qlx::com::iid_of<DispItf>, type_info_.put())) &&
           type_info_;
  }

  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_INVALIDARG;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (!type_info_) return E_FAIL;
    type_info_->AddRef();
    *info = type_info_.get();
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, uint32_t count, LCID, DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!type_info_) return E_FAIL;
    return DispGetIDsOfNames(type_info_.get(), names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* arg_error) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!type_info_) return E_FAIL;
    return DispInvoke(static_cast<DispItf*>(this), type_info_.get(), id, flags, params, result,
                      exception, arg_error);
  }

 private:
  qlx::com::ComPtr<ITypeInfo> type_info_;
};

}  // namespace qlx::server

// Which interfaces leave error objects: IDriver only.
class CImpISupportErrorInfo final : public qlx::server::DelegatingPart<ISupportErrorInfo> {
 public:
  explicit CImpISupportErrorInfo(CDriverApp* owner);
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;
};

// Messages that clients post into the server's log.
class CImpIDriverMessage final : public qlx::server::DualPart<IDriverMessage, IDriverMessage> {
 public:
  explicit CImpIDriverMessage(CDriverApp* owner);
  // Takes the type information of IDriverMessage from the server's type library.
  bool Init(ITypeLib* library) { return LoadTypeInfo(library); }

  HRESULT PostInfo(BSTR text) override;
  HRESULT PostWarning(BSTR text) override;
  HRESULT PostError(BSTR text) override;
  HRESULT PostDebug(BSTR text) override;

 private:
  HRESULT Post(int level, BSTR text);
  CDriverApp* owner_;
};

// The OPC clients' connections, counted in the server object's ledger under the client process
// that added them (so that a process can remove only what it added, and those of a process that
// goes away are taken back).
class CImpIOPCConnections final : public qlx::server::DelegatingPart<IOPCConnections> {
 public:
  explicit CImpIOPCConnections(CDriverApp* owner);
  HRESULT AddConnection(int32_t* count) override;
  HRESULT RemoveConnection(int32_t* count) override;
  HRESULT GetConnectionCount(int32_t* count) override;

 private:
  CDriverApp* owner_;
};
