// The channel's four queues and the work of its three threads: the device scan, the send pass
// with the active queue's time-outs, and the parse of answered messages.
#include <algorithm>

#include "platform/os/time_convert.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/protocol_msg.h"
#include "server/frames/crc16.h"
#include "server/log/server_msg.h"

using qlx::server::ExchangeFailure;
using qlx::server::MessageKind;

namespace {

// The frame is a clock write: the channel puts the PC's local time into it when it is sent.
bool IsClockWrite(const CProtocolMsg& message) {
  return message.frame_length == qlx::server::kClockWriteLength &&
         message.frame[qlx::server::kFrameFunctionOffset] ==
             static_cast<uint8_t>(qlx::server::WriteFunctionCode(7));
}

// The channel whose scan pass runs on this thread: its reads wake the message-process thread
// once, at the end of the pass.
thread_local const CChannel* t_scanning_channel = nullptr;

// The channel whose message-process thread this is: it kicks itself with a flag.
thread_local const CChannel* t_processing_channel = nullptr;

// A failed exchange reloads `current`, so the loop ends as soon as another thread has stored
// something as high. With a maximum of 5 and a value of 8, a rival store of 9 makes 8 > 9 false
// and the 9 stays.
void RaiseMaximum(std::atomic<uint32_t>& maximum, uint32_t value) {
  uint32_t current = maximum.load(std::memory_order_relaxed);
  while (value > current && !maximum.compare_exchange_weak(current, value)) {
  }
}

}  // namespace

// ---- Queues ---------------------------------------------------------------------------------

qlx::server::MessageQueue* CChannel::queue_of(uint32_t kind) {
  switch (kind) {
    case kReadQueue:
      return &read_queue_;
    case kWriteQueue:
      return &write_queue_;
    case kActiveQueue:
      return &active_queue_;
    case kParseQueue:
      return &parse_queue_;
    default:
      return nullptr;
  }
}

const qlx::server::MessageQueue* CChannel::queue_of(uint32_t kind) const {
  // The cast is harmless because the other overload only picks an address and changes nothing.
  return const_cast<CChannel*>(this)->queue_of(kind);
}

uint32_t CChannel::QueueMessage(CProtocolMsg* message, uint32_t kind) {
  qlx::server::MessageQueue* queue = queue_of(kind);
  // Every queued message names its block and device (the threads use both).
  if (queue == nullptr || message == nullptr || message->block == nullptr ||
      message->device == nullptr) {
    return kBadQueueKind;
  }
  uint32_t length = 0;
  {
    // The device's queued count changes under the same lock as the queue, so the two agree for
    // whoever holds it. The length is also read here, since the wake-up decision below depends on
    // whether this very message found the queue empty.
    std::lock_guard<std::mutex> lock(queue->lock());
    queue->push_back_locked(message);
    if (kind == kReadQueue || kind == kWriteQueue) message->device->CountQueued(kind, 1);
    length = queue->size_locked();
  }
  switch (kind) {
    case kReadQueue:
      RaiseMaximum(read_count_max_, length);
      if (t_scanning_channel == this) {
        // This thread holds the device lock during its scan pass; RunScanPass sets the event after
        // releasing it.
        scan_queued_reads_ = true;
      } else {
        read_event_.set();
      }
      break;
    case kWriteQueue:
      RaiseMaximum(write_count_max_, length);
      write_event_.set();
      break;
    case kParseQueue:
      // The parse thread empties the queue before it waits again. The answers that the
      // receive completions of one wait of the message-process thread deliver wake it once,
      // when the wait returns (FlushParseWake).
      if (length == 1) {
        if (t_processing_channel == this && parse_wake_deferred_) {
          parse_wake_pending_ = true;
        } else {
          parse_event_.set();
        }
      }
      break;
    // The active queue has no event: the message-process thread fills it itself and checks it for
    // time-outs on each pass.
    default:
      break;
  }
  return 0;
}

