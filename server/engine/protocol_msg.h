#pragma once
// CProtocolMsg: one request to a controller together with its answer: the request frame, the
// timer and retry budget that the channel's active queue works with, the sequence number that
// matches the answer, the answer bytes, and the named events through which the OPC server waits
// for a synchronous read or write. The same object travels from the read or write queue to the
// active queue and the parse queue; it is in at most one queue at a time.
//
// A block's read request is created once with the block and reused for every poll; a write
// message is created per write and deleted after its answer or failure.
//
// Who may touch a message: the thread that holds it out of every queue (place kInHand), or the
// holder of the lock of the queue it is in. A block's read message is rebuilt only while it is
// idle, under the block's lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/memory30/common_memory_records.h"
#include "platform/os/named_event.h"
#include "server/frames/plc_frames.h"

class CDataBlock;
class CDevice;

namespace qlx::server {

class MessageQueue;

// Where a message is.
enum class MessagePlace : uint8_t {
  kIdle,         // in no queue and held by no channel thread
  kReadQueue,    // queue kind 0
  kWriteQueue,   // queue kind 1
  kActiveQueue,  // queue kind 2: sent, waiting for its answer
  kParseQueue,   // queue kind 3: answered
  kInHand,       // taken out of a queue by a channel thread that works on it
};

// What a send is: a read or a write request, or the retransmission of either after a time-out.
// A message's own kind is kRead or kWrite; kNone is a device's last sent kind before its first
// send.
enum class MessageKind : uint32_t { kRead = 0, kWrite = 1, kRetry = 2, kNone = 99 };

}  // namespace qlx::server

class CProtocolMsg {
 public:
  static constexpr uint32_t kLinkResends = 3;

  // acronym: the driver acronym that names the synchronous-I/O events. syncWrite: create (or
  // open) the sync-write event now; it is set when the message is destroyed, whatever became of
  // the write.
  explicit CProtocolMsg(std::string acronym = "QLX", bool syncWrite = false);
  ~CProtocolMsg();
  CProtocolMsg(const CProtocolMsg&) = delete;
  CProtocolMsg& operator=(const CProtocolMsg&) = delete;

  // Timer on the 32-bit millisecond tick: deadline = start + time-out (wrapping).
  void StartTimer(uint32_t now);
  // Timed out once the tick passed the deadline, also when the tick wrapped past it.
  bool IsTimedOut(uint32_t now) const;
  bool HasRetriesLeft() const { return retries_left != 0; }

  // Stores n and writes it into frame bytes 6-7 (high byte first).
  void SetSequenceNumber(uint16_t n);
  uint16_t GetSequenceNumber() const { return sequence_; }
  // Writes v into the last two frame bytes (high byte first).
  void SetChecksum(uint16_t v);
  // The three check values (server/crc16.h): kinds 0 and 1 continue from *value, kind 2 starts
  // at 0. False, *value untouched, for another kind.
  static bool CalcChecksum(const uint8_t* bytes, uint32_t length, uint16_t* value, uint32_t kind);

  // Creates (or opens) the sync-read event acronym + "OPCSYNCREAD" when the message has none,
  // and arms it.
  void ArmSyncReadEvent();
  // Sets the armed sync-read event once.
  void SignalSyncRead();
  // Sets the sync-read event of the acronym at once: a synchronous read that polls nothing.
  static void SetSyncReadEvent(const std::string& acronym);
  bool SyncReadArmed() const { return sync_read_armed_ != 0; }
  bool HasSyncWriteEvent() const { return sync_write_event_ != nullptr; }

  std::span<const uint8_t> Frame() const { return {frame.data(), frame_length}; }
  std::span<const uint8_t> Answer() const { return {answer.data(), answer_length}; }
  // Copies received bytes (at most the answer area) into the answer.
  void SetAnswer(const uint8_t* bytes, uint32_t count);

  qlx::server::MessagePlace Place() const { return place_.load(std::memory_order_acquire); }
  // Marks a message that its holder has finished with (no queue holds it).
  void SetIdle() { place_.store(qlx::server::MessagePlace::kIdle, std::memory_order_release); }

  // The full name of a synchronous-I/O event: acronym + suffix through MakeGlobalObjectName with
  // the service name acronym + "Drv"; empty when the name does not fit.
  static std::string SyncEventName(const std::string& acronym, const char* suffix);

  CDataBlock* block = nullptr;  // the data block the message belongs to
  CDevice* device = nullptr;    // the block's device when the message was queued
  uint32_t prepared = 0;        // 1 while a read request's frame is valid
  qlx::server::MessageKind kind = qlx::server::MessageKind::kRead;  // kRead or kWrite
  uint32_t MsgResponseOkay = 0;  // an answer with this sequence number arrived
  uint32_t timer_start = 0;
  uint32_t deadline = 0;
  uint32_t timeout_ms = 0;    // the device's reply time-out in use when queued
  uint32_t retries_left = 0;  // the device's retries in use when queued
  // Times a write is sent again after the link failed under it (a lost link, a frame the
  // transport did not take), apart from its retries: bounded, so that a controller that drops
  // the link on one write does not keep the device reconnecting for ever.
  uint32_t link_resends_left = kLinkResends;
  uint8_t station = 0;
  uint32_t frame_length = 0;
  std::array<uint8_t, qlx::server::kMaxFrameLength> frame{};
  std::array<uint8_t, qlx::server::kMaxFrameLength> answer{};
  uint32_t answer_length = 0;
  // Monotonic nanoseconds when the request was queued (for latency figures).
  uint64_t queued_at_ns = 0;

 private:
  friend class qlx::server::MessageQueue;

  std::string acronym_;
  uint16_t sequence_ = 0;
  std::unique_ptr<qlx::os::NamedEvent> sync_write_event_;
  std::unique_ptr<qlx::os::NamedEvent> sync_read_event_;
  uint32_t sync_read_armed_ = 0;

  // Queue links, changed only under the lock of the queue that holds the message.
  CProtocolMsg* queue_prev_ = nullptr;
  CProtocolMsg* queue_next_ = nullptr;
  std::atomic<qlx::server::MessagePlace> place_{qlx::server::MessagePlace::kIdle};
};

// One queued block-write output: the copy that a block keeps of a write while block writes are
// gathered.
class CBlockWriteMsg {
 public:
  CBlockWriteMsg() : record{} {}
  OutputRecord record;
};
