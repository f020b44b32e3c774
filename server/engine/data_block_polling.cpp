// The data block's poll scheduler, its answers (stored with their exceptions) and its failures.
#include <algorithm>
#include <chrono>

#include "platform/memory30/common_memory.h"
#include "server/engine/block_status_rules.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/exception_changes.h"
#include "server/engine/poll_schedule.h"
#include "server/engine/protocol_msg.h"
#include "server/frames/plc_frames.h"
#include "server/log/server_msg.h"

using qlx::server::IsCommunicationFailure;
using qlx::server::MessageCounter;
using qlx::server::MessageKind;
using qlx::server::MessagePlace;

namespace {

// Uses the steady clock, so a change of the system time cannot distort the difference between two
// readings.
uint64_t MonotonicNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool IsGood(BlockStatusWord status) {
  return BlockStatusQuality(status) == 3;
}

// Substatus of a failure after which a good answer is announced as a recovery: communication
// failure, device failure, last known value.
bool IsRecoverableFailure(BlockStatusWord status) {
  const uint32_t substatus = BlockStatusSubstatus(status);
  return substatus == 6 || substatus == 3 || substatus == 5;
}

}  // namespace

// ---- Scheduler ------------------------------------------------------------------------------

uint32_t CDataBlock::SchedulePoll(CChannel& channel, bool force, bool sync_read) {
  return SchedulePoll(channel, force, sync_read, false);
}

// Runs the block's schedule once. Returns 1 when a read was queued, the write combiner's result
// when gathered writes were sent, and otherwise 0. A forced run skips the due test and leaves the
// timers, the access flag and the scan hint as they are.
uint32_t CDataBlock::SchedulePoll(CChannel& channel, bool force, bool sync_read, bool scan) {
  if (!Enabled()) return 0;
  CCommonMemory* memory = driver_.CommonMemory();
  const bool store = created_ && memory != nullptr;
  int32_t access = 0;
  // Sampled once, so PollDue and SetNextDue below decide on the same value.
  if (store) memory->GetNIOAccess(block_number_, &access, 0);
  const bool accessed = access != 0;
  const uint32_t now = driver_.Clock().tick_ms();

  std::unique_lock<std::mutex> lock(lock_);
  // Tested again because the block may have been disabled while this thread waited for the lock.
  // The hint goes back to kAsk so that the next scan returns here instead of relying on old
  // timers.
  if (!Enabled()) {
    if (scan) scan_hint_.due = ScanHint::Due::kAsk;
    return 0;
  }
  // Armed under the lock before a read can be queued. The answer signals the event under the same
  // lock, so its signal cannot come before the arming.
  if (sync_read) read_message_->ArmSyncReadEvent();
  const qlx::server::PollSettings settings{primary_poll_time_, secondary_poll_time_, phase_,
                                           access_time_};
  if (!force) {
    // Gathered writes go ahead of the due test. This run queues no read and moves no timer, so a
    // read that is due waits for the next run. The flag is cleared under the lock, so one run
    // takes the writes, and the lock is released before they are sent.
    if (send_block_writes_) {
      send_block_writes_ = false;
      if (scan) scan_hint_.due = ScanHint::Due::kAsk;
      lock.unlock();
      return SendGatheredBlockWrites(channel);
    }
    const bool due = qlx::server::PollDue(timers_, settings, now, accessed);
    if (!due) {
      if (scan) keep_scan_hint_locked(settings, store);
      return 0;
    }
  }

  uint32_t result = 0;
  // The block has a single read message, which must not be rebuilt while a channel still holds it.
  // An unforced run still moves the timers on below, so the missed poll is not made up at once.
  if (read_outstanding_ || read_message_->Place() != MessagePlace::kIdle) {
    if (qlx::server::CountsPollOverrun(settings)) counters_.Increment(MessageCounter::kPollOverrun);
  } else if (device_ != nullptr) {
    build_read_request_locked(*device_, status_);
    // A frame length of 0 means that no request was built. QueueMessage returns 0 when it took the
    // message, and the flags are set in that case alone.
    if (read_message_->frame_length != 0 &&
        channel.QueueMessage(read_message_.get(), CChannel::kReadQueue) == 0) {
      // The two flags differ: read_outstanding_ says that the message is in use, answer_wanted_
      // that its answer may be stored. A withdrawal can clear the second while the first stays
      // set.
      read_outstanding_ = true;
      answer_wanted_ = true;
      result = 1;
    }
  }

  if (!force) {
    // When the schedule stops, no new answer will refresh the image, so the status drops to last
    // known with latched data and to bad without it.
    if (qlx::server::SetNextDue(timers_, settings, now, accessed) ==
        qlx::server::NextPoll::kStopped) {
      set_status_locked(latch_data_ ? kBlockStatusLastKnown : kBlockStatusBad);
    }
    // Cleared after use, so the next run sees accesses made since this one.
    if (store) memory->SetNIOAccess(block_number_, 0);
    if (scan) keep_scan_hint_locked(settings, store);
  }
  return result;
}