CProtocolMsg* CChannel::DequeueMessage(CProtocolMsg* message, uint32_t kind) {
  qlx::server::MessageQueue* queue = queue_of(kind);
  if (queue == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(queue->lock());
  CProtocolMsg* removed = nullptr;
  if (message == nullptr) {
    removed = queue->pop_front_locked();
  } else if (queue->remove_locked(message)) {
    removed = message;
  }
  if (removed != nullptr && (kind == kReadQueue || kind == kWriteQueue) &&
      removed->device != nullptr) {
    removed->device->CountQueued(kind, -1);
  }
  return removed;
}

uint32_t CChannel::QueueCount(uint32_t kind) const {
  const qlx::server::MessageQueue* queue = queue_of(kind);
  return queue != nullptr ? queue->size() : 0;
}

// With both arguments null every message matches, which the destructor uses. Messages are unlinked
// under one queue lock at a time and collected, then set idle or deleted once no queue lock is
// held.
void CChannel::PurgeMessages(const CDataBlock* block, const CDevice* device) {
  std::vector<CProtocolMsg*> purged;
  for (uint32_t kind = kReadQueue; kind <= kParseQueue; ++kind) {
    qlx::server::MessageQueue& queue = *queue_of(kind);
    std::lock_guard<std::mutex> lock(queue.lock());
    for (CProtocolMsg* message = queue.front_locked(); message != nullptr;) {
      // Read before the message is unlinked, as its link to the next one is of no use afterwards.
      CProtocolMsg* next = qlx::server::MessageQueue::next_locked(message);
      const bool all = block == nullptr && device == nullptr;
      if (all || (block != nullptr && message->block == block) ||
          (device != nullptr && message->device == device)) {
        queue.remove_locked(message);
        if ((kind == kReadQueue || kind == kWriteQueue) && message->device != nullptr) {
          message->device->CountQueued(kind, -1);
        }
        // A device whose outstanding message is gone may send again.
        if (kind == kActiveQueue && message->device != nullptr) {
          message->device->ForgetOutstanding();
        }
        purged.push_back(message);
      }
      message = next;
    }
  }
  for (CProtocolMsg* message : purged) {
    if (message->kind == MessageKind::kRead) {
      message->SetIdle();  // owned by its block
    } else {
      // A write has no owner besides the queue that held it, unlike a read request, which its
      // block uses again.
      delete message;
    }
  }
  // This list has no lock of its own, one more reason why the message-process thread must be held
  // here.
  if (device != nullptr) std::erase(lost_links_, device);
}

void CChannel::DiscardWriteQueue() {
  // Each write is taken out under the lock and discarded outside it. The walk over the devices
  // comes after the loop because the device lock ranks before the queue locks.
  while (CProtocolMsg* message = DequeueMessage(nullptr, kWriteQueue)) {
    message->block->DiscardWrite(message);
  }
  ForEachDevice([](CDevice& device) {
    device.ForEachDataBlock([](CDataBlock& block) { block.DropWaitingWrites(); });
  });
}

void CChannel::RequeueWrite(CProtocolMsg* message) {
  {
    std::lock_guard<std::mutex> lock(write_queue_.lock());
    // With B and C queued, putting back A gives A, B, C, so the device's controller still receives
    // its writes in the order they were made.
    write_queue_.push_front_locked(message);
    message->device->CountQueued(kWriteQueue, 1);
  }
  write_event_.set();
}

// The active queue is searched first, so the result lists writes already sent ahead of those still
// waiting, each group in its queue order.
std::vector<CProtocolMsg*> CChannel::TakeDeviceWrites(const CDevice& device, bool queued_too) {
  std::vector<CProtocolMsg*> taken;
  for (const uint32_t kind : {kActiveQueue, kWriteQueue}) {
    if (kind == kWriteQueue && !queued_too) break;
    qlx::server::MessageQueue& queue = *queue_of(kind);
    std::lock_guard<std::mutex> lock(queue.lock());
    for (CProtocolMsg* message = queue.front_locked(); message != nullptr;) {
      CProtocolMsg* next = qlx::server::MessageQueue::next_locked(message);
      if (message->device == &device && message->kind == MessageKind::kWrite) {
        queue.remove_locked(message);
        if (kind == kWriteQueue) message->device->CountQueued(kind, -1);
        if (kind == kActiveQueue) message->device->ForgetOutstanding();
        taken.push_back(message);
      }
      message = next;
    }
  }
  return taken;
}

// The queues are locked one after another and not together, so the sum is a momentary figure while
// the threads run.
uint32_t CChannel::WritesInProgress() const {
  uint32_t writes = 0;
  for (const uint32_t kind : {kWriteQueue, kActiveQueue, kParseQueue}) {
    const qlx::server::MessageQueue& queue = *queue_of(kind);
    std::lock_guard<std::mutex> lock(queue.lock());
    for (const CProtocolMsg* message = queue.front_locked(); message != nullptr;
         message = qlx::server::MessageQueue::next_locked(message)) {
      if (message->kind == MessageKind::kWrite) ++writes;
    }
  }
  // Reached with the queue locks released, because the device lock has to be taken before them.
  ForEachDevice([&](CDevice& device) {
    device.ForEachDataBlock([&](CDataBlock& block) { writes += block.WaitingWriteCount(); });
  });
  return writes;
}

void CChannel::ForgetLostLink(const CDevice* device) {
  std::erase(lost_links_, device);
}

void CChannel::Kick() {
  if (t_processing_channel == this) {
    // A plain bool is enough, since only the message-process thread sets and takes it, and it
    // saves an event call.
    self_kick_ = true;
  } else {
    kick_event_.set();
  }
}

void CChannel::MarkProcessThread() {
  t_processing_channel = this;
}

bool CChannel::TakeSelfKick() {
  // Reading and clearing in one step turns any number of kicks since the last look into one send
  // pass.
  return std::exchange(self_kick_, false);
}

// Must be paired with FlushParseWake. If three answers arrive during one wait into an empty queue,
// the first sees length 1 and marks a pending wake, the next two see 2 and 3 and do nothing, and
// the flush sets the event once.
void CChannel::DeferParseWake() {
  parse_wake_deferred_ = true;
}

void CChannel::FlushParseWake() {
  // Cleared first, so that answers queued outside the wait set the event directly again.
  parse_wake_deferred_ = false;
  if (std::exchange(parse_wake_pending_, false)) parse_event_.set();
}

void CChannel::WakeScan() {
  scan_event_.set();
}

void CChannel::NoteLinkLost(CDevice* device) {
  // A device is listed once, however often its link is reported lost before the next pass.
  if (std::find(lost_links_.begin(), lost_links_.end(), device) == lost_links_.end()) {
    lost_links_.push_back(device);
  }
}

// The walk goes on after a match, because device_still_active must reflect the device's other
// messages. With sequences 5 and 6 of one device active, asking for 6 returns it and reports true
// because of 5; asking for 7 returns null and also reports true. With take false nothing is
// removed, and any message of the device makes the flag true.
CProtocolMsg* CChannel::TakeActiveMessage(const CDevice& device, std::optional<uint16_t> sequence,
                                          bool take, ActiveMatch* match) {
  std::lock_guard<std::mutex> lock(active_queue_.lock());
  // Taken before any removal, so it tells an empty queue from one that merely held no match.
  match->queue_was_empty = active_queue_.size_locked() == 0;
  match->device_still_active = false;
  CProtocolMsg* found = nullptr;
  for (CProtocolMsg* message = active_queue_.front_locked(); message != nullptr;
       message = qlx::server::MessageQueue::next_locked(message)) {
    if (message->device != &device) continue;
    if (take && found == nullptr && (!sequence || message->GetSequenceNumber() == *sequence)) {
      found = message;
    } else {
      match->device_still_active = true;
    }
  }
  if (found != nullptr) active_queue_.remove_locked(found);
  return found;
}

// ---- Holding the threads --------------------------------------------------------------------

CChannel::ThreadHold::ThreadHold(CChannel& channel, bool parse_too)
    : channel_(channel), parse_too_(parse_too) {
  // threads_ must not change during the scope, since the destructor tests it again to decide
  // whether there is anything to release.
  if (!channel_.threads_) return;
  channel_.process_gate_->Hold();
  if (parse_too_) channel_.parse_gate_->Hold();
}

CChannel::ThreadHold::~ThreadHold() {
  if (!channel_.threads_) return;
  // Released in the reverse order, so the message-process thread, which feeds the parse queue, is
  // held first and let go last.
  if (parse_too_) channel_.parse_gate_->Release();
  channel_.process_gate_->Release();
}

bool CChannel::OnMessageProcessThread() const {
  if (!driver_.Services().run_channel_threads) return true;
  return threads_ && process_gate_->OnWorker();
}

// ---- Device scan ----------------------------------------------------------------------------

void CChannel::RunScanPass() {
  scan_queued_reads_ = false;
  t_scanning_channel = this;
  {
    // Held for the whole pass, so no device can be unlinked and destroyed while its blocks are
    // being scanned.
    std::lock_guard<std::mutex> lock(device_lock_);
    for (const auto& device : devices_) device->ScanBlocks(*this);
  }
  // Without this reset, a read queued later on this thread would only set the flag and wake
  // nobody.
  t_scanning_channel = nullptr;
  if (scan_queued_reads_) read_event_.set();
}

// ---- Message process ------------------------------------------------------------------------

void CChannel::RunMessagePass(bool send_pass_wanted) {
  // Lost links are dealt with before sending, and send failures before the time-out check.
  // Time-outs are checked even when no send pass is wanted, so a quiet channel still notices them.
  handle_lost_links();
  // The limit is one outstanding message per device: with three devices, a send pass starts only
  // while the active queue holds fewer than three. Without devices the limit is 0 and nothing is
  // sent.
  const uint32_t limit = device_count_.load(std::memory_order_acquire);
  active_limit_.store(limit, std::memory_order_relaxed);
  if (send_pass_wanted && active_queue_.size() < limit && closing_.load() == 0) send_pass();
  handle_send_failures();
  ProcessActiveQueue();
}

void CChannel::send_pass() {
  const uint32_t limit = active_limit_.load(std::memory_order_relaxed);
  // Both locks are kept for the whole pass, read before write as the lock order demands. Blocks
  // must not be called back for errors under them, so failures are collected in send_failures_ and
  // handled after the pass.
  std::lock_guard<std::mutex> read_lock(read_queue_.lock());
  std::lock_guard<std::mutex> write_lock(write_queue_.lock());
  using qlx::server::MessageQueue;
  // Asked again before each offer, since every message sent takes up a place in the active queue.
  const auto room = [&] { return stop_.load() == 0 && active_queue_.size() < limit; };
  // Offers the candidate of one queue to its device and moves on to the next one.
  const auto offer = [&](MessageQueue& queue, uint32_t queue_kind, MessageKind kind,
                         const MessageQueue& other, CProtocolMsg*& candidate) {
    CProtocolMsg* next = MessageQueue::next_locked(candidate);
    CDevice* device = candidate->device;
    if (kind == MessageKind::kWrite) {
      if (std::find(offered_a_write_.begin(), offered_a_write_.end(), device) !=
          offered_a_write_.end()) {
        candidate = next;  // behind the device's first write
        return;
      }
      // Noted before the device is asked, so that a refused write holds back the later ones too.
      // With A1, A2, B1 queued and device A not ready, A1 is refused, A2 is skipped and B1 is
      // still offered.
      offered_a_write_.push_back(device);
    }
    bool connect_failed = false;
    // A device that still awaits an answer is not asked at all. FnCTS also gets the length of the
    // other queue, which may be read here because both locks are held.
    if (!device->AwaitingAnswer() && device->FnCTS(kind, other.size_locked(), &connect_failed)) {
      queue.remove_locked(candidate);
      device->CountQueued(queue_kind, -1);
      SendIt(candidate, kind);
    }
    if (connect_failed) {
      // A failed connection counts as an error of the block whose message asked for it.
      candidate->block->Counters().Increment(qlx::server::MessageCounter::kError);
      send_failures_.push_back({SendFailure::Kind::kConnectFailed, nullptr, device});
    }
    // The candidate is a reference to the caller's cursor, so this moves the main loop forward
    // whether or not the message was sent.
    candidate = next;
  };
  // One read candidate and one write candidate in turn.
  offered_a_write_.clear();
  CProtocolMsg* read = read_queue_.front_locked();
  CProtocolMsg* write = write_queue_.front_locked();
  // Alternating keeps a long queue from starving the other: reads R1, R2, R3 and write W1 are
  // offered as R1, W1, R2, R3. Room is tested again before the write because the read may have
  // taken the last place.
  while ((read != nullptr || write != nullptr) && room()) {
    if (read != nullptr) offer(read_queue_, kReadQueue, MessageKind::kRead, write_queue_, read);
    if (write != nullptr && room()) {
      offer(write_queue_, kWriteQueue, MessageKind::kWrite, read_queue_, write);
    }
  }
}

// The message has left its queue and belongs to this thread. It ends up either in the active queue
// or in send_failures_, so it is not lost on any return.
uint32_t CChannel::SendIt(CProtocolMsg* message, MessageKind kind) {
  CDevice* device = message->device;
  message->SetSequenceNumber(device->NextSequenceNumber());
  if (kind == MessageKind::kWrite && IsClockWrite(*message)) {
    // The time is read at sending, so a clock write that waited in the queue does not carry a
    // stale time.
    const FILETIME utc = driver_.Clock().now_utc();
    FILETIME local{};
    SYSTEMTIME time{};
    std::optional<std::array<uint8_t, 8>> clock;
    if (FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &time)) {
      clock = qlx::server::ClockBytes(time);
    }
    // Reached when a conversion fails or ClockBytes yields nothing; the frame is then not sent at
    // all.
    if (!clock) {
      send_failures_.push_back({SendFailure::Kind::kClockWeek, message, nullptr});
      return 0;
    }
    qlx::server::PutClockBytes(message->frame, message->frame_length, *clock);
  }
  uint16_t check = 0;
  // Computed after the clock bytes are in place, over everything but the last two bytes: 10 bytes
  // of a 12-byte frame.
  CProtocolMsg::CalcChecksum(message->frame.data(), message->frame_length - 2, &check,
                             qlx::server::kChecksumCrc16Frame);
  message->SetChecksum(check);
  const HRESULT sent = device->Send(message, kind);
  // The scope gets the frame even when the transport refused it, while the transmit counter below
  // moves only on success.
  if (message->block->DataScopeOn()) {
    driver_.PostScopeFrame(message->frame.data(), message->frame_length, qlx::server::kScopeSent);
  }
  if (SUCCEEDED(sent)) {
    // Only frames the transport took count as transmitted.
    message->block->Counters().Increment(qlx::server::MessageCounter::kTransmit);
    // The timer runs before the message enters the active queue, because ProcessActiveQueue tests
    // the timer of each message it finds there.
    message->StartTimer(driver_.Clock().tick_ms());
    std::lock_guard<std::mutex> lock(active_queue_.lock());
    active_queue_.push_back_locked(message);
    return 1;
  }
  driver_.Log(CServerMsg::kDebug3,
              "Channel " + Name() + " Fn-SendIt - Send Failed.- Do ParseError");
  send_failures_.push_back({SendFailure::Kind::kSendFailed, message, nullptr});
  return 0;
}

