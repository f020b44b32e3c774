#pragma once
// CChannel: a group of devices that share one set of worker threads and four message queues.
// Its device-scan thread offers every data block a chance to poll and queues read requests; its
// message-process thread sends queued requests and writes through the devices' transports,
// receives the answers (the transports' completion routines run inside its alertable wait) and
// watches the outstanding messages for time-outs; its message-parse thread hands every answered
// message to its data block. The channel also holds its configuration, its device list, its part
// of the statistics and its property table.
//
// Locks, in the order they may be taken: the device lock; (a device's block lock, a block's own
// lock, a device's write-admission lock;) the read-queue lock, the write-queue lock, the
// active-queue lock; the parse-queue lock.
// No block lock is taken while a queue lock is held. A thread that works on what the
// message-process or message-parse thread owns (a device's transport, the messages of a block
// being removed) first holds that thread at its gate, holding no lock itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/os/event.h"
#include "platform/os/wake_event.h"
#include "server/engine/channel_property_list.h"
#include "server/engine/message_queue.h"
#include "server/engine/property_object.h"
#include "server/engine/tree_totals.h"
#include "server/engine/worker_gate.h"

class CDriver;
class CDevice;
class CDataBlock;
class CProtocolMsg;

namespace qlx::server {
struct ChannelStoredFields;
}

// Properties (property_object.h): GetProperty, SetProperty, GetPropertyNames, kPropertyCount;
// the configurable ones are Name, Description and Enabled. An empty name does nothing.
class CChannel : public qlx::server::PropertyObject<CChannel, qlx::server::ChannelProperties> {
 public:
  // Priority level of the channel's threads unless the registry says otherwise. Every channel
  // thread first raises itself above normal (what this level maps to), then applies another
  // level.
  static constexpr uint32_t kDefaultPriority = 8;
  // Queue kinds.
  static constexpr uint32_t kReadQueue = 0;
  static constexpr uint32_t kWriteQueue = 1;
  static constexpr uint32_t kActiveQueue = 2;
  static constexpr uint32_t kParseQueue = 3;
  // Answer of QueueMessage for a kind other than 0 to 3.
  static constexpr uint32_t kBadQueueKind = 12;
  // Longest wait of the message-process thread, so that it looks at time-outs.
  static constexpr uint32_t kProcessWaitMs = 100;
  // Pause of the device-scan thread between passes, and while the driver is stopped.
  static constexpr uint32_t kScanPauseMs = 10;
  static constexpr uint32_t kIdleScanPauseMs = 500;

  // A channel with a handle of its own. with_defaults: reads the ChannelDefaults template and
  // takes a generated name (the form for new channels); without, the fields keep their initial
  // values (the form that loading fills).
  explicit CChannel(CDriver& driver, bool with_defaults = true);
  ~CChannel();
  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;

  uint32_t Handle() const { return handle_; }
  CDriver& Driver() const { return driver_; }
  // True while the channel is in the driver's list (set by the driver).
  bool InDriver() const { return in_driver_; }
  void SetInDriver(bool in_driver) { in_driver_ = in_driver; }

  std::string Name() const;
  bool HasName(std::string_view name) const;
  std::string Description() const;
  // The fields a configuration file keeps (stored_fields.h). Applying them sets the name and
  // the description; the enabled state is the builder's to apply, once the devices are linked.
  qlx::server::ChannelStoredFields StoredFields() const;
  void ApplyStoredFields(const qlx::server::ChannelStoredFields& fields);
  bool Enabled() const { return enabled_.load(std::memory_order_acquire) != 0; }

