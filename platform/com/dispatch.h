/*
 * Late binding in two steps: GetIDsOfNames turns names into DISPIDs, then Invoke runs one with its
 * arguments packed in a DISPPARAMS, returning a value in a VARIANT and failure details in an
 * EXCEPINFO.
 */
#pragma once
// IDispatch, late-bound access to an object's methods and properties by dispatch identifier.
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct ITypeInfo;

using DISPID = int32_t;

inline constexpr IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

// Bits for the `flags` of Invoke; a caller may combine them.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments, last first
  // Entry i names rgvarg[i], so named arguments precede positional ones. A property put passes the
  // new value under DISPID_PROPERTYPUT.
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** type_info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, uint32_t count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) = 0;
};
