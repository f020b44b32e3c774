/*
 * Declares both ends of a callback connection as method lists that QLX_COM_INTERFACE turns into
 * interfaces. A component hands its sink to ConnectAlarmSink and receives a cookie; the calls that
 * disconnect the sink or set and get its parameter identify the connection by that cookie. Alarms
 * and events then travel the other way, through the two methods of the sink.
 */
#pragma once
// Alarm connections: IConnectCallback on the server, through which an outside alarm and events
// component connects its IAlarmSink.
#include <cstdint>

#include "platform/com/standard_interfaces.h"

// The sink arrives as a plain IUnknown with an interface id beside it, so the parameter type alone
// does not tell which interface is meant. The caller has to keep the cookie, as the other three
// methods take nothing else to name the connection.
#define QLX_ICONNECTCALLBACK_METHODS(M)                                                 \
  M(ConnectAlarmSink, (In<GUID>, iid), (In<IUnknown*>, sink), (In<int32_t>, parameter), \
    (Out<int32_t>, cookie))                                                             \
  M(DisconnectAlarmSink, (In<int32_t>, cookie))                                         \
  M(SetSinkParameter, (In<int32_t>, cookie), (In<int32_t>, value))                      \
  M(GetSinkParameter, (In<int32_t>, cookie), (Out<int32_t>, value))

// Built on IUnknown and not IDispatch, so it offers no late-bound calls. The numbers after the
// name form the interface id; programs built with another id would no longer find this interface.
QLX_COM_INTERFACE(IConnectCallback, IUnknown, "Kelvrad.QLXDrv.IConnectCallback", 0x039B4C11, 0xA1F4,
                  0x489B, 0xB7, 0x7D, 0x98, 0x1F, 0xF2, 0x54, 0x00, 0xA0,
                  QLX_ICONNECTCALLBACK_METHODS)

#define QLX_IALARMSINK_METHODS(M)                                          \
  M(OnAlarm, (In<BSTR>, first), (In<int32_t>, number), (In<BSTR>, second)) \
  M(OnEvent, (In<BSTR>, first), (In<int32_t>, number), (In<BSTR>, second))

QLX_COM_INTERFACE(IAlarmSink, IUnknown, "Kelvrad.QLXDrv.IAlarmSink", 0x4BAB633A, 0x60A6, 0x4BF3,
                  0xB7, 0xCF, 0xDD, 0x0C, 0xC1, 0xBF, 0xE6, 0x77, QLX_IALARMSINK_METHODS)