  // Resumes the threads and starts every device; with announce (and the server not shutting
  // down) sends "Channel %s Enabled" as alarm text and logs it. QLX_E_CHANNEL_NOT_READY for a
  // channel that could not be constructed.
  HRESULT Enable(bool announce);
  // Pauses the threads, hands every message of the active queue back to its block (a read
  // gives up its poll with quality 0x00, a write is discarded), stops every device with `latch`
  // and discards the queued writes (logged by episode, write_refusal.h); announces "Channel %s
  // Disabled".
  HRESULT Disable(bool announce, bool latch);
  // When enabled: Disable(no announcement, latch), then Enable(no announcement).
  void Restart();
  // Starts every device, enabled or not.
  void StartDevices();
  // Stops every device with `latch`, then discards the queued writes.
  void StopDevices(bool latch);
  // Every block of every enabled device polls at once (nothing while the channel is disabled).
  HRESULT PollAll();

  // ---- Queues -------------------------------------------------------------------------------
  // Appends the message to the queue of `kind` and sets its event (for the reads of the
  // channel's own scan pass once, after the pass; for the parse queue when it was empty, the
  // parse pass empties it); kBadQueueKind for a kind
  // other than 0 to 3, or a message without block or device. A message entering or leaving the
  // read (write) queue counts in its device's queued reads (writes).
  uint32_t QueueMessage(CProtocolMsg* message, uint32_t kind);
  // Takes the message (null: the head) out of the queue of `kind`; null when it is not there.
  // The caller then holds it.
  CProtocolMsg* DequeueMessage(CProtocolMsg* message, uint32_t kind);
  uint32_t QueueCount(uint32_t kind) const;
  // Takes every message of the block (or, with a device, of every block of the device) out of
  // the four queues: read requests become idle, write messages are deleted. The message-process
  // and message-parse threads must be held (ThreadHold) or ended.
  void PurgeMessages(const CDataBlock* block, const CDevice* device);
  // Discards every message of the write queue (CDataBlock::DiscardWrite) and the writes that
  // blocks keep waiting for their register copy (CDataBlock::DropWaitingWrites).
  void DiscardWriteQueue();
  // Puts a write back at the head of the write queue (it is sent before the writes queued after
  // it). Message-process thread, or held.
  void RequeueWrite(CProtocolMsg* message);
  // Takes the device's writes out of the active queue (a device whose outstanding message goes
  // may send again) and, with queued_too, out of the write queue; in queue order, now held by
  // the caller. Message-process thread, or held.
  std::vector<CProtocolMsg*> TakeDeviceWrites(const CDevice& device, bool queued_too);
  // The writes not yet done: queued, sent and not yet answered, answered and not yet parsed, and
  // those that blocks keep waiting for their register copy. Takes the queue locks, then the
  // device lock (not under them).
  uint32_t WritesInProgress() const;
  // A lost link noted for the device is no longer handled (the device stopped).
  void ForgetLostLink(const CDevice* device);
  // Wakes the message-process thread for a send pass (on that thread itself: a flag its loop
  // takes after the wait, TakeSelfKick).
  void Kick();
  // Wakes the device-scan thread (the driver started).
  void WakeScan();
  // The device lost its connection (message-process thread, from a receive completion): its
  // outstanding message fails after the wait.
  void NoteLinkLost(CDevice* device);
  // What the active queue held when a device looked for its answer.
  struct ActiveMatch {
    bool queue_was_empty = true;       // the active queue was empty
    bool device_still_active = false;  // another message of the device is still in it
  };
  // Takes out of the active queue the first message of the device whose sequence number is
  // `sequence` (any message of the device when there is none); with take false only looks.
  CProtocolMsg* TakeActiveMessage(const CDevice& device, std::optional<uint16_t> sequence,
                                  bool take, ActiveMatch* match);

  // ---- Threads ------------------------------------------------------------------------------
  // One pass of each thread's work. The threads run them; when the driver runs no channel
  // threads, its owner (a test) runs them itself, on one thread.
  // The device scan: every enabled device's blocks run their poll scheduler.
  void RunScanPass();
  // After a wait of the message-process thread: failures of lost links, then (when woken by an
  // event or the time-out) a send pass, then the active queue's time-outs.
  void RunMessagePass(bool send_pass);
  // Hands every answered message to its block.
  void RunParsePass();

