#pragma once
// IOPCConnections: the count of OPC clients connected to the server.
#include <cstdint>

#include "platform/com/standard_interfaces.h"

#define QLX_IOPCCONNECTIONS_METHODS(M)         \
  M(AddConnection, (InOut<int32_t>, count))    \
  M(RemoveConnection, (InOut<int32_t>, count)) \
  M(GetConnectionCount, (Out<int32_t>, count))

QLX_COM_INTERFACE(IOPCConnections, IUnknown, "Kelvrad.QLXDrv.IOPCConnections", 0xE430D3B5, 0x3888,
                  0x4F62, 0x86, 0x10, 0x4A, 0xE4, 0x75, 0x80, 0x43, 0xB6,
                  QLX_IOPCCONNECTIONS_METHODS)