// Copies what decides the next due time, so that ScanPoll can answer from the copy without taking
// lock_. The caller holds lock_.
void CDataBlock::keep_scan_hint_locked(const qlx::server::PollSettings& settings, bool store) {
  using Due = ScanHint::Due;
  ScanHint& hint = scan_hint_;
  hint.timers = timers_;
  hint.number = block_number_;
  const bool stopped =
      timers_.last == qlx::server::kNoTime && timers_.next_due == qlx::server::kNoTime;
  // The access flag has to be read during a scan if an access can restart a stopped block or an
  // access time is set. Without a stored block there is no flag to read.
  hint.access_matters = store && (stopped || settings.access != qlx::server::kNoTime);
  // Two zeros and two kNoTime values are different states: the first asks the scheduler again, the
  // second is a stopped block. The zero test comes first, so it wins even when no primary poll
  // time is set.
  if (timers_.last == 0 && timers_.next_due == 0) {
    hint.due = Due::kAsk;  // the scheduler starts on its next run
  } else if (settings.primary == qlx::server::kNoTime) {
    hint.due = Due::kNever;
  } else if (stopped) {
    hint.due = Due::kWhenAccessed;
  } else {
    hint.due = Due::kAfter;
  }
}

// The cheap test made on a scan. It works on the hint without lock_, and when the block looks due
// it calls SchedulePoll, which decides again under the lock with the current values.
uint32_t CDataBlock::ScanPoll(CChannel& channel, uint32_t now) {
  using Due = ScanHint::Due;
  // A change made before this reads the flag is seen under the lock by the scheduler run.
  if (schedule_changed_.load(std::memory_order_acquire) &&
      schedule_changed_.exchange(false, std::memory_order_acq_rel)) {
    // The plain load before the exchange keeps a quiet scan from writing to the shared flag.
    scan_hint_.due = Due::kAsk;
  }
  const ScanHint& hint = scan_hint_;
  if (hint.due == Due::kAsk) return SchedulePoll(channel, false, false, true);
  if (hint.due == Due::kNever) return 0;
  bool accessed = false;
  if (hint.access_matters) {
    CCommonMemory* memory = driver_.CommonMemory();
    int32_t access = 0;
    if (memory != nullptr) memory->GetNIOAccess(hint.number, &access, 0);
    accessed = access != 0;
  }
  // As PollDue decides for timers it does not change.
  bool due = false;
  if (hint.due == Due::kWhenAccessed) {
    due = accessed;
  } else {
    // With last 1000 and next_due 1500, tick 1499 is not due and tick 1500 is. If the access
    // window is 1000 to 1200, a host access seen at tick 1300 makes the block due early, one seen
    // at 1200 does not.
    due = !qlx::server::TickInHalfOpenInterval(now, hint.timers.last, hint.timers.next_due) ||
          (accessed && !qlx::server::TickInClosedInterval(now, hint.timers.window_start,
                                                          hint.timers.window_end));
  }
  return due ? SchedulePoll(channel, false, false, true) : 0;
}

