// The device's connection and message exchange: FnCTS, sending, receive completions, the switch
// between address sets and the failure of all blocks.
#include <algorithm>
#include <optional>

#include "platform/os/alertable_wait.h"
#include "platform/os/time_convert.h"
#include "server/engine/channel.h"
#include "server/engine/connect_pacing.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/protocol_msg.h"
#include "server/frames/crc16.h"
#include "server/log/server_msg.h"

namespace {

using qlx::server::LinkState;
using qlx::server::MessageKind;

// The port given to Connect: a port of "none" is not connectable (0 is refused by the
// transport).
uint16_t ConnectPort(uint32_t port) {
  return port > 0xFFFF ? 0 : static_cast<uint16_t>(port);
}

// The set put in use by a switch; a station of "none" becomes 0.
qlx::server::DeviceAddressSet InUseCopy(const qlx::server::DeviceAddressSet& set) {
  qlx::server::DeviceAddressSet in_use = set;
  if (in_use.station == qlx::server::kNoneValue) in_use.station = 0;
  return in_use;
}

// The device whose call on its transport runs on this thread: the transport's texts carry no
// context, and those that arise in the call are that device's.
thread_local CDevice* t_transport_caller = nullptr;

class TransportCall {
 public:
  explicit TransportCall(CDevice* device) : previous_(t_transport_caller) {
    t_transport_caller = device;
  }
  ~TransportCall() { t_transport_caller = previous_; }
  TransportCall(const TransportCall&) = delete;
  TransportCall& operator=(const TransportCall&) = delete;

 private:
  CDevice* previous_;
};

// Tick a is before tick b (wrapping).
bool TickBefore(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}

}  // namespace

void CDevice::compute_device_id() {
  const FILETIME now = driver_.Clock().now_utc();
  SYSTEMTIME time{};
  FileTimeToSystemTime(&now, &time);
  const uint32_t stamp =
      (static_cast<uint32_t>(time.wSecond) * 1024u + time.wMilliseconds) & 0xFFFFu;
  device_id_ = (static_cast<uint32_t>(qlx::server::DeviceNameCrc(Name())) << 16) | stamp;
}

qlx::server::DeviceTiming CDevice::TimingInUse() const {
  std::lock_guard<std::mutex> lock(fields_lock_);
  qlx::server::DeviceTiming timing;
  timing.station =
      in_use_.station > CDevice::kMaxStation ? 0 : static_cast<uint8_t>(in_use_.station);
  timing.retries = in_use_.retries;
  timing.reply_timeout_ms = in_use_.reply_timeout_ms;
  timing.delay_ms = in_use_.delay_ms;
  return timing;
}

void CDevice::StampStation(CProtocolMsg* message) const {
  message->station = TimingInUse().station;
}

uint16_t CDevice::NextSequenceNumber() {
  uint32_t current = sequence_counter_.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = current < 0xFFFFu ? current + 1 : 0;
  } while (!sequence_counter_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return static_cast<uint16_t>(next);
}

void CDevice::CountQueued(uint32_t kind, int32_t delta) {
  std::atomic<uint32_t>& count = kind == CChannel::kReadQueue ? queued_reads_ : queued_writes_;
  count.fetch_add(static_cast<uint32_t>(delta), std::memory_order_acq_rel);
}

// ---- Transport ------------------------------------------------------------------------------

void CDevice::ensure_transport() {
  if (transport_ != nullptr) return;
  qlx::server::TransportSettings settings;
  settings.acronym = driver_.Acronym();
  {
    std::lock_guard<std::mutex> lock(fields_lock_);
    settings.address = in_use_.address;
    settings.selector = in_use_.tcp_or_udp;
  }
  settings.completion = &CDevice::TransportCompletion;
  settings.context = this;
  settings.log = &CDevice::TransportLogCallback;
  settings.clock = &driver_.Clock();
  transport_ = driver_.MakeTransport(settings);
}

void CDevice::drop_transport() {
  TransportCall call(this);
  Disconnect();
  transport_.reset();
  link_state_.store(LinkState::kNotAnnounced);
  receive_not_posted_.store(true);
  ready_to_send_.store(true);
}

