#pragma once
// The driver's properties (property_list.h): name, type of a read, how a write takes its value,
// access, place in the configurable list. The message counters are sums over the tree; writing
// one resets it everywhere below.
#include "server/engine/property_list.h"

#define QLX_DRIVER_PROPERTIES(P)                  \
  P(ChannelCount, VT_I4, kAny, kReadOnly, 0)      \
  P(DataBlockCount, VT_I4, kAny, kReadOnly, 0)    \
  P(DeviceCount, VT_I4, kAny, kReadOnly, 0)       \
  P(DriverStatus, VT_BSTR, kAny, kReadWrite, 0)   \
  QLX_MSG_COUNTER_PROPERTIES(P)                   \
  P(Name, VT_BSTR, kAny, kReadOnly, 0)            \
  P(PollOverrunCount, VT_I4, kAny, kReadWrite, 0) \
  P(SendEvents, VT_I2, kI2, kReadWrite, 0)

namespace qlx::server {

enum class DriverProperty : std::size_t { QLX_DRIVER_PROPERTIES(QLX_PROPERTY_ROW) };
inline constexpr std::array kDriverPropertyRows{QLX_DRIVER_PROPERTIES(QLX_PROPERTY_INFO)};
// A call without a property name fails.
using DriverProperties = PropertyKind<DriverProperty, kDriverPropertyRows, EmptyName::kFails>;

}  // namespace qlx::server