// Tells for how many ticks from now ScanPoll would find nothing to do. 0 means that the block must
// be looked at now, kNoTime that no timer of its own will make it due.
uint32_t CDataBlock::ScanQuietFor(uint32_t now) const {
  using Due = ScanHint::Due;
  const ScanHint& hint = scan_hint_;
  if (hint.due == Due::kAsk || schedule_changed_.load(std::memory_order_acquire)) return 0;
  if (hint.due == Due::kNever) return qlx::server::kNoTime;
  // A host access can come at any moment, so a stopped block that waits for one has no quiet time.
  if (hint.due == Due::kWhenAccessed) return hint.access_matters ? 0 : qlx::server::kNoTime;
  // As ScanPoll decides: not due while `now` stays in [last, next_due) and, where a host access
  // counts, in the closed access window, inside which an access does not make the block due.
  const qlx::server::PollTimers& timers = hint.timers;
  if (!qlx::server::TickInHalfOpenInterval(now, timers.last, timers.next_due)) return 0;
  uint64_t quiet = timers.next_due - now;
  if (hint.access_matters) {
    if (!qlx::server::TickInClosedInterval(now, timers.window_start, timers.window_end)) return 0;
    // The window is closed, hence the 1: with now 1200, next_due 1500 and window_end 1300, the 300
    // ticks shrink to 101, because tick 1301 is the first outside. The sum is made in 64 bits so
    // that adding 1 to the largest 32-bit distance does not wrap to 0.
    quiet = std::min<uint64_t>(quiet, uint64_t{timers.window_end - now} + 1);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(quiet, qlx::server::kNoTime));
}

uint32_t CDataBlock::SendGatheredBlockWrites(CChannel& /*channel*/) {
  // The combined write goes to the block's own channel through QueueWrite.
  return BlockWriteCombiner();
}

// Refills the block's one read message; the caller holds lock_ and has made sure that the message
// is idle. A frame length of 0 leaves it unprepared, and SchedulePoll then does not queue it.
void CDataBlock::build_read_request_locked(CDevice& device, BlockStatusWord status) {
  const qlx::server::DeviceTiming timing = device.TimingInUse();
  CProtocolMsg& message = *read_message_;
  message.block = this;
  message.device = &device;
  message.kind = MessageKind::kRead;
  message.station = timing.station;
  message.frame_length = qlx::server::BuildReadRequest(message.frame, io_type_, range_.start,
                                                       range_.length, timing.station);
  message.prepared = message.frame_length != 0 ? 1 : 0;
  message.timeout_ms = timing.reply_timeout_ms;
  // A block already in communication failure gets no retries, so a silent station costs less
  // channel time. With 2 retries and a timeout of 1000 ms, a poll could otherwise take three
  // attempts, about 3000 ms, instead of one.
  message.retries_left = IsCommunicationFailure(status) ? 0 : timing.retries;
  message.MsgResponseOkay = 0;
  message.answer_length = 0;
  // 0 marks a read that is not measured; OnAnswer then skips the observer.
  message.queued_at_ns = driver_.Services().latency_observer != nullptr ? MonotonicNs() : 0;
}

// Forces a read outside the schedule, provided that block and device are enabled, the device is
// not halted and it has a channel.
void CDataBlock::RequestPoll(bool sync_read) {
  CDevice* device = Device();
  CChannel* channel = device != nullptr ? device->Channel() : nullptr;
  if (Enabled() && channel != nullptr && device->Enabled() && !device->Halted()) {
    SchedulePoll(*channel, true, sync_read);
    return;
  }
  // Nothing is polled: a synchronous reader is answered at once, as after a failed poll.
  if (sync_read) CProtocolMsg::SetSyncReadEvent(driver_.Acronym());
}

bool CDataBlock::ReadOutstanding() const {
  std::lock_guard<std::mutex> lock(lock_);
  return read_outstanding_;
}

uint32_t CDataBlock::LastError() const {
  std::lock_guard<std::mutex> lock(lock_);
  return last_error_;
}

