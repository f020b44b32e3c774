#pragma once
// The device's properties (property_list.h): name, type of a read, how a write takes its value,
// access, place in the configurable list. The Backup... and Primary... rows are the two address
// sets; IpAddressInUse, StationInUse and TcpOrUdp are the values in use. Writing a message
// counter or ConnectCount resets it; writing a ...TcpOrUdp does nothing.
#include "server/engine/property_list.h"

#define QLX_DEVICE_PROPERTIES(P)                        \
  P(BackupDelay, VT_BSTR, kText, kReadWrite, 15)        \
  P(BackupIpAddress, VT_BSTR, kText, kReadWrite, 10)    \
  P(BackupIpPort, VT_BSTR, kText, kReadWrite, 11)       \
  P(BackupReplyTimeout, VT_BSTR, kText, kReadWrite, 13) \
  P(BackupRetries, VT_I4, kI4, kReadWrite, 14)          \
  P(BackupStation, VT_BSTR, kText, kReadWrite, 12)      \
  P(BackupTcpOrUdp, VT_BOOL, kAny, kReadWrite, 0)       \
  P(ConnectCount, VT_I4, kAny, kReadWrite, 0)           \
  P(DataBlockCount, VT_I4, kAny, kReadOnly, 0)          \
  P(Description, VT_BSTR, kTextOnly, kReadWrite, 2)     \
  P(Enabled, VT_I2, kI2, kReadWrite, 3)                 \
  P(IpAddressInUse, VT_BSTR, kAny, kNoWrite, 0)         \
  QLX_MSG_COUNTER_PROPERTIES(P)                         \
  P(Name, VT_BSTR, kTextOnly, kReadWrite, 1)            \
  P(PollOverrunCount, VT_I4, kAny, kReadWrite, 0)       \
  P(PrimaryDelay, VT_BSTR, kText, kReadWrite, 9)        \
  P(PrimaryIpAddress, VT_BSTR, kText, kReadWrite, 4)    \
  P(PrimaryIpPort, VT_BSTR, kText, kReadWrite, 5)       \
  P(PrimaryReplyTimeout, VT_BSTR, kText, kReadWrite, 7) \
  P(PrimaryRetries, VT_I4, kI4, kReadWrite, 8)          \
  P(PrimaryStation, VT_BSTR, kText, kReadWrite, 6)      \
  P(PrimaryTcpOrUdp, VT_BOOL, kAny, kReadWrite, 0)      \
  P(SendEvents, VT_I2, kI2, kReadWrite, 0)              \
  P(StationInUse, VT_BSTR, kAny, kReadOnly, 0)          \
  P(TcpOrUdp, VT_BOOL, kAny, kReadWrite, 0)

namespace qlx::server {

enum class DeviceProperty : std::size_t { QLX_DEVICE_PROPERTIES(QLX_PROPERTY_ROW) };
inline constexpr std::array kDevicePropertyRows{QLX_DEVICE_PROPERTIES(QLX_PROPERTY_INFO)};
// A call without a property name does nothing.
using DeviceProperties = PropertyKind<DeviceProperty, kDevicePropertyRows, EmptyName::kDoesNothing>;

}  // namespace qlx::server
