#pragma once
// The traffic monitor: IDataScopeConnect on the server, the client's IDataScopeSink that
// receives the frames (as byte BSTRs), and IDataScopeSink2, which only travels.
#include <cstdint>

#include "platform/com/standard_interfaces.h"

#define QLX_IDATASCOPESINK_METHODS(M)   \
  M(OnTransmitFrame, (In<BSTR>, frame)) \
  M(OnReceiveFrame, (In<BSTR>, frame))

QLX_COM_INTERFACE(IDataScopeSink, IDispatch, "Kelvrad.QLXDrv.IDataScopeSink", 0xC8A0BD9D, 0x702F,
                  0x4074, 0xBD, 0x29, 0x4B, 0xFD, 0x3F, 0x47, 0x7F, 0xBA,
                  QLX_IDATASCOPESINK_METHODS)

#define QLX_IDATASCOPECONNECT_METHODS(M)                                            \
  M(Advise, (In<IUnknown*>, sink), (In<int32_t>, reserved), (Out<int32_t>, cookie)) \
  M(Unadvise, (In<int32_t>, cookie))

QLX_COM_INTERFACE(IDataScopeConnect, IDispatch, "Kelvrad.QLXDrv.IDataScopeConnect", 0x62ED53F4,
                  0x8CE4, 0x4BE2, 0x90, 0x25, 0xFE, 0xA0, 0xF8, 0x30, 0xDD, 0x51,
                  QLX_IDATASCOPECONNECT_METHODS)

QLX_COM_INTERFACE(IDataScopeSink2, IUnknown, "Kelvrad.QLXDrv.IDataScopeSink2", 0xBC203EAA, 0xE799,
                  0x490A, 0x85, 0xC0, 0x73, 0x6A, 0x89, 0x66, 0x7F, 0xC7,
                  QLX_IDATASCOPESINK_METHODS)
