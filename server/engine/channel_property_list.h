#pragma once
// The channel's properties (property_list.h): name, type of a read, how a write takes its
// value, access, place in the configurable list. Writing a message counter, ReadCountMax or
// WriteCountMax resets it.
#include "server/engine/property_list.h"

#define QLX_CHANNEL_PROPERTIES(P)                   \
  P(ActiveQueueCount, VT_I4, kAny, kReadOnly, 0)    \
  P(DataBlockCount, VT_I4, kAny, kReadOnly, 0)      \
  P(Description, VT_BSTR, kTextOnly, kReadWrite, 2) \
  P(DeviceCount, VT_I4, kAny, kReadOnly, 0)         \
  P(Enabled, VT_I2, kI2, kReadWrite, 3)             \
  QLX_MSG_COUNTER_PROPERTIES(P)                     \
  P(Name, VT_BSTR, kTextOnly, kReadWrite, 1)        \
  P(ParseQueueCount, VT_I4, kAny, kReadOnly, 0)     \
  P(PollOverrunCount, VT_I4, kAny, kReadWrite, 0)   \
  P(ReadCountMax, VT_I4, kAny, kReadWrite, 0)       \
  P(ReadQueueCount, VT_I4, kAny, kReadOnly, 0)      \
  P(SendEvents, VT_I2, kI2, kReadWrite, 0)          \
  P(WriteCountMax, VT_I4, kAny, kReadWrite, 0)      \
  P(WriteQueueCount, VT_I4, kAny, kReadOnly, 0)

namespace qlx::server {

enum class ChannelProperty : std::size_t { QLX_CHANNEL_PROPERTIES(QLX_PROPERTY_ROW) };
inline constexpr std::array kChannelPropertyRows{QLX_CHANNEL_PROPERTIES(QLX_PROPERTY_INFO)};
// A call without a property name does nothing.
using ChannelProperties =
    PropertyKind<ChannelProperty, kChannelPropertyRows, EmptyName::kDoesNothing>;

}  // namespace qlx::server
