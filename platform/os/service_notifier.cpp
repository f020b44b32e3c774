/*
 * Passes status text to systemd, or appends it to a mutex-guarded list for reading back.
 */
#include "platform/os/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace qlx::os {

bool SystemdServiceNotifier::available() const {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && socket[0] != '\0';
}

bool SystemdServiceNotifier::notify(std::string_view state) {
  // sd_notify needs a terminated string, which a string_view does not guarantee.
  const std::string text(state);
  // Zero means NOTIFY_SOCKET is unset, negative means failure.
  return sd_notify(0, text.c_str()) > 0;
}

bool RecordingServiceNotifier::notify(std::string_view state) {
  std::lock_guard lock(mutex_);
  notifications_.emplace_back(state);
  return listening_;
}

std::vector<std::string> RecordingServiceNotifier::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

}  // namespace qlx::os