void CDevice::Disconnect() {
  TransportCall call(this);
  if (transport_ != nullptr && link_state_.load() != LinkState::kNotAnnounced)
    transport_->DisConnect();
  link_state_.store(LinkState::kNotAnnounced);
  receive_not_posted_.store(true);
}

void CDevice::TransportLogCallback(const char* text) {
  if (text == nullptr) return;
  if (t_transport_caller != nullptr) {
    t_transport_caller->on_transport_text(text);
    return;
  }
  CDriver* driver = CDriver::TransportLogDriver();
  if (driver == nullptr) return;
  driver->Log(CServerMsg::kInformation, text);
  driver->SendAlarm(text);
}

void CDevice::on_transport_text(const char* text) {
  outage_text(text, &transport_text_sent_);
}

void CDevice::outage_text(const std::string& text, bool* sent) {
  if (*sent) {
    driver_.Log(CServerMsg::kDebug1, text);
    return;
  }
  *sent = true;
  driver_.Announce(text);
}

// ---- Sending --------------------------------------------------------------------------------

bool CDevice::FnCTS(MessageKind kind, uint32_t other_queue_length, bool* connect_failed) {
  *connect_failed = false;
  if (Halted() || switch_pending_) return false;
  if (other_queue_length != 0) {
    // Reads and writes of one device take turns while both wait.
    const MessageKind last = last_sent_kind_.load();
    if (kind == MessageKind::kWrite && QueuedReads() >= 1 && last == MessageKind::kWrite) {
      return false;
    }
    if (kind == MessageKind::kRead && QueuedWrites() >= 1 && last == MessageKind::kRead) {
      return false;
    }
  }
  TransportCall call(this);
  ensure_transport();
  if (transport_ == nullptr) return false;
  switch (transport_->GetConnectState()) {
    case TCPIP_CONNECTED:
      if (link_state_.load() == LinkState::kNotAnnounced) {
        link_state_.store(LinkState::kConnected);
        // The outage, if any, is over: the pace and the texts start afresh.
        connect_failures_ = 0;
        transport_text_sent_ = false;
        switch_text_sent_ = false;
        driver_.Log(CServerMsg::kDebug1, "Device " + Name() + " FnCTS- DRV_CONNECTED");
      }
      return link_state_.load() == LinkState::kConnected && ready_to_send_.load();
    case TCPIP_NOT_CONNECTED: {
      link_state_.store(LinkState::kNotAnnounced);
      if (connect_failures_ != 0 && TickBefore(driver_.Clock().tick_ms(), next_connect_tick_)) {
        return false;  // the pause after the last failure is not over
      }
      uint32_t port = 0;
      {
        std::lock_guard<std::mutex> lock(fields_lock_);
        port = in_use_.port;
      }
      transport_->Connect(ConnectPort(port));
      connect_count_.fetch_add(1);
      return false;
    }
    case TCPIP_CONNECTING:
      link_state_.store(LinkState::kNotAnnounced);
      return false;
    case TCPIP_CONNECT_FAILED:
      transport_.reset();
      receive_not_posted_.store(true);
      ready_to_send_.store(true);
      link_state_.store(LinkState::kNotAnnounced);
      ++connect_failures_;
      next_connect_tick_ =
          driver_.Clock().tick_ms() +
          qlx::server::ConnectRetryPauseMs(connect_failures_, TimingInUse().delay_ms);
      driver_.Log(CServerMsg::kDebug1, "Device " + Name() + " FnCTS- DRV_CONNECT_FAILED.");
      switch_pending_ = true;
      *connect_failed = true;
      return false;
    default:
      return false;
  }
}

HRESULT CDevice::Send(CProtocolMsg* message, MessageKind kind) {
  if (Halted()) return E_FAIL;
  TransportCall call(this);
  ensure_transport();
  if (transport_ != nullptr && link_state_.load() == LinkState::kConnected &&
      transport_->Send(message->frame.data(), message->frame_length) == TCPIP_SUCCESS) {
    ready_to_send_.store(false);
    last_sent_kind_.store(kind);
    if (receive_not_posted_.exchange(false)) PostReceive();
    return S_OK;
  }
  ready_to_send_.store(true);
  return E_FAIL;
}

