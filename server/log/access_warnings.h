#pragma once
// AccessWarnings: the server log's warnings about callers the COM runtime refused
// (platform/com/call_context.h), at most one per caller and minute, so that a refused client
// cannot flood the log. At most kMaxCallers callers are remembered; while every one of them was
// warned about within the minute, the callers beyond them share one warning a minute. Refused
// may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/clock.h"

class CServerMsg;

namespace qlx::server {

class AccessWarnings {
 public:
  static constexpr uint32_t kIntervalMs = 60000;
  static constexpr size_t kMaxCallers = 64;

  // Logs into `log` (null: nowhere) with the time of `clock`.
  AccessWarnings(CServerMsg* log, const qlx::os::Clock& clock);

  // Logs and reports `warning` at the warning level, unless `caller` was warned about within
  // the interval.
  void Refused(std::string_view caller, std::string_view warning);
  // Logs nothing from now on; returns once a Refused running on another thread has finished.
  void Detach();

 private:
  std::mutex mutex_;
  CServerMsg* log_;
  const qlx::os::Clock& clock_;
  // Caller -> tick of its last warning; the empty name stands for the callers beyond the table.
  std::map<std::string, uint32_t, std::less<>> warned_;
};

}  // namespace qlx::server