// The time consists of two 32-bit halves; the lock keeps a reader from getting halves of two
// different times.
FILETIME CDataBlock::ReadTime() const {
  std::lock_guard<std::mutex> lock(lock_);
  return read_time_;
}

FILETIME CDataBlock::ErrorTime() const {
  std::lock_guard<std::mutex> lock(lock_);
  return error_time_;
}

// A timeout that leads to a retry raises both counters, the last one of an exchange the timeout
// counter alone.
void CDataBlock::CountTimeout(bool will_retry) {
  counters_.Increment(MessageCounter::kTimeout);
  if (will_retry) counters_.Increment(MessageCounter::kRetry);
}

// ---- Withdrawing the read ------------------------------------------------------------------

void CDataBlock::withdraw_read_locked(bool from_active) {
  // Cleared first and in all cases: if the message cannot be taken back, OnAnswer counts its
  // answer but does not store it.
  answer_wanted_ = false;
  if (!read_outstanding_) return;
  CProtocolMsg* message = read_message_.get();
  CChannel* channel = device_ != nullptr ? device_->Channel() : nullptr;
  // The read queue is tried first. The active queue is touched only if from_active is set, since a
  // message there may already be in exchange.
  if (channel != nullptr &&
      (channel->DequeueMessage(message, CChannel::kReadQueue) != nullptr ||
       (from_active && channel->DequeueMessage(message, CChannel::kActiveQueue) != nullptr))) {
    message->SetIdle();
  }
  // A message still held by the channel keeps the flag set, which stops SchedulePoll from
  // rebuilding it. OnAnswer or ParseError clears the flag when the exchange ends.
  if (message->Place() == MessagePlace::kIdle) read_outstanding_ = false;
}

// Takes back a read that still waits in the read queue. One that has left it stays outstanding,
// and as answer_wanted_ is not touched, its answer can still be stored.
void CDataBlock::WithdrawQueuedRead() {
  std::lock_guard<std::mutex> lock(lock_);
  read_message_->prepared = 0;
  if (!read_outstanding_) return;
  CChannel* channel = device_ != nullptr ? device_->Channel() : nullptr;
  if (channel != nullptr &&
      channel->DequeueMessage(read_message_.get(), CChannel::kReadQueue) != nullptr) {
    read_message_->SetIdle();
    read_outstanding_ = false;
  }
}

// ---- Answers --------------------------------------------------------------------------------

