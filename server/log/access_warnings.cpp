/*
 * Limits refusal warnings with one tick per warned caller, all under one mutex: Refused first
 * drops expired entries, then logs only if it has to add an entry.
 */
#include "server/log/access_warnings.h"

#include <iterator>

#include "server/log/server_msg.h"

namespace qlx::server {

AccessWarnings::AccessWarnings(CServerMsg* log, const qlx::os::Clock& clock)
    : log_(log), clock_(clock) {}

void AccessWarnings::Refused(std::string_view caller, std::string_view warning) {
  std::lock_guard lock(mutex_);
  if (log_ == nullptr) return;
  const uint32_t now = clock_.tick_ms();
  // Ticks wrap: an entry is expired when the time since its warning reaches the interval.
  for (auto it = warned_.begin(); it != warned_.end();) {
    it = now - it->second >= kIntervalMs ? warned_.erase(it) : std::next(it);
  }
  auto found = warned_.find(caller);
  // With 64 live entries, a new caller is looked up under the empty name: the first adds the 65th
  // entry, later ones stay silent until it expires.
  if (found == warned_.end() && warned_.size() >= kMaxCallers) found = warned_.find("");
  if (found != warned_.end()) return;
  warned_.emplace(warned_.size() < kMaxCallers ? std::string(caller) : std::string(), now);
  log_->Log(CServerMsg::kWarning, warning, true, 0, warning);
}

void AccessWarnings::Detach() {
  std::lock_guard lock(mutex_);
  log_ = nullptr;
}

}  // namespace qlx::server
