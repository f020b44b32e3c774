#pragma once
// CDevice: one controller reached over TCP/IP. It owns its data blocks and one transport with
// its receive buffer; it decides whether a message may be sent now (FnCTS), connects and
// reconnects, sends frames, matches answers to the outstanding message by sequence number,
// switches between its primary and backup address sets and fails its blocks when the connection
// breaks. It also holds its configuration, its part of the statistics and its property table.
//
// Threads: FnCTS, Send, the receive completion, FailBlocks and a failure's Switch run on the
// channel's message-process thread; ScanBlocks on the device-scan thread; properties, Start,
// Stop, Enable, Disable and Switch on the automation thread; AdmitWrite on the output thread (or
// the automation thread). The transport is created, used and deleted only on the
// message-process thread, or while that thread is held at its gate.
//
// Stopping and switching: Stop (a user's disable of the device or its channel, or a stop of the
// driver) halts the exchange until Start and discards the device's writes, logged by episode
// (write_refusal.h); writes arriving meanwhile are refused and logged the same way. Switch halts
// the exchange only for its own work: the device stays enabled, writes are still taken, and its
// outstanding write goes back to the head of the write queue.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "server/engine/device_property_list.h"
#include "server/engine/device_transport.h"
#include "server/engine/property_object.h"
#include "server/engine/protocol_msg.h"
#include "server/engine/tree_totals.h"
#include "server/engine/write_refusal.h"
#include "server/frames/block_address_rules.h"
#include "server/frames/plc_frames.h"

class CDriver;
class CChannel;
class CDataBlock;

namespace qlx::server {

// Station or port value meaning "none".
inline constexpr uint32_t kNoneValue = 0xFFFFFFFFu;

// One address set of a device: the primary, the backup, or the values in use.
struct DeviceAddressSet {
  std::string address;               // at most 20 characters
  uint32_t station = 0;              // 0 to 254, or kNoneValue
  uint32_t port = 5050;              // 0 to 65535, or kNoneValue
  uint32_t retries = 3;              // 0 to 9
  uint32_t reply_timeout_ms = 1000;  // at least 1000
  uint32_t delay_ms = 10000;         // wait of a failed block before its next poll
  uint32_t tcp_or_udp = 0;           // transport selector, kept for the transport
  bool operator==(const DeviceAddressSet&) const = default;
};

struct DeviceStoredFields;

// The values in use that every new message takes.
struct DeviceTiming {
  uint8_t station = 0;  // the station in use; none becomes 0
  uint32_t retries = 3;
  uint32_t reply_timeout_ms = 1000;
  uint32_t delay_ms = 10000;
};

// The device's link as its send path sees it: kConnected once FnCTS found the transport
// connected and announced it ("FnCTS- DRV_CONNECTED"), until the connection is dropped or found
// not connected.
enum class LinkState : uint32_t { kNotAnnounced = 0, kConnected = 2 };

}  // namespace qlx::server

// Properties (property_object.h): GetProperty, SetProperty, GetPropertyNames, kPropertyCount.
// An empty name does nothing.
class CDevice : public qlx::server::PropertyObject<CDevice, qlx::server::DeviceProperties> {
 public:
  // Longest IP address text.
  static constexpr std::size_t kMaxAddressLength = 20;
  static constexpr uint32_t kMaxStation = 254;
  static constexpr uint32_t kMaxRetries = 9;
  static constexpr uint32_t kMinReplyTimeoutMs = 1000;

  // A device with a handle of its own. with_defaults: reads the DeviceDefaults template, takes a
  // generated name and puts the primary set in use; without, the fields keep their initial
  // values (the form that loading fills).
  explicit CDevice(CDriver& driver, bool with_defaults = true);
  ~CDevice();
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  uint32_t Handle() const { return handle_; }
  CDriver& Driver() const { return driver_; }
  // The owning channel (set by the channel when it adds or removes the device).
  CChannel* Channel() const { return channel_.load(std::memory_order_acquire); }
  void SetChannel(CChannel* channel) { channel_.store(channel, std::memory_order_release); }