void CDevice::PostReceive() {
  TransportCall call(this);
  uint32_t count = 0;
  const uint32_t posted =
      transport_ != nullptr
          ? transport_->Receive(receive_buffer_.data(),
                                static_cast<uint32_t>(receive_buffer_.size()), &count)
          : TCPIP_ERROR_NOT_CONNECTED;
  // A receive that could not be posted is posted by the next send.
  if (posted != TCPIP_PENDING && posted != TCPIP_SUCCESS) receive_not_posted_.store(true);
}

// ---- Receiving ------------------------------------------------------------------------------

void CDevice::TransportCompletion(uint32_t error, uint32_t bytes, OVERLAPPED* overlapped,
                                  uint32_t /*flags*/) {
  if (overlapped == nullptr || overlapped->hEvent == nullptr) return;
  static_cast<CDevice*>(overlapped->hEvent)->OnReceiveComplete(error, bytes);
}

void CDevice::OnReceiveComplete(uint32_t error, uint32_t bytes) {
  CChannel* channel = Channel();
  if (Halted() || link_state_.load() != LinkState::kConnected || channel == nullptr) return;
  if (error != 0 || bytes == 0) {
    // The link is lost: the outstanding message fails once the wait is over.
    if (!link_lost_) {
      link_lost_ = true;
      channel->NoteLinkLost(this);
    }
    return;
  }
  const uint32_t received =
      std::min<uint32_t>(bytes, static_cast<uint32_t>(receive_buffer_.size()));
  // A frame shorter than an answer header matches nothing.
  const bool whole = received >= qlx::server::kMinFrameLength;
  const uint16_t sequence = qlx::server::FrameSequenceNumber(receive_buffer_);
  CChannel::ActiveMatch match;
  CProtocolMsg* message = channel->TakeActiveMessage(*this, sequence, whole, &match);
  if (message != nullptr) {
    message->MsgResponseOkay = 1;
    message->SetAnswer(receive_buffer_.data(), received);
    channel->QueueMessage(message, CChannel::kParseQueue);
  }
  if (match.queue_was_empty) {
    // Nothing was outstanding: the next send posts the next receive.
    if (!Halted()) receive_not_posted_.store(true);
    return;
  }
  // Ready again only when this device has no message waiting for its answer.
  if (message != nullptr || !match.device_still_active) ready_to_send_.store(true);
  if (!Halted()) PostReceive();
  if (channel->QueueCount(CChannel::kReadQueue) != 0 ||
      channel->QueueCount(CChannel::kWriteQueue) != 0) {
    channel->Kick();
  }
}

void CDevice::HandleLostLink() {
  link_lost_ = false;
  CChannel* channel = Channel();
  if (channel == nullptr) return;
  CChannel::ActiveMatch match;
  CProtocolMsg* outstanding = channel->TakeActiveMessage(*this, std::nullopt, true, &match);
  if (outstanding == nullptr) {
    drop_transport();
    return;
  }
  FailBlocks(outstanding);
  if (outstanding->kind == MessageKind::kWrite) {
    RetryWriteAfterLinkFailure(outstanding);
    return;
  }
  outstanding->block->ParseError(outstanding, qlx::server::ExchangeFailure::NoAnswer());
}

void CDevice::RetryWriteAfterLinkFailure(CProtocolMsg* write) {
  CChannel* channel = Channel();
  if (channel != nullptr && write->link_resends_left != 0) {
    // Writes carry absolute values: sending one again is harmless.
    --write->link_resends_left;
    write->block->Counters().Increment(qlx::server::MessageCounter::kRetry);
    channel->RequeueWrite(write);
    return;
  }
  write->block->ParseError(write, qlx::server::ExchangeFailure::NoAnswer());
}

// ---- Switch, failure, stop ------------------------------------------------------------------

