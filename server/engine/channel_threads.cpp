// The channel's three threads. Each starts paused (the channel is disabled) and checks its gate
// at the top of its loop, where it holds no lock and no message.
#include "platform/os/alertable_wait.h"
#include "server/engine/channel.h"
#include "server/engine/driver.h"
#include "server/engine/priority_level.h"

void CChannel::start_threads() {
  if (!driver_.Services().run_channel_threads) return;
  send_failures_.reserve(16);
  expired_.reserve(16);
  lost_links_.reserve(16);
  scan_gate_ = std::make_unique<qlx::server::WorkerGate>([this] { scan_event_.set(); });
  process_gate_ = std::make_unique<qlx::server::WorkerGate>([this] { kick_event_.set(); });
  parse_gate_ = std::make_unique<qlx::server::WorkerGate>([this] { parse_event_.set(); });
  threads_ = true;
  scan_thread_ = std::thread([this] { DeviceScanThread(); });
  process_thread_ = std::thread([this] { MessageProcessThread(); });
  parse_thread_ = std::thread([this] { ParseProcess(); });
}

void CChannel::stop_threads() {
  if (!threads_) return;
  closing_.store(1);
  stop_.store(1);
  for (qlx::server::WorkerGate* gate : {scan_gate_.get(), process_gate_.get(), parse_gate_.get()}) {
    gate->WakeForStop();
  }
  stop_event_.set();
  parse_event_.set();
  scan_thread_.join();
  parse_thread_.join();
  process_thread_.join();
  threads_ = false;
}

namespace {

// A channel thread runs above normal; a level other than the default is then applied. A process
// without the privilege to raise priorities keeps running at normal priority.
void ApplyPriority(const CDriver& driver, uint32_t level) {
  qlx::os::PrioritySetter* setter = driver.Services().priority_setter;
  qlx::os::PrioritySetter& used = setter != nullptr ? *setter : qlx::os::system_priority_setter();
  used.set_thread_priority(qlx::os::THREAD_PRIORITY_ABOVE_NORMAL);
  if (level != CChannel::kDefaultPriority) SetPriorityLevel(static_cast<int>(level), used);
}

// Marks a gate's worker as started for the life of the thread function.
class WorkerLife {
 public:
  explicit WorkerLife(qlx::server::WorkerGate& gate) : gate_(gate) { gate_.Started(); }
  ~WorkerLife() { gate_.Ended(); }
  WorkerLife(const WorkerLife&) = delete;
  WorkerLife& operator=(const WorkerLife&) = delete;

 private:
  qlx::server::WorkerGate& gate_;
};

}  // namespace

void CChannel::DeviceScanThread() {
  WorkerLife life(*scan_gate_);
  ApplyPriority(driver_, device_scan_priority_);
  qlx::os::WaitSet waits;
  waits.add_event(stop_event_);
  waits.add_event(scan_event_);
  while (stop_.load() == 0) {
    scan_gate_->Checkpoint(stop_);
    if (stop_.load() != 0) break;
    if (!driver_.Running()) {
      waits.wait_any(kIdleScanPauseMs);
      continue;
    }
    RunScanPass();
    waits.wait_any(kScanPauseMs);
  }
}

void CChannel::MessageProcessThread() {
  WorkerLife life(*process_gate_);
  ApplyPriority(driver_, message_process_priority_);
  qlx::os::WaitSet waits;
  const uint32_t stop_index = waits.add_event(stop_event_);
  waits.add_event(read_event_);
  waits.add_event(write_event_);
  waits.add_event(kick_event_);
  MarkProcessThread();
  while (stop_.load() == 0) {
    process_gate_->Checkpoint(stop_);
    if (stop_.load() != 0) break;
    // A kick given on this thread outside a wait: the wait only runs what is due.
    const bool kicked = TakeSelfKick();
    DeferParseWake();
    const qlx::os::WaitResult woken = waits.wait_any(kicked ? 0 : kProcessWaitMs, true);
    // One wake of the parse thread for the answers of the wait, before this thread sends more.
    FlushParseWake();
    if (woken.status == qlx::os::WaitStatus::Signaled && woken.index == stop_index) continue;
    // A receive completion that ran in the wait kicks with the flag.
    const bool send = TakeSelfKick() || kicked || woken.status == qlx::os::WaitStatus::Signaled ||
                      woken.status == qlx::os::WaitStatus::Timeout;
    RunMessagePass(send);
  }
}

void CChannel::ParseProcess() {
  WorkerLife life(*parse_gate_);
  ApplyPriority(driver_, message_parse_priority_);
  while (stop_.load() == 0) {
    parse_gate_->Checkpoint(stop_);
    if (stop_.load() != 0) break;
    // Set by a message that finds the parse queue empty, by the gate, and by the stop.
    if (!parse_event_.wait(qlx::os::kInfinite) || stop_.load() != 0) continue;
    RunParsePass();
  }
}