void CDataBlock::OnAnswer(CProtocolMsg* message) {
  // The kind decides ownership: the read message belongs to the block and goes back to idle for
  // reuse, while a write message is deleted once its answer is handled, here or in ParseError.
  const bool read = message->kind == MessageKind::kRead;
  if (DataScopeOn()) {
    driver_.PostScopeFrame(message->answer.data(), message->answer_length,
                           qlx::server::kScopeReceived);
  }
  // These collect under the lock what has to be done after its release: the alarm, the warnings, a
  // further poll and the latency report.
  std::string alarm;
  uint64_t queued_at_ns = 0;
  bool poll = false;
  std::vector<std::string> not_sent;
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (read && !(answer_wanted_ && Enabled())) {
      // An answer to a request of an earlier configuration: counted, not stored.
      counters_.Increment(MessageCounter::kReceive);
      read_outstanding_ = false;
      // The synchronous reader is released even though nothing was stored, so it does not wait for
      // an answer that has already come.
      message->SignalSyncRead();
      message->SetIdle();
      return;
    }
    const uint32_t check =
        qlx::server::CheckAnswer(message->Answer(), read, io_type_, range_.length);
    if (check != qlx::server::kAnswerAccepted) {
      if (read) message->SignalSyncRead();
      // ParseError takes lock_ itself, and locking the mutex twice in one thread would deadlock.
      lock.unlock();
      ParseError(message, qlx::server::ExchangeFailure::AnswerRejected(check));
      return;
    }
    counters_.Increment(MessageCounter::kReceive);
    if (read) {
      read_outstanding_ = false;
      // Kept because the new status overwrites status_, while the tests for a recovery below need
      // the earlier one.
      const BlockStatusWord old_status = status_;
      // The image and its time stamp go into the common memory before the good status, so a
      // client that sees the status never reads the data of an earlier answer with it.
      read_time_ = driver_.Clock().now_utc();
      store_answer_image_locked(*message);
      // Replaces the low six bits and keeps those above: an old status of 0x0118 gives 0x0100
      // combined with kBlockStatusGood.
      store_status_locked(static_cast<BlockStatusWord>((old_status & ~0x3Fu) | kBlockStatusGood));
      // Built on this answer, under the good status it gives (their retries follow it).
      send_waiting_writes_locked(&poll, &not_sent);
      // On the return to good, the registered points are reported whether or not they changed, as
      // clients must learn of the new quality. The alarm is narrower: a block that was bad with
      // another substatus recovers without one.
      if (!IsGood(old_status)) {
        notify_all_locked();
        if (IsRecoverableFailure(old_status)) alarm = name_ + " Communications Recovered";
      }
      message->SignalSyncRead();
      // Copied before the message goes idle, since another thread may build the next read in it
      // once the lock is released.
      queued_at_ns = message->queued_at_ns;
      message->SetIdle();
    }
  }
  if (!read) {
    // Its destruction reports a pending synchronous write.
    delete message;
    return;
  }
  if (!alarm.empty()) driver_.SendAlarm(alarm);
  log_warnings(not_sent);
  // RequestPoll leads to SchedulePoll, which takes lock_, so it has to wait until the block above
  // has released it.
  if (poll) RequestPoll(false);
  if (queued_at_ns != 0) {
    if (qlx::server::PollLatencyObserver* observer = driver_.Services().latency_observer) {
      observer->OnPollCompleted(queued_at_ns, MonotonicNs());
    }
  }
}

// The answer's image and its time stamp into the common memory; the registered points that
// changed become exceptions.
void CDataBlock::store_answer_image_locked(const CProtocolMsg& message) {
  // The answer check made sure the payload has exactly the bytes in use.
  const std::span<const uint8_t> payload = qlx::server::AnswerPayload(message.Answer());
  // The smaller of the two sizes, so that the copies below cannot read past the payload.
  const uint32_t bytes =
      std::min<uint32_t>(DataImageBytesInUse(static_cast<uint32_t>(io_type_), range_.length),
                         static_cast<uint32_t>(payload.size()));
  if (IsRegisterArea(static_cast<uint32_t>(io_type_))) {
    // The register copy is refreshed before the test for the common memory, so it is kept even
    // while the block has no place there.
    std::copy_n(payload.begin(), std::min<std::size_t>(bytes, register_copy_.size()),
                register_copy_.begin());
    register_copy_valid_ = true;
  }
  CCommonMemory* memory = driver_.CommonMemory();
  if (!created_ || memory == nullptr) return;
  memory->SetDataBlock(block_number_, sizeof(read_time_), &read_time_, kImageTimeStampOffset);
  // With nothing registered there is no change to look for, so the old image need not be read
  // back.
  if (registrations_.empty()) {
    memory->SetDataBlock(block_number_, bytes, payload.data(), 0);
    return;
  }
  std::array<uint8_t, kDataImageSize> old_image{};
  std::array<uint8_t, kDataImageSize> new_image{};
  // If the old image cannot be read, the new points are compared with zeros.
  if (memory->GetDataBlock(block_number_, bytes, old_image.data(), 0, 0) != 0) {
    old_image.fill(0);
  }
  std::copy_n(payload.begin(), bytes, new_image.begin());
  const qlx::server::ChangeScope scope{data_type_, range_.start, range_.length, dead_band_};
  // The new image is passed writable and stored afterwards in place of the payload, so what the
  // comparison alters in it reaches the common memory.
  uint32_t changed =
      qlx::server::MarkChangedPoints(scope, std::span<const uint8_t>(old_image.data(), bytes),
                                     std::span<uint8_t>(new_image.data(), bytes), registrations_);
  memory->SetDataBlock(block_number_, bytes, new_image.data(), 0);
  for (ExceptionRegistration& registration : registrations_) {
    // The count of marked registrations ends the loop early: with 2 marked among 500, it stops
    // after the second. The marks are reset on the way, so the next answer starts without old
    // ones.
    if (changed == 0) break;
    if (registration.changed == 0) continue;
    ExceptionRecord record{};
    record.tagByte = registration.tagByte;
    record.tagWord = registration.tagWord;
    memory->AddException(&record);
    registration.changed = 0;
    --changed;
  }
}

