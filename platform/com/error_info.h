#pragma once
// Error information: the error object a failing method leaves for its caller (source,
// description, help file and context, interface), one per thread. SetErrorInfo/GetErrorInfo
// work on the calling thread; a call across processes carries the callee's error object back
// into the caller's thread.
#include <cstdint>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/interface_traits.h"
#include "platform/com/unknown.h"

inline constexpr IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* help_file) = 0;
  virtual HRESULT GetHelpContext(uint32_t* help_context) = 0;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR help_file) = 0;
  virtual HRESULT SetHelpContext(uint32_t help_context) = 0;
};

// A new, empty error object (query it for IErrorInfo once filled in).
HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Makes `info` (may be null) the calling thread's error object; `reserved` must be 0.
HRESULT SetErrorInfo(uint32_t reserved, IErrorInfo* info);
// Takes the calling thread's error object (S_FALSE and null when there is none) and clears it.
HRESULT GetErrorInfo(uint32_t reserved, IErrorInfo** info);

QLX_COM_INTERFACE_TRAITS(IErrorInfo, IUnknown);
QLX_COM_INTERFACE_TRAITS(ICreateErrorInfo, IUnknown);

namespace qlx::com {

// The fields of an error object, as plain values.
struct ErrorFields {
  GUID guid{};
  BSTR source = nullptr;
  BSTR description = nullptr;
  BSTR help_file = nullptr;
  uint32_t help_context = 0;
};

// An error object holding copies of `fields` (null when out of memory).
IErrorInfo* make_error_info(const ErrorFields& fields);
// Sets the calling thread's error object from UTF-8 texts (the common case for servers).
HRESULT set_error_info(REFGUID guid, std::string_view source, std::string_view description);

}  // namespace qlx::com
