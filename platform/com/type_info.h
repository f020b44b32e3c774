#pragma once
// Type information and type libraries, made from the interface definitions (interface_info.h):
// a type library is a set of interfaces under a library identifier and version. ITypeInfo
// resolves names and runs IDispatch::Invoke for a dual interface through its method table;
// DispGetIDsOfNames and DispInvoke are the standard dispatch through it. A type library is
// registered under HKCR\TypeLib\{libid}\<major>.<minor>; its file is the bus introspection data
// of its interfaces.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/interface_traits.h"

namespace qlx::com {
struct InterfaceInfo;
}

inline constexpr IID IID_ITypeInfo = {
    0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeLib = {
    0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = qlx::com::hresult(0x8002801Du);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = qlx::com::hresult(0x80029C4Au);

using MEMBERID = DISPID;

enum TYPEKIND : uint32_t { TKIND_INTERFACE = 3, TKIND_DISPATCH = 4 };

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  uint32_t cbSizeInstance;
  TYPEKIND typekind;
  uint16_t cFuncs;
  uint16_t cImplTypes;
  uint16_t wTypeFlags;
  uint16_t wMajorVerNum;
  uint16_t wMinorVerNum;
};

inline constexpr uint16_t TYPEFLAG_FDUAL = 0x40;
inline constexpr uint16_t TYPEFLAG_FDISPATCHABLE = 0x1000;

// The subset of type information this platform offers; never passed between processes.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  // names[0] is a member, names[1..] its parameters; unknown names give DISPID_UNKNOWN and
  // DISP_E_UNKNOWNNAME.
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, uint32_t count, MEMBERID* ids) = 0;
  // `instance` is a pointer of the described interface.
  virtual HRESULT Invoke(void* instance, MEMBERID id, uint16_t flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) = 0;
  // Name of a member (MEMBERID_NIL: of the interface).
  virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, uint32_t* help_context,
                                   BSTR* help_file) = 0;
};

inline constexpr MEMBERID MEMBERID_NIL = -1;

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  uint16_t wMajorVerNum;
  uint16_t wMinorVerNum;
};

struct ITypeLib : IUnknown {
  // index -1: the library itself.
  virtual HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, uint32_t* help_context,
                                   BSTR* help_file) = 0;
  virtual uint32_t GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;
};

HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, uint32_t count, DISPID* ids);
// IDispatch::Invoke through `info`; `instance` is a pointer of the described interface. A
// failing method answers DISP_E_EXCEPTION with `exception` filled from its error object (its
// HRESULT when `exception` is null).
HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID id, uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error);

// A type library built into this program, registered under its identity by its definitions.
HRESULT LoadRegTypeLib(REFGUID libid, uint16_t major, uint16_t minor, LCID lcid, ITypeLib** lib);
// Writes the registration of `lib`: TypeLib\{libid}\<major>.<minor> (default: the library's
// name; "0\linux64": `path`; "FLAGS"; "HELPDIR": `help_dir` or empty) and, per interface,
// Interface\{iid} (default: its name; "TypeLib": the library identifier).
HRESULT RegisterTypeLib(ITypeLib* lib, const OLECHAR* path, const OLECHAR* help_dir);

QLX_COM_INTERFACE_TRAITS(ITypeInfo, IUnknown);
QLX_COM_INTERFACE_TRAITS(ITypeLib, IUnknown);

namespace qlx::com {

// A type library: identity and interfaces.
struct TypeLibraryInfo {
  GUID libid{};
  std::string name;
  uint16_t major = 0;
  uint16_t minor = 0;
  LCID lcid = 0;
  std::vector<const InterfaceInfo*> interfaces;
};

// Makes a type library findable by LoadRegTypeLib (once registered in the registry); answers
// true so that it can initialise a variable.
bool register_type_library(const TypeLibraryInfo& library);
// Type information of an interface description (never null).
ITypeInfo* make_type_info(const InterfaceInfo& info);
ITypeLib* make_type_library(const TypeLibraryInfo& library);
// Type information of a registered interface; null when this program does not know it.
ITypeInfo* type_info_for(REFIID iid);
// The library's file: the introspection data of all its interfaces.
std::string type_library_xml(const TypeLibraryInfo& library);

// IDispatch from the interface tables, for objects that implement a dual interface `iid`:
// GetTypeInfoCount answers 1, GetTypeInfo the interface's type information (index 0 only:
// DISP_E_BADINDEX with a null result otherwise), GetIDsOfNames and Invoke resolve against the
// interface's table (names without regard to case).
HRESULT dispatch_type_info_count(uint32_t* count);
HRESULT dispatch_type_info(REFIID iid, uint32_t index, ITypeInfo** info);
HRESULT dispatch_ids_of_names(const InterfaceInfo& info, LPOLESTR* names, uint32_t count,
                              DISPID* ids);
// `itf` is a pointer of the interface `info` describes.
HRESULT dispatch_invoke(const InterfaceInfo& info, IUnknown* itf, DISPID id, uint16_t flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        uint32_t* arg_error);

}  // namespace qlx::com