  std::string Name() const;
  bool HasName(std::string_view name) const;
  std::string Description() const;
  bool Enabled() const { return enabled_.load(std::memory_order_acquire) != 0; }
  // Stopped by Stop until Start: the exchange is halted and writes are refused.
  bool Stopping() const { return stopping_.load(std::memory_order_acquire) != 0; }
  // Inside Switch: the exchange is halted for the switch's own work; writes are still taken.
  bool Switching() const { return switching_.load(std::memory_order_acquire) != 0; }
  // Stopping or switching: nothing is polled, sent or received.
  bool Halted() const { return Stopping() || Switching(); }
  uint32_t DeviceId() const { return device_id_; }
  void SetDeviceId(uint32_t id) { device_id_ = id; }

  // Copies of the address sets.
  qlx::server::DeviceAddressSet PrimarySet() const;
  qlx::server::DeviceAddressSet BackupSet() const;
  qlx::server::DeviceAddressSet InUse() const;
  qlx::server::DeviceTiming TimingInUse() const;
  // Puts the primary set in use (after construction with defaults and after loading).
  void UsePrimarySet();
  // The fields a configuration file keeps (stored_fields.h); applying them (to a device built
  // without defaults, before it is linked) puts the primary set in use and sets the enabled
  // flag without starting the device.
  qlx::server::DeviceStoredFields StoredFields() const;
  void ApplyStoredFields(const qlx::server::DeviceStoredFields& fields);

  // Enabled = 1 and Start; with announce (server not shutting down) "Device %s Enabled".
  HRESULT Enable(bool announce);
  // Enabled = 0 and Stop(latch), the blocks' writes waiting for their register copy deleted;
  // with announce "Device %s Disabled".
  HRESULT Disable(bool announce, bool latch);
  // Clears the stopping flag and restarts the poll timers of every block; the transport is
  // made when the message-process thread next needs it.
  void Start();
  // Every block stops with `latch` (a failure status stays; the outstanding read leaves the
  // queues); the device's writes leave the write and active queues and are discarded (logged by
  // episode); the device is then stopping, disconnected, without transport, ready to send, and
  // its next connection is tried at once.
  void Stop(bool latch);

  // ---- Writes ---------------------------------------------------------------------------
  // Why a write of this device is not taken now: its channel or itself disabled, or stopped
  // (by the driver's stop when the driver is not running); kNone when it is taken.
  qlx::server::WriteRefusal WriteRefusalNow() const;
  // Queues the write message on the channel's write queue unless WriteRefusalNow refuses it
  // (then the message stays with the caller). Checked and queued under one lock that Stop also
  // takes, so a stop either finds the message in the queue or the write is refused.
  qlx::server::WriteRefusal AdmitWrite(CProtocolMsg* message);
  // A write that got no answer because the link failed (lost, or its frame not taken): back to
  // the head of the write queue while it has retries left (one is used), else it fails like a
  // time-out (CDataBlock::ParseError). Message-process thread, or held.
  void RetryWriteAfterLinkFailure(CProtocolMsg* write);

  // ---- Message exchange -----------------------------------------------------------------
  // May a message of `kind` (kRead or kWrite) be sent now? other_queue_length is the length of
  // the other queue (for alternating reads and writes). Connects when not connected.
  // *connect_failed: the connection failed; the transport is gone and the caller runs
  // HandleConnectFailure once it holds no queue lock. After a failure the next connection is
  // tried only when its pause is over (connect_pacing.h, on the driver's clock).
  bool FnCTS(qlx::server::MessageKind kind, uint32_t other_queue_length, bool* connect_failed);
  // After a failed connection (message-process thread): every enabled block fails as on a
  // time-out (communication failure, "Communications failed" for a block that was good, the
  // delay before its next poll), then the device switches (Switch).
  void HandleConnectFailure();
  // Sends the message's frame as `kind` (kRead, kWrite or kRetry); S_OK when the transport took
  // it. The first send after a receive completed posts the next receive.
  HRESULT Send(CProtocolMsg* message, qlx::server::MessageKind kind);
  // The transport's completion routine; the device is the OVERLAPPED record's hEvent.
  static void TransportCompletion(uint32_t error, uint32_t bytes, OVERLAPPED* overlapped,
                                  uint32_t flags);
  // One received frame (or the loss of the link: an error or 0 bytes): the matching message of
  // the active queue moves to the parse queue.
  void OnReceiveComplete(uint32_t error, uint32_t bytes);
  // After a lost link (message-process thread): the outstanding message fails like a time-out,
  // else the connection is dropped.
  void HandleLostLink();
  // The device's outstanding message left the active queue without an answer (it was purged):
  // the device may send again. Message-process thread, or held.
  void ForgetOutstanding() { ready_to_send_.store(true); }
  // Closes the connection (the transport stays).
  void Disconnect();
  // Posts one receive into the receive buffer.
  void PostReceive();
  // 1, 2, ..., 65535, 0, 1, ...
  uint16_t NextSequenceNumber();
  // Copies the station in use (none becomes 0) into the message.
  void StampStation(CProtocolMsg* message) const;
  // Puts the other address set than the one in use in use (when it has an address; a set is
  // chosen by which one is in use, not by its address), with alarm text and log entry
  // "%s Switching port from %s to %s" (once per outage: later switches before the next
  // connection log it at debug level 1); the blocks' read requests are rebuilt and queued reads
  // withdrawn, and an outstanding write goes back to the head of the write queue. Failure
  // statuses and poll delays of the blocks stay. The device stays enabled throughout.
  void Switch();
  // After a time-out or a failed retransmission of `failed`: every other block fails, the
  // connection is dropped and the transport deleted.
  void FailBlocks(CProtocolMsg* failed);
  // Device-scan thread, under the channel's device lock: every block runs its poll scheduler
  // (only for an enabled, started device).
  void ScanBlocks(CChannel& channel);
  // Every block of an enabled device polls at once.
  HRESULT PollAll();
  // The transport's log callback. A text that arises in a call of the device on its transport
  // is the device's: the first of an outage (until the next connection) goes to the
  // information log and the alarm texts, later ones to debug level 1. Any other text goes to
  // the information log and the alarm texts.
  static void TransportLogCallback(const char* text);