void CChannel::handle_send_failures() {
  // The loop walks the member vector itself, so nothing called from it may add a failure.
  for (const SendFailure& failure : send_failures_) {
    switch (failure.kind) {
      case SendFailure::Kind::kSendFailed:
        // A failed write goes back to its device to be tried again; a failed read ends as an
        // exchange without an answer.
        if (failure.message->kind == MessageKind::kWrite) {
          failure.message->device->RetryWriteAfterLinkFailure(failure.message);
        } else {
          failure.message->block->ParseError(failure.message, ExchangeFailure::NoAnswer());
        }
        break;
      case SendFailure::Kind::kClockWeek:
        failure.message->block->ParseError(failure.message, ExchangeFailure::ClockUnavailable());
        break;
      case SendFailure::Kind::kConnectFailed:
        // This kind carries no message, only the device.
        failure.device->HandleConnectFailure();
        break;
    }
  }
  send_failures_.clear();
}

void CChannel::ProcessActiveQueue() {
  if (active_queue_.size() == 0) return;
  // One tick value serves the whole walk, so all messages are judged against the same moment.
  const uint32_t now = driver_.Clock().tick_ms();
  {
    std::lock_guard<std::mutex> lock(active_queue_.lock());
    uint32_t position = 0;
    for (CProtocolMsg* message = active_queue_.front_locked();
         message != nullptr && closing_.load() == 0;) {
      CProtocolMsg* next = qlx::server::MessageQueue::next_locked(message);
      ++position;
      if (message->IsTimedOut(now)) {
        std::string text;
        if (message->HasRetriesLeft()) {
          // The frame goes out again without passing through SendIt, and the message keeps its
          // place in the queue. Should the resend fail, the message is given up at once, even if
          // retries remain.
          if (SUCCEEDED(message->device->Send(message, MessageKind::kRetry))) {
            message->block->Counters().Increment(qlx::server::MessageCounter::kTransmit);
            if (message->block->DataScopeOn()) {
              driver_.PostScopeFrame(message->frame.data(), message->frame_length,
                                     qlx::server::kScopeSent);
            }
            // Counted only for a resend the transport took: starting from 2, two such resends
            // leave 1 and then 0.
            --message->retries_left;
            message->StartTimer(now);
            message->block->CountTimeout(true);
            message = next;
            continue;
          }
          text = "Channel " + Name() + " Fn-ProcessActiveQueue - Send Failed on Retry for " +
                 std::to_string(position) + "d- Do ParseError";
        } else {
          text = "Channel " + Name() + " Fn-ProcessActiveQueue - " + std::to_string(position) +
                 "d Message Timed Out.- Do ParseError";
        }
        active_queue_.remove_locked(message);
        message->block->CountTimeout(false);
        driver_.Log(CServerMsg::kDebug3, text);
        // Set aside because ParseError belongs to the block and must not run under the
        // active-queue lock.
        expired_.push_back(message);
      }
      message = next;
    }
  }
  if (expired_.empty()) return;
  for (CProtocolMsg* message : expired_) {
    // Comes before ParseError, which takes over the message; it is not touched here afterwards.
    message->device->FailBlocks(message);
    message->block->ParseError(message, ExchangeFailure::NoAnswer());
  }
  expired_.clear();
  // The expired messages have freed places in the active queue, so waiting messages get a send
  // pass without a new event.
  if (read_queue_.size() != 0 || write_queue_.size() != 0) Kick();
}