// ---- Failures -------------------------------------------------------------------------------

void CDataBlock::fail_locked(BlockStatusWord failure, uint32_t now, std::string* alarm) {
  // Moves the next poll to the device's delay after the failure: at tick 20000 with a delay of
  // 5000 it is due at 25000. Without a device the delay is 0, the interval is empty and the block
  // is due at once. The caller holds lock_.
  const uint32_t delay = device_ != nullptr ? device_->TimingInUse().delay_ms : 0;
  timers_.last = now;
  timers_.next_due = now + delay;
  // The timers were changed outside a scan, so the copy in the scan hint is out of date.
  ScheduleChanged();
  if (!Enabled()) return;
  const BlockStatusWord old_status = status_;
  set_status_locked(latch_data_ ? kBlockStatusLastKnown : failure);
  // The alarm is raised on the step from good to failed, so further failures in a row do not
  // repeat it.
  if (IsGood(old_status)) *alarm = name_ + " Communications failed";
}

// Ends a failed exchange. Must be called without lock_, which it takes itself. Errors of reads and
// writes are both counted, but a failed write changes neither the block's status nor its timers.
void CDataBlock::ParseError(CProtocolMsg* message, const qlx::server::ExchangeFailure& failure) {
  const bool read = message->kind == MessageKind::kRead;
  std::string name;
  std::string alarm;
  CDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    name = name_;
    counters_.Increment(MessageCounter::kError);
    error_time_ = driver_.Clock().now_utc();
    last_error_ = failure.last_error;
    if (read) {
      fail_locked(failure.kind == qlx::server::FailureKind::kCommunication
                      ? kBlockStatusCommFailure
                      : kBlockStatusDeviceFailure,
                  driver_.Clock().tick_ms(), &alarm);
      read_outstanding_ = false;
      message->SetIdle();
      // The pointer is taken under the lock, but Switch is called after its release. A failed
      // write returns before that and does not switch the device.
      if (failure.device == qlx::server::DeviceSwitch::kSwitch) device = device_;
    }
  }
  driver_.Log(CServerMsg::kDebug2, "Parse Error Block " + name + " ");
  if (!read) {
    delete message;
    return;
  }
  if (!alarm.empty()) driver_.SendAlarm(alarm);
  if (device != nullptr) {
    driver_.Log(CServerMsg::kDebug2, "DataBlock " + name + " Parse Error- Switching");
    device->Switch();
  }
}

// Puts the block into communication failure because of an exchange that was not its own read; for
// its own read, ParseError applies the failure. Without a change from good there is neither alarm
// nor log entry.
void CDataBlock::FailBlock(const CProtocolMsg* message) {
  if (message == read_message_.get()) return;
  std::string alarm;
  {
    std::lock_guard<std::mutex> lock(lock_);
    fail_locked(kBlockStatusCommFailure, driver_.Clock().tick_ms(), &alarm);
  }
  if (alarm.empty()) return;
  driver_.SendAlarm(alarm);
  driver_.Log(CServerMsg::kDebug2, "Fail Block " + Name() + " ");
}

// Handles a message that is dropped without an answer. A read leaves the block bad even with
// latched data, unlike fail_locked, and the timers stay as they are.
void CDataBlock::DropQueued(CProtocolMsg* message) {
  if (message->kind != MessageKind::kRead) {
    DiscardWrite(message);
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  read_outstanding_ = false;
  answer_wanted_ = false;
  message->SetIdle();
  set_status_locked(kBlockStatusBad);
}