  // Queued reads and writes of this device in its channel's queues (the queues count them).
  void CountQueued(uint32_t kind, int32_t delta);
  uint32_t QueuedReads() const { return queued_reads_.load(std::memory_order_acquire); }
  uint32_t QueuedWrites() const { return queued_writes_.load(std::memory_order_acquire); }
  // State of the exchange, for tests and monitors.
  qlx::server::LinkState LinkState() const { return link_state_.load(std::memory_order_acquire); }
  bool ReadyToSend() const { return ready_to_send_.load(std::memory_order_acquire); }
  // Connected with its message outstanding: FnCTS can only refuse. The send pass tests this
  // before FnCTS, which asks the transport for its state.
  bool AwaitingAnswer() const {
    return !ReadyToSend() && LinkState() == qlx::server::LinkState::kConnected;
  }
  qlx::server::MessageKind LastSentKind() const {
    return last_sent_kind_.load(std::memory_order_acquire);
  }
  uint32_t ConnectCount() const { return connect_count_.load(std::memory_order_acquire); }
  // Failed connections in a row (message-process thread, or held).
  uint32_t ConnectFailures() const { return connect_failures_; }
  // Message-process thread (or held).
  bool HasTransport() const { return transport_ != nullptr; }

  // ---- Data-block list ----------------------------------------------------------------------
  // Appends the block (setting its device). Unless skip_checks: QLX_E_NAME_IN_USE for a name in
  // use, QLX_E_BLOCK_OVERLAP when it overlaps a block of this device (CDataBlock::Overlaps).
  // A refused block is destroyed.
  HRESULT AddDataBlock(std::unique_ptr<CDataBlock> block, bool skip_checks);
  // Disables (no log, no latch), unlinks and destroys the block; null removes the first.
  // QLX_E_NO_DATA_BLOCKS for an empty list, QLX_E_NOT_A_CHILD for a block not in it.
  HRESULT RemoveDataBlock(CDataBlock* block);
  uint32_t DataBlockCount() const;
  // Number of objects of the device: itself and its blocks.
  std::size_t ObjectCount() const;
  // True when a data block of the device other than `except` bears the name.
  bool NameInUseBelow(std::string_view name, const void* except) const;
  bool FindNameBelow(std::string_view name, uint32_t* handle) const;
  void ForEachDataBlock(const std::function<void(CDataBlock&)>& fn) const;
  // True when a block of this device other than `except` with the same IOType shares an
  // element with `range`.
  bool RangeOverlapsSibling(const CDataBlock* except, int32_t io_type,
                            const qlx::server::BlockRange& range) const;
  HRESULT GetDataBlockList(SAFEARRAY* handles, SAFEARRAY* names) const;

  void RollUpStatistics(qlx::server::TreeTotals* parent);
  void LoadDefaults();