void CDevice::Switch() {
  CChannel* channel = Channel();
  std::optional<CChannel::ThreadHold> hold;
  if (channel != nullptr && !channel->OnMessageProcessThread()) hold.emplace(*channel, false);

  // The switch halts the exchange for its own work only: the device stays enabled and keeps
  // taking writes; its outstanding write is sent again after the switch.
  const bool was_running = Enabled() && !Stopping();
  switching_.store(1, std::memory_order_release);
  std::vector<CProtocolMsg*> writes;
  if (was_running) {
    halt_exchange(true);
    writes = take_writes(false);
  }
  // The next transport is made for the address set in use.
  drop_transport();
  std::string text;
  {
    std::lock_guard<std::mutex> lock(fields_lock_);
    if (backup_in_use_) {
      if (!primary_.address.empty()) {
        text = name_ + " Switching port from " + backup_.address + " to " + primary_.address;
        in_use_ = InUseCopy(primary_);
        backup_in_use_ = false;
      }
    } else if (!backup_.address.empty()) {
      text = name_ + " Switching port from " + primary_.address + " to " + backup_.address;
      in_use_ = InUseCopy(backup_);
      backup_in_use_ = true;
    }
  }
  ForEachDataBlock([](CDataBlock& block) { block.WithdrawQueuedRead(); });
  if (channel != nullptr) {
    for (auto write = writes.rbegin(); write != writes.rend(); ++write) {
      channel->RequeueWrite(*write);
    }
  }
  // The blocks' timers are not restarted: a block that just failed keeps waiting the delay in
  // use.
  switching_.store(0, std::memory_order_release);
  if (!text.empty()) outage_text(text, &switch_text_sent_);
  receive_not_posted_.store(true);
  switch_pending_ = false;
}

void CDevice::HandleConnectFailure() {
  driver_.Log(CServerMsg::kDebug1, "Failing all datablocks for device: " + Name());
  // The failure statuses come first, so that the switch's stop keeps them.
  ForEachDataBlock([](CDataBlock& block) { block.FailBlock(nullptr); });
  Switch();
}

void CDevice::FailBlocks(CProtocolMsg* failed) {
  driver_.Log(CServerMsg::kDebug1, "Failing all datablocks for device: " + Name());
  ForEachDataBlock([failed](CDataBlock& block) {
    if (&block != failed->block) block.FailBlock(failed);
  });
  const uint32_t settle = driver_.Services().settle_ms;
  CChannel* channel = Channel();
  if (settle != 0 && channel != nullptr && channel->OnMessageProcessThread()) {
    qlx::os::alertable_sleep(settle);
  }
  drop_transport();
}

void CDevice::halt_exchange(bool latch) {
  ForEachDataBlock([latch](CDataBlock& block) { block.Stop(latch); });
  const uint32_t settle = driver_.Services().settle_ms;
  CChannel* channel = Channel();
  if (settle != 0 && channel != nullptr && channel->OnMessageProcessThread()) {
    qlx::os::alertable_sleep(settle);
  }
  drop_transport();
}

std::vector<CProtocolMsg*> CDevice::take_writes(bool queued_too) {
  CChannel* channel = Channel();
  if (channel == nullptr) return {};
  return channel->TakeDeviceWrites(*this, queued_too);
}

// ---- Scan and poll --------------------------------------------------------------------------

void CDevice::ScanBlocks(CChannel& channel) {
  if (!Enabled() || Halted()) return;
  // The count is read before the blocks are offered: a change made during the pass moves it,
  // and the next pass offers every block again.
  const uint64_t changes = driver_.ScheduleChanges();
  const uint32_t now = driver_.Clock().tick_ms();
  if (quiet_for_ != 0 && changes == quiet_changes_ && now - quiet_from_ < quiet_for_) return;
  quiet_for_ = 0;
  std::lock_guard<std::mutex> lock(block_lock_);
  const std::size_t count = blocks_.size();
  if (count == 0) return;
  if (scan_position_ >= count) scan_position_ = 0;
  uint32_t quiet_for = qlx::server::kNoTime;
  for (std::size_t i = 0; i < count; ++i) {
    CDataBlock& block = *blocks_[(scan_position_ + i) % count];
    block.ScanPoll(channel, now);
    quiet_for = std::min(quiet_for, block.ScanQuietFor(now));
  }
  // A block not due for the whole span keeps `now` inside its [last, next_due) throughout.
  quiet_changes_ = changes;
  quiet_from_ = now;
  quiet_for_ = quiet_for;
}

HRESULT CDevice::PollAll() {
  if (!Enabled()) return S_OK;
  ForEachDataBlock([](CDataBlock& block) { block.RequestPoll(false); });
  return S_OK;
}