void CChannel::handle_lost_links() {
  if (lost_links_.empty()) return;
  std::vector<CDevice*> lost;
  // Swapping leaves the member list empty, so a link noted while these are handled lands there for
  // the next pass and does not disturb the loop.
  lost.swap(lost_links_);
  for (CDevice* device : lost) device->HandleLostLink();
  if (read_queue_.size() != 0 || write_queue_.size() != 0) Kick();
}

// ---- Message parse --------------------------------------------------------------------------

void CChannel::RunParsePass() {
  // The count is fixed at the start, so a steady stream of answers cannot prolong the pass. With 3
  // queued and 2 arriving meanwhile, 3 are parsed and 2 are left for the next pass.
  const uint32_t count = parse_queue_.size();
  for (uint32_t i = 0; i < count; ++i) {
    CProtocolMsg* message = DequeueMessage(nullptr, kParseQueue);
    // The queue can run dry early if messages were purged or taken out after the count.
    if (message == nullptr) break;
    parse_one(message);
  }
  // The event is set only when a message finds the queue empty: what is left is parsed after
  // the next wait.
  if (parse_queue_.size() != 0) parse_event_.set();
}

void CChannel::parse_one(CProtocolMsg* message) {
  // Either way the message is handed to its block and must not be used here afterwards.
  if (message->MsgResponseOkay != 0) {
    message->block->OnAnswer(message);
    return;
  }
  driver_.Log(CServerMsg::kDebug3,
              "Channel - Fn-ParseProcess - MsgResponseOkay = FALSE.- Do ParseError");
  message->block->ParseError(message, ExchangeFailure::AnswerMissing());
}
