#pragma once
// A dispatch object for tests that counts its references and answers a fixed value for its
// value property. It lives on the test's stack; the count shows AddRef/Release balance.
#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace qlx::com::testing {

class CountedObject final : public IDispatch {
 public:
  CountedObject() { VariantInit(&value_); }
  ~CountedObject() override { VariantClear(&value_); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || (dispatch_ && IsEqualIID(iid, IID_IDispatch))) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override { return --references_; }

  HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                 uint32_t*) override {
    if (id != DISPID_VALUE || flags != DISPATCH_PROPERTYGET) return DISP_E_MEMBERNOTFOUND;
    ++value_reads_;
    return VariantCopy(result, &value_);
  }

  // The value property's value (copied).
  void set_value(const VARIANT& value) { VariantCopy(&value_, &value); }
  // Whether QueryInterface answers IDispatch.
  void set_dispatch(bool dispatch) { dispatch_ = dispatch; }

  int32_t references() const { return references_; }
  int32_t value_reads() const { return value_reads_; }

 private:
  int32_t references_ = 0;
  int32_t value_reads_ = 0;
  bool dispatch_ = true;
  VARIANT value_;
};

}  // namespace qlx::com::testing