 private:
  // Makes the transport when there is none (message-process thread or held).
  void ensure_transport();
  void drop_transport();
  // Block-level stop of every block, then the settle wait and the connection dropped (caller
  // holds the thread and has set stopping or switching).
  void halt_exchange(bool latch);
  // Takes the device's writes out of the active queue (with queued_too also out of the write
  // queue), in queue order (caller holds the thread).
  std::vector<CProtocolMsg*> take_writes(bool queued_too);
  // A text of the transport, from within a call of this device on it.
  void on_transport_text(const char* text);
  // Sends an outage's text once: information log and alarm text the first time (*sent false),
  // debug level 1 after.
  void outage_text(const std::string& text, bool* sent);
  // Computes the id from the name and the current time.
  void compute_device_id();
  friend PropertyObject;
  // The by-row property forms (property_object.h).
  HRESULT read_property(Row row, VARIANT* value);
  int32_t write_property(Row row, const qlx::server::WrittenValue& written);
  uint32_t read_counter(qlx::server::MessageCounter counter);
  // Resets the sum and the counter of every block.
  void reset_counter(qlx::server::MessageCounter counter, std::string_view name,
                     const VARIANT& value);
  std::mutex& name_lock() const { return fields_lock_; }
  int32_t set_address(bool primary, const std::string& text);
  int32_t set_port(bool primary, const std::string& text);
  int32_t set_station(bool primary, const std::string& text);
  int32_t set_reply_timeout(bool primary, const std::string& text);
  int32_t set_delay(bool primary, const std::string& text);
  int32_t set_retries(bool primary, int32_t retries);
  // Retries, reply time-out, delay and port in use from the set in use (fields_lock_ held).
  void recompute_in_use();
  // Sends "<kind> <name> <state>" as alarm text and logs it.
  void announce(std::string_view state) const;

  CDriver& driver_;
  const uint32_t handle_;
  std::atomic<CChannel*> channel_{nullptr};

  mutable std::mutex fields_lock_;  // guards the texts and address sets; taken last
  std::string name_;
  std::string description_;
  qlx::server::DeviceAddressSet primary_;
  qlx::server::DeviceAddressSet backup_;
  qlx::server::DeviceAddressSet in_use_;
  // Which set is in use: the primary or the backup (the two may share an address).
  bool backup_in_use_ = false;

  int16_t send_events_ = 0;
  uint32_t device_id_ = 0;
  std::atomic<uint32_t> connect_count_{0};
  std::atomic<uint32_t> enabled_{0};
  std::atomic<uint32_t> stopping_{0};
  std::atomic<uint32_t> switching_{0};
  // Held while a write is checked and queued, and while Stop sets stopping (AdmitWrite).
  std::mutex admit_lock_;

  qlx::server::TreeTotals totals_;  // of the last roll-up (block lock)

  mutable std::mutex block_lock_;
  std::vector<std::unique_ptr<CDataBlock>> blocks_;
  std::size_t scan_position_ = 0;  // block lock
  // What the last full scan pass left (device-scan thread): no block is due before
  // quiet_from_ + quiet_for_ while the driver's count of schedule changes stays quiet_changes_.
  uint64_t quiet_changes_ = 0;
  uint32_t quiet_from_ = 0;
  uint32_t quiet_for_ = 0;  // 0: the next pass offers every block

  // Exchange state: the message-process thread's, or another thread's while it is held.
  std::unique_ptr<qlx::server::DeviceTransport> transport_;
  std::array<uint8_t, qlx::server::kMaxFrameLength> receive_buffer_{};
  std::atomic<qlx::server::LinkState> link_state_{qlx::server::LinkState::kNotAnnounced};
  std::atomic<bool> receive_not_posted_{true};
  std::atomic<bool> ready_to_send_{true};
  std::atomic<qlx::server::MessageKind> last_sent_kind_{qlx::server::MessageKind::kNone};
  std::atomic<uint32_t> sequence_counter_{0};
  std::atomic<uint32_t> queued_reads_{0};
  std::atomic<uint32_t> queued_writes_{0};
  bool link_lost_ = false;       // message-process thread
  bool switch_pending_ = false;  // message-process thread: the connection failed in a send pass
  // Message-process thread (or held): connection failures in a row, the tick of the next
  // attempt, and whether this outage's transport text and switch text were sent.
  uint32_t connect_failures_ = 0;
  uint32_t next_connect_tick_ = 0;
  bool transport_text_sent_ = false;
  bool switch_text_sent_ = false;
};