  // Holds the message-process thread (and with parse_too the message-parse thread) at its gate
  // for a scope; nothing for a thread that is the caller or not running.
  class ThreadHold {
   public:
    ThreadHold(CChannel& channel, bool parse_too);
    ~ThreadHold();
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;

   private:
    CChannel& channel_;
    bool parse_too_;
  };
  // True on the message-process thread, and always when the driver runs no channel threads (its
  // owner runs their passes on one thread).
  bool OnMessageProcessThread() const;

  // ---- Device list --------------------------------------------------------------------------
  // Appends the device (setting its channel); unless skip_name_check, refuses a name in use with
  // QLX_E_NAME_IN_USE (the refused device is destroyed).
  HRESULT AddDevice(std::unique_ptr<CDevice> device, bool skip_name_check);
  // Disables (no announcement, no latch), unlinks and destroys the device; null removes the
  // first. QLX_E_NO_DEVICES for an empty list, QLX_E_NOT_A_CHILD for a device not in it.
  HRESULT RemoveDevice(CDevice* device);
  // Unlinks the device as RemoveDevice does (disabled, its messages out of the queues) but hands
  // it over instead of destroying it; null when it is not in the list.
  std::unique_ptr<CDevice> DetachDevice(CDevice* device);
  uint32_t DeviceCount() const;
  // Number of objects of the channel: itself, its devices and their blocks.
  std::size_t ObjectCount() const;
  // True when a device or data block of the channel other than `except` bears the name.
  bool NameInUseBelow(std::string_view name, const void* except) const;
  // The handle of the first device or block of that name (devices in order, each followed by
  // its blocks).
  bool FindNameBelow(std::string_view name, uint32_t* handle) const;
  // Runs fn for each device in list order under the device lock.
  void ForEachDevice(const std::function<void(CDevice&)>& fn) const;
  // Handles and names of the devices into two VARIANT arrays; an empty list leaves them as
  // they are.
  HRESULT GetDeviceList(SAFEARRAY* handles, SAFEARRAY* names) const;

  // Recomputes the channel's counts and sums from its devices and adds them to *parent when
  // given.
  void RollUpStatistics(qlx::server::TreeTotals* parent);

  // Reads the ChannelDefaults template and generates the name (constructor with defaults).
  void LoadDefaults();

  // ---- Values the channel's threads use -----------------------------------------------------
  uint32_t ActiveLimit() const { return active_limit_.load(std::memory_order_relaxed); }
  uint32_t MessageProcessPriority() const { return message_process_priority_; }
  uint32_t DeviceScanPriority() const { return device_scan_priority_; }
  uint32_t MessageParsePriority() const { return message_parse_priority_; }

 private:
  // A failure found during a send pass, handled once the queue locks are released.
  struct SendFailure {
    enum class Kind { kSendFailed, kClockWeek, kConnectFailed };
    Kind kind;
    CProtocolMsg* message;  // kSendFailed, kClockWeek: the message, now held by the thread
    CDevice* device;        // kConnectFailed: the device whose connection failed
  };

  // RemoveDevice's unlinking, with the channel threads held; the device goes to *removed.
  HRESULT detach_device_held(CDevice* device, std::unique_ptr<CDevice>* removed);

  friend PropertyObject;
  // The by-row property forms (property_object.h).
  HRESULT read_property(Row row, VARIANT* value);
  int32_t write_property(Row row, const qlx::server::WrittenValue& written);
  uint32_t read_counter(qlx::server::MessageCounter counter);
  // Resets the sum and, through the property of that name, the counter of every device.
  void reset_counter(qlx::server::MessageCounter counter, std::string_view name,
                     const VARIANT& value);
  std::mutex& name_lock() const { return text_lock_; }
  void start_threads();
  void stop_threads();
  void DeviceScanThread();
  void MessageProcessThread();
  // The message-process thread: marks the calling thread as it, and takes the kick it gave
  // itself.
  void MarkProcessThread();
  bool TakeSelfKick();
  // Around the thread's wait: the answers its receive completions queue set the parse event
  // once, at the flush.
  void DeferParseWake();
  void FlushParseWake();
  void ParseProcess();
  // Offers the queued reads and writes to their devices. A device is offered only its first
  // queued write in a pass: a write it passes over (its link still coming up, or a frame the
  // transport did not take, which goes back to the head) keeps the device's later writes behind
  // it, so that a controller applies its writes in the order they were queued.
  void send_pass();
  // Numbers, seals and sends one message; 1 sent, 0 failed (the failure is kept for after the
  // pass).
  uint32_t SendIt(CProtocolMsg* message, qlx::server::MessageKind kind);
  void handle_send_failures();
  void ProcessActiveQueue();
  void handle_lost_links();
  void parse_one(CProtocolMsg* message);
  qlx::server::MessageQueue* queue_of(uint32_t kind);
  const qlx::server::MessageQueue* queue_of(uint32_t kind) const;
  // Sends "<kind> <name> <state>" as alarm text and logs it.
  void announce(std::string_view state) const;

