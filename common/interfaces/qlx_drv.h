#pragma once
// The I/O server's interface definitions, as every program that speaks to the server compiles
// them in: the nine interfaces, the type library and the server's class with its ProgID.
#include <string_view>

#include "common/interfaces/alarm_connection.h"
#include "common/interfaces/data_scope.h"
#include "common/interfaces/driver.h"
#include "common/interfaces/driver_message.h"
#include "common/interfaces/opc_connections.h"
#include "common/interfaces/server_hresults.h"
#include "platform/com/activation.h"
#include "platform/com/type_info.h"

// The type library of the interfaces (version 7.0, locale 9) and the server's class, which is
// also its AppID.
inline constexpr GUID LIBID_QLXDrv = {
    0x6B6D44BD, 0x4991, 0x4D54, {0xBF, 0xE0, 0x3F, 0x2D, 0xBD, 0x38, 0xAC, 0x4E}};
inline constexpr CLSID CLSID_QLXDrv = {
    0x27AF3E59, 0xAAE1, 0x4DC1, {0x85, 0x35, 0xE7, 0x0A, 0x97, 0x16, 0x42, 0x13}};

inline constexpr std::string_view kQlxDrvProgId = "Kelvrad.QLXDrv";
inline constexpr uint16_t kQlxDrvTypeLibMajor = 7;
inline constexpr uint16_t kQlxDrvTypeLibMinor = 0;
inline constexpr LCID kQlxDrvTypeLibLocale = 9;

namespace qlx::com {

// The type library of the I/O server's interfaces.
inline const TypeLibraryInfo& qlx_drv_type_library() {
  static const TypeLibraryInfo library = [] {
    TypeLibraryInfo l;
    l.libid = LIBID_QLXDrv;
    l.name = "QLXDrv";
    l.major = kQlxDrvTypeLibMajor;
    l.minor = kQlxDrvTypeLibMinor;
    l.lcid = kQlxDrvTypeLibLocale;
    l.interfaces = {
        &InterfaceTraits<IDriver>::info(),           &InterfaceTraits<IQLXDriver>::info(),
        &InterfaceTraits<IDriverMessage>::info(),    &InterfaceTraits<IOPCConnections>::info(),
        &InterfaceTraits<IDataScopeConnect>::info(), &InterfaceTraits<IDataScopeSink>::info(),
        &InterfaceTraits<IDataScopeSink2>::info(),   &InterfaceTraits<IConnectCallback>::info(),
        &InterfaceTraits<IAlarmSink>::info()};
    return l;
  }();
  return library;
}

namespace registration {
inline const bool qlx_drv_registered =
    register_type_library(qlx_drv_type_library()) &&
    register_known_class(CLSID_QLXDrv, std::string(kQlxDrvProgId));
}  // namespace registration

}  // namespace qlx::com
