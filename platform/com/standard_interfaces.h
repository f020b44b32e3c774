/*
 * Describes three COM interfaces as method lists, each a macro that applies its argument M to one
 * entry per method: the name, then each parameter as a direction-and-type wrapper with its name.
 * The lists follow the standard vtable order of these interfaces, so entries must not be
 * reordered. IDispatch, whose class is declared elsewhere, goes to the describing macro without an
 * IID; the other two pass theirs along with the list.
 */
#pragma once
// The platform's own interfaces that travel between processes, described like every other
// interface: IDispatch (its class is in dispatch.h), IClassFactory and ISupportErrorInfo.
#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/interface_definition.h"
#include "platform/com/type_info.h"

// The 2 in InNames and OutDispIds matches the zero-based position of count (iid 0, names 1, count
// 2).
#define QLX_IDISPATCH_METHODS(M)                                                             \
  M(GetTypeInfoCount, (Out<uint32_t>, count))                                                \
  M(GetTypeInfo, (In<uint32_t>, index), (In<uint32_t>, lcid), (OutTypeInfo, type_info))      \
  M(GetIDsOfNames, (In<GUID>, iid), (InNames<2>, names), (In<uint32_t>, count),              \
    (In<uint32_t>, lcid), (OutDispIds<2>, ids))                                              \
  M(Invoke, (In<int32_t>, id), (In<GUID>, iid), (In<uint32_t>, lcid), (In<uint16_t>, flags), \
    (InOutDispParams, params), (Out<VARIANT>, result), (OutExcepInfo, exception),            \
    (Out<uint32_t>, arg_error))

QLX_COM_DESCRIBE_INTERFACE(IDispatch, IUnknown, "Kelvrad.Com.IDispatch", QLX_IDISPATCH_METHODS)

#define QLX_ICLASSFACTORY_METHODS(M)                                                 \
  M(CreateInstance, (In<IUnknown*>, outer), (In<GUID>, iid), (OutObject<1>, object)) \
  M(LockServer, (In<int32_t>, lock))

QLX_COM_INTERFACE(IClassFactory, IUnknown, "Kelvrad.Com.IClassFactory", 0x00000001, 0x0000, 0x0000,
                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46, QLX_ICLASSFACTORY_METHODS)

#define QLX_ISUPPORTERRORINFO_METHODS(M) M(InterfaceSupportsErrorInfo, (In<GUID>, iid))

QLX_COM_INTERFACE(ISupportErrorInfo, IUnknown, "Kelvrad.Com.ISupportErrorInfo", 0xDF0B3D60, 0x548F,
                  0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19,
                  QLX_ISUPPORTERRORINFO_METHODS)
