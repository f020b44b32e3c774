/*
 * Finds the message counter that a property name stands for by its position in a table of names.
 */
#include "server/engine/message_counters.h"

#include "server/engine/property_table.h"

namespace qlx::server {

std::optional<MessageCounter> MessageCounterOfProperty(std::string_view name) {
  // The order must match the enumerators of MessageCounter, because the index is cast to one.
  static constexpr std::string_view kNames[kMessageCounterCount] = {
      "MsgTransmitCount", "MsgReceiveCount", "MsgErrorCount",
      "MsgTimeoutCount",  "MsgRetryCount",   "PollOverrunCount"};
  for (std::size_t i = 0; i < kMessageCounterCount; ++i) {
    if (CompareNamesNoCase(name, kNames[i]) == 0) return static_cast<MessageCounter>(i);
  }
  return std::nullopt;
}

}  // namespace qlx::server
