#pragma once
// The runtime's side of call_context.h (internal): marking the incoming call a thread runs,
// filling in credentials, reporting refusals and vanished peers.
#include <string_view>

#include "platform/com/call_context.h"

namespace qlx::com {

// While it lives, the thread runs an incoming call of `caller`.
class CallScope {
 public:
  explicit CallScope(const CallerCredentials& caller);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  const CallerCredentials* previous_;
};

// Fills gid and groups from the user database for credentials.uid (groups stay empty for a
// uid without an account).
void resolve_groups(CallerCredentials* credentials);
void report_access_denied(std::string_view caller, std::string_view warning);
void notify_peer_vanished(const PeerId& peer);

}  // namespace qlx::com
