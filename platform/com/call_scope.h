#pragma once
// The runtime's side of call_context.h (internal): marking the incoming call a thread runs,
// filling in credentials, reporting refusals and vanished peers.
#include <cstdint>
#include <optional>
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
// The gid of the group "qlx", when it exists.
std::optional<uint32_t> product_group_id();
// Whether the AppID permissions in force (app_security.h) admit `caller`; *decided is false when
// none are in force, and the built-in rule applies.
bool app_id_admits(const CallerCredentials& caller, uint32_t server_uid, bool* decided);
void report_access_denied(std::string_view caller, std::string_view warning);
void notify_peer_vanished(const PeerId& peer);

}  // namespace qlx::com
