/*
 * Turns registration requests down through one helper, which logs a warning when there is a log.
 */
#include "server/main/stand_in_registrar.h"

#include <string>

#include "server/log/server_msg.h"

RegistrationResult StandInRegistrar::RegisterServer(bool as_service,
                                                    const std::vector<std::string>& /*arguments*/) {
  return NotBuilt(as_service ? "registration as a service" : "registration as a local server");
}

RegistrationResult StandInRegistrar::UnregisterServer() {
  return NotBuilt("unregistration");
}

// The answer is kNoRights rather than kFailed because a start by hand goes on after the former.
RegistrationResult StandInRegistrar::NotBuilt(const char* what) const {
  if (log_) {
    log_->Log(CServerMsg::kWarning,
              std::string("Server ") + what + " is not built into this program: nothing written",
              false, 0, {});
  }
  return RegistrationResult::kNoRights;
}