  CDriver& driver_;
  const uint32_t handle_;
  bool in_driver_ = false;
  bool constructed_ = true;

  mutable std::mutex text_lock_;  // guards name_ and description_; taken last
  std::string name_;
  std::string description_;

  // Statistics of the last roll-up (device lock).
  qlx::server::TreeTotals totals_;
  std::atomic<uint32_t> read_count_max_{0};
  std::atomic<uint32_t> write_count_max_{0};
  uint32_t read_queue_count_ = 0;
  uint32_t write_queue_count_ = 0;
  uint32_t active_queue_count_ = 0;
  uint32_t parse_queue_count_ = 0;
  int16_t send_events_ = 0;

  std::atomic<uint32_t> enabled_{0};
  std::atomic<uint32_t> closing_{0};
  std::atomic<uint32_t> stop_{0};
  std::atomic<uint32_t> active_limit_{1};
  std::atomic<uint32_t> device_count_{0};
  uint32_t message_process_priority_ = kDefaultPriority;
  uint32_t device_scan_priority_ = kDefaultPriority;
  uint32_t message_parse_priority_ = kDefaultPriority;

  mutable std::mutex device_lock_;
  std::vector<std::unique_ptr<CDevice>> devices_;

  qlx::server::MessageQueue read_queue_{qlx::server::MessagePlace::kReadQueue};
  qlx::server::MessageQueue write_queue_{qlx::server::MessagePlace::kWriteQueue};
  qlx::server::MessageQueue active_queue_{qlx::server::MessagePlace::kActiveQueue};
  qlx::server::MessageQueue parse_queue_{qlx::server::MessagePlace::kParseQueue};

  qlx::os::Event read_event_{false, false};
  qlx::os::Event write_event_{false, false};
  qlx::os::Event kick_event_{false, false};
  // The parse thread waits on this alone: a set costs a system call only while it sleeps.
  qlx::os::WakeEvent parse_event_;
  qlx::os::Event scan_event_{false, false};
  qlx::os::Event stop_event_{true, false};

  // The scan pass queued a read (device-scan thread): the read event is set once, after it.
  bool scan_queued_reads_ = false;
  // A send pass the message-process thread asked of itself (that thread only).
  bool self_kick_ = false;
  // The message-process thread is in its wait (parse wakes deferred), and queued an answer
  // into an empty parse queue meanwhile (that thread only).
  bool parse_wake_deferred_ = false;
  bool parse_wake_pending_ = false;

  // Work of the message-process thread kept for after the queue locks are released.
  std::vector<SendFailure> send_failures_;
  std::vector<CProtocolMsg*> expired_;
  std::vector<CDevice*> lost_links_;
  std::vector<const CDevice*> offered_a_write_;  // in the current send pass

  std::unique_ptr<qlx::server::WorkerGate> scan_gate_;
  std::unique_ptr<qlx::server::WorkerGate> process_gate_;
  std::unique_ptr<qlx::server::WorkerGate> parse_gate_;
  std::thread scan_thread_;
  std::thread process_thread_;
  std::thread parse_thread_;
  bool threads_ = false;
};
