/*
 * Keeps a table from client process to what it holds, and works out every total by adding up that
 * table on request, so there is no separate counter to keep in step. Each public ClientLedger
 * method takes the mutex once and then works on the map directly or through sum_locked, which
 * expects the mutex to be held; calling Sum from inside another method would lock the same
 * non-recursive mutex twice. Entries appear on first use and go once they hold nothing.
 */
#include "server/automation/client_ledger.h"

namespace qlx::server {
namespace {

template <class Held>
auto& field(Held& held, Attachment kind) {
  switch (kind) {
    case Attachment::kNio:
      return held.nio;
    case Attachment::kPoll:
      return held.poll;
    case Attachment::kOpc:
      break;
  }
  return held.opc;
}

bool holds_nothing(const ClientAttachments& held) {
  return held.nio == 0 && held.poll == 0 && held.opc == 0 && !held.scan_alarm;
}

}  // namespace

qlx::com::PeerId CallerProcess() {
  const auto caller = qlx::com::current_caller();
  return caller ? caller->peer : qlx::com::PeerId{};
}

uint32_t ClientLedger::Attach(const qlx::com::PeerId& peer, Attachment kind) {
  std::lock_guard lock(mutex_);
  // A process not seen before gets an entry of zeros here, which leaves the sum unchanged.
  uint32_t& held = field(entries_[peer], kind);
  // A process cannot hold more than the sums can show; a further attach counts no more.
  if (sum_locked(kind) < UINT32_MAX) ++held;
  return sum_locked(kind);
}

bool ClientLedger::Detach(const qlx::com::PeerId& peer, Attachment kind) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(peer);
  // The test for 0 comes before the decrement, because the unsigned count would otherwise wrap to
  // its maximum.
  if (it == entries_.end() || field(it->second, kind) == 0) return false;
  --field(it->second, kind);
  if (holds_nothing(it->second)) entries_.erase(it);
  return true;
}

void ClientLedger::SetScanAlarm(const qlx::com::PeerId& peer) {
  std::lock_guard lock(mutex_);
  entries_[peer].scan_alarm = true;
}

uint32_t ClientLedger::Sum(Attachment kind) const {
  std::lock_guard lock(mutex_);
  return sum_locked(kind);
}

uint32_t ClientLedger::sum_locked(Attachment kind) const {
  // Added in 64 bits so that several large counts cannot wrap before the result is capped at
  // UINT32_MAX.
  uint64_t sum = 0;
  for (const auto& [peer, held] : entries_) {
    sum += field(held, kind);
  }
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

ClientAttachments ClientLedger::Of(const qlx::com::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(peer);
  return it == entries_.end() ? ClientAttachments{} : it->second;
}

std::vector<RetiredHost> ClientLedger::RetireHost() {
  std::lock_guard lock(mutex_);
  std::vector<RetiredHost> retired;
  for (auto& [peer, held] : entries_) {
    // With nio 3, opc 1 and the flag set, this pass takes one (nio 2) and the next takes the one
    // beyond opc (nio 1), so the process appears twice in the answer.
    if (held.scan_alarm && held.nio > 0) {
      --held.nio;
      held.scan_alarm = false;
      retired.push_back({peer, true, 0, false});
    }
  }
  for (auto& [peer, held] : entries_) {
    if (held.nio <= held.opc) continue;
    const uint32_t beyond = held.nio - held.opc;
    held.nio = held.opc;
    retired.push_back({peer, false, beyond, false});
  }
  // Entries are erased only after this loop, so each lookup finds its process.
  for (RetiredHost& host : retired) {
    const auto it = entries_.find(host.peer);
    host.gone = it->second.opc == 0;
  }
  std::erase_if(entries_, [](const auto& entry) { return holds_nothing(entry.second); });
  return retired;
}

ClientAttachments ClientLedger::Drop(const qlx::com::PeerId& peer) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(peer);
  if (it == entries_.end()) return {};
  const ClientAttachments held = it->second;
  entries_.erase(it);
  return held;
}

void ClientLedger::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace qlx::server
