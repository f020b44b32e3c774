#pragma once
// The data block's properties (property_list.h): name, type of a read, how a write takes its
// value, access, place in the configurable list. Writing a message counter or LastError resets
// it; SendBlockWrites and SyncIORead take any value and ask for a block write or a poll.
#include "server/engine/property_list.h"

#define QLX_DATA_BLOCK_PROPERTIES(P)                      \
  P(AccessRights, VT_I4, kAny, kNoWrite, 0)               \
  P(AccessTime, VT_BSTR, kTextOnly, kReadWrite, 9)        \
  P(BlockWritesEnabled, VT_I2, kI2, kReadWrite, 14)       \
  P(DataScopeOn, VT_I2, kI2, kReadWrite, 0)               \
  P(DataType, VT_I2, kI2, kReadWrite, 15)                 \
  P(DeadBand, VT_R4, kR4, kReadWrite, 10)                 \
  P(Description, VT_BSTR, kTextOnly, kReadWrite, 2)       \
  P(Enabled, VT_I2, kI2, kReadWrite, 11)                  \
  P(EndAddress, VT_BSTR, kTextOnly, kReadWrite, 0)        \
  P(ErrorTime, VT_DATE, kAny, kReadOnly, 0)               \
  P(IOType, VT_I2, kI2, kReadWrite, 3)                    \
  P(LastError, VT_I4, kAny, kReadWrite, 0)                \
  P(LatchData, VT_I2, kI2, kReadWrite, 12)                \
  P(Length, VT_I4, kI4, kReadWrite, 5)                    \
  QLX_MSG_COUNTER_PROPERTIES(P)                           \
  P(Name, VT_BSTR, kTextOnly, kReadWrite, 1)              \
  P(OutputDisabled, VT_I2, kI2, kReadWrite, 13)           \
  P(Phase, VT_BSTR, kTextOnly, kReadWrite, 8)             \
  P(PollOverrunCount, VT_I4, kAny, kReadWrite, 0)         \
  P(PrimaryPollTime, VT_BSTR, kTextOnly, kReadWrite, 6)   \
  P(Quality, VT_I2, kAny, kReadOnly, 0)                   \
  P(QualityString, VT_BSTR, kAny, kReadOnly, 0)           \
  P(ReadTime, VT_DATE, kAny, kReadOnly, 0)                \
  P(SecondaryPollTime, VT_BSTR, kTextOnly, kReadWrite, 7) \
  P(SendBlockWrites, VT_I4, kAny, kReadWrite, 0)          \
  P(SendEvents, VT_I2, kI2, kReadWrite, 0)                \
  P(StartAddress, VT_BSTR, kTextOnly, kReadWrite, 4)      \
  P(SyncIORead, VT_I2, kAny, kReadWrite, 0)               \
  P(SyncIOWrite, VT_I2, kI4, kReadWrite, 0)               \
  P(WriteTime, VT_DATE, kAny, kReadOnly, 0)

namespace qlx::server {

enum class DataBlockProperty : std::size_t { QLX_DATA_BLOCK_PROPERTIES(QLX_PROPERTY_ROW) };
inline constexpr std::array kDataBlockPropertyRows{QLX_DATA_BLOCK_PROPERTIES(QLX_PROPERTY_INFO)};
// A call without a property name does nothing.
using DataBlockProperties =
    PropertyKind<DataBlockProperty, kDataBlockPropertyRows, EmptyName::kDoesNothing>;

}  // namespace qlx::server
