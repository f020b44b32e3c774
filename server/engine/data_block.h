#pragma once
// CDataBlock: one contiguous range of one controller memory area, polled into one image of the
// common memory. This class holds the block's configuration and status fields, its property
// table, its range rules (limits, overlap, growth) and its life in the common memory; it
// decides when it is polled, owns its reusable read request, writes accepted answers into its
// image with status and time stamp, reports changed points of its exception registrations and
// handles its failures.
//
// Every change of range, status, timers, registrations and read request happens under the
// block's own lock; the lock may be held while a channel queue's lock is taken, never the other
// way round.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/memory30/block_status_word.h"
#include "platform/os/time_types.h"
#include "server/engine/data_block_property_list.h"
#include "server/engine/exchange_failure.h"
#include "server/engine/message_counters.h"
#include "server/engine/property_object.h"
#include "server/engine/write_refusal.h"
#include "server/frames/block_address_rules.h"

class CDriver;
class CDevice;
class CChannel;
class CProtocolMsg;
class CBlockWriteMsg;

namespace qlx::server {

struct DataBlockStoredFields;
struct PollSettings;

// Poll time, access time or phase value meaning "none".
inline constexpr uint32_t kNoTime = 0xFFFFFFFFu;

// The block's four poll timers, tick counts in milliseconds (wrapping): last poll, next due,
// start and end of the access window.
struct PollTimers {
  uint32_t last = 0;
  uint32_t next_due = 0;
  uint32_t window_start = 0;
  uint32_t window_end = 0;
};

}  // namespace qlx::server

// Properties (property_object.h) under the block's own names: GetPropertyData and
// SetPropertyData, GetPropertyNames, kPropertyCount.
class CDataBlock
    : private qlx::server::PropertyObject<CDataBlock, qlx::server::DataBlockProperties> {
 public:
  using PropertyObject::ConfigurableNames;
  using PropertyObject::GetPropertyNames;
  using PropertyObject::kConfigurableCount;
  using PropertyObject::kPropertyCount;
  using PropertyObject::Properties;
  using PropertyObject::PropertyNames;
  static constexpr uint32_t kDefaultPrimaryPollTimeMs = 1000;
  static constexpr uint32_t kDefaultAccessTimeMs = 300000;
  static constexpr uint32_t kMinPollTimeMs = 100;
  static constexpr uint32_t kMaxPollTimeMs = 604799900;
  static constexpr uint32_t kMinAccessTimeMs = 1000;
  static constexpr uint32_t kMaxAccessTimeMs = 604799000;
  // Event identifier of the fatal message when the common memory refuses the block.
  static constexpr uint32_t kCreationFailedEventId = 0xC1060501u;

  // A block with a handle of its own and its image in the common memory (status 0x00, internal
  // address 0, bytes in use 0, type word = DataType), disabled and without range.
  // with_defaults: then applies the DataBlockDefaults template and, when generate_name, takes a
  // generated name (the form for new blocks); without, the fields keep their initial values
  // (the form that loading fills).
  explicit CDataBlock(CDriver& driver, bool with_defaults = true, bool generate_name = true);
  ~CDataBlock();
  CDataBlock(const CDataBlock&) = delete;
  CDataBlock& operator=(const CDataBlock&) = delete;

  uint32_t Handle() const { return handle_; }
  CDriver& Driver() const { return driver_; }
  // The owning device (set by the device when it adds or removes the block).
  CDevice* Device() const;
  void SetDevice(CDevice* device);
  // True when the common memory accepted the block.
  bool Created() const { return created_; }
  uint16_t BlockNumber() const { return block_number_; }

  std::string Name() const;
  bool HasName(std::string_view name) const;
  // The fields a configuration file keeps (stored_fields.h). Applying them (to a block built
  // without defaults, before it is linked) writes the block's address, bytes in use and type
  // word into the common memory; an enabled block with a range is enabled.
  qlx::server::DataBlockStoredFields StoredFields() const;
  void ApplyStoredFields(const qlx::server::DataBlockStoredFields& fields);
  int32_t IOType() const;
  int32_t DataType() const;
  qlx::server::BlockRange Range() const;
  uint32_t InternalAddress() const;
  bool Enabled() const { return enabled_.load(std::memory_order_acquire) != 0; }
  BlockStatusWord Status() const;
  bool BlockWritesEnabled() const;
  bool OutputDisabled() const;
  bool LatchData() const;
  float DeadBand() const;
  // PackedAddress of a pending synchronous write (SyncIOWrite); 0xFFFFFFFF when none.
  uint32_t SyncWriteAddress() const;
  // True once SendBlockWrites asked for the gathered block writes to be sent; cleared by the
  // taker.
  bool TakeSendBlockWritesRequest();
  qlx::server::PollTimers Timers() const;

  // ---- Range rules --------------------------------------------------------------------------
  // True when the names are equal (letter case aside), or both blocks have a range in the same
  // area and the ranges share an element.
  bool Overlaps(const CDataBlock& other) const;
  // True when an element of `io_type` at `address` lies in the range, or the range can grow to
  // it within the area's limit without overlapping a sibling block. A block without range
  // cannot grow.
  bool CanExtendTo(int32_t io_type, uint32_t address) const;
  bool CanExtendTo(const CDataBlock& request) const;
  // Grows the range to the element (nothing when it lies inside); the block is briefly disabled
  // with the latch option and enabled again when it was enabled.
  void ExtendTo(int32_t io_type, uint32_t address);
  void ExtendTo(const CDataBlock& request);

  // ---- Enable, disable, stop ----------------------------------------------------------------
  // Refused with E_FAIL while the block has no range. Resets the poll timers so that the
  // scheduler starts afresh and ends the episode of writes not sent (EndWriteRefusals); with log
  // (no CSV import running) announces "DataBlock %s Enabled".
  HRESULT Enable(bool log);
  // Enabled = 0; the writes waiting for the register copy are deleted (logged as not sent,
  // write_refusal.h); status 0x14 when latch
  // and LatchData, else 0x00; with log announces "DataBlock %s Disabled".
  HRESULT Disable(bool log, bool latch);
  // Restarts the poll timers (the device starts).
  void RestartPollTimers();
  // Stop handling when the device stops: the block stays enabled; a failure status (0x18,
  // 0x0C) stays; any other becomes 0x14 with latch and LatchData, else 0x00.
  void Stop(bool latch);

  // ---- Polling and status -------------------------------------------------------------------
  // The poll scheduler: the device scan offers the block a poll about every 10 ms (force 0);
  // RequestPoll forces one. Answers 1 when a read request was queued on the channel's read
  // queue. sync_read arms the synchronous-read event, which the answer's parse signals.
  uint32_t SchedulePoll(CChannel& channel, bool force, bool sync_read);
  // The device scan's offer (device-scan thread): SchedulePoll unless the block is certainly not
  // due at `now`, which is known from what the scheduler last left (its timers and settings)
  // and the access flag, without the block's lock.
  uint32_t ScanPoll(CChannel& channel, uint32_t now);
  // Something the scheduler depends on changed: the next scan offer runs the scheduler.
  void ScheduleChanged();
  // After the block's scan offer at `now` (device-scan thread): how many milliseconds from `now`
  // the block is certainly not due unless its schedule changes, whatever its access flag; 0 when
  // that is not known (the next offer asks the scheduler, or a host access can make it due).
  uint32_t ScanQuietFor(uint32_t now) const;
  // Sends the block writes gathered while block writes are enabled (the property
  // SendBlockWrites asked for it); answers 1.
  uint32_t SendGatheredBlockWrites(CChannel& channel);
  // An immediate poll when the block and its device are enabled and the device is not
  // stopping. Otherwise nothing is polled, and with sync_read the synchronous-read event is set
  // at once, as after a failed poll.
  void RequestPoll(bool sync_read);
  // An answered message (parse thread): the answer check, then the image, status, time stamp
  // and exception reports of a read, or the end of a write (the message is deleted).
  void OnAnswer(CProtocolMsg* message);
  // The error path of a message: counts, LastError (failure.last_error), and for a read quality
  // 0x18 (FailureKind::kCommunication) or 0x0C (kDevice), 0x14 with LatchData, a wait of the
  // device's delay before the next poll and with DeviceSwitch::kSwitch the device's switch to
  // its other address set. A write message is deleted.
  void ParseError(CProtocolMsg* message, const qlx::server::ExchangeFailure& failure);
  // The device failed while sending another block's message (null: its connection failed):
  // quality 0x18 (0x14 with LatchData) and a wait of the device's delay. Nothing for the
  // block's own read message.
  void FailBlock(const CProtocolMsg* message);
  // The channel was disabled while the message was in its active queue: a read gives up its
  // poll with quality 0x00; a write is discarded (DiscardWrite).
  void DropQueued(CProtocolMsg* message);
  // Marks the read request for rebuilding and withdraws it from the channel's read queue (the
  // device switched its address set).
  void WithdrawQueuedRead();
  // One time-out of the block's message, and one retry when it is sent again.
  void CountTimeout(bool will_retry);
  // The block's reusable read request.
  CProtocolMsg* ReadMessage() const { return read_message_.get(); }
  bool ReadOutstanding() const;
  // Copy this block's frames to the traffic monitor.
  bool DataScopeOn() const { return data_scope_on_.load(std::memory_order_acquire); }
  uint32_t LastError() const;
  FILETIME ReadTime() const;
  FILETIME ErrorTime() const;

  // ---- Exception reports --------------------------------------------------------------------
  // on 1 inserts the registration before the first one whose address is at or above packed;
  // on 0 removes the first that matches in address, kind, tag byte, tag word and mode kind
  // (S_OK also when none does); tag byte 26 is refused with E_FAIL; any other on does nothing.
  HRESULT RegisterBlockException(int32_t on, uint32_t packed, uint32_t kind, uint8_t tag_byte,
                                 uint16_t tag_word, uint8_t mode_kind, int32_t deadband);
  // One exception record per registration: the block's status changed.
  void NotifyAllRegistrations();
  std::vector<ExceptionRegistration> Registrations() const;
  // The last read payload of a "C", "R" or "T" block (4 x Length bytes).
  std::array<uint8_t, kMaxRegisterBytesInUse> RegisterCopy() const;

  // ---- Writes -------------------------------------------------------------------------------
  // Turns a record into a write message on the channel's write queue, followed by a forced read.
  // 0 (refused) when the block, its device or its channel is disabled or the device stopped
  // (logged by episode, write_refusal.h), or the area takes no such write ("I", "P"; "O", "F"
  // take only digital records); 1 when it was handled: queued, dropped (a write past
  // EndAddress) or ignored with OutputDisabled. A device that is switching or reconnecting
  // takes the write: it is sent once the link is up. A bit write into a register is built on
  // the register copy: until a good answer for the block's current range and IOType made the
  // copy valid, it waits in the block's waiting writes (and every write of the block after it,
  // so that their order holds; at most WriteQueueMaxSize, beyond that 0) and is built when that
  // answer arrives.
  uint32_t QueueWrite(const OutputRecord& record);
  // A write record for this block that is not handed to it (the driver is stopped): logged by
  // episode.
  void RefuseWrite(const OutputRecord& record, qlx::server::WriteRefusal refusal);
  // A queued or sent write message of this block that is given up because its channel, device
  // or block was disabled or stopped: logged by episode and deleted.
  void DiscardWrite(CProtocolMsg* message);
  // Ends the episode of writes not sent (its count is logged): the block, its device or its
  // channel started again.
  void EndWriteRefusals();
  // Keeps a copy of the record in the block's queued block writes when outputs are enabled and
  // the area is "C", "R" or "T"; 1.
  uint32_t QueueBlockWrite(const OutputRecord& record);
  // Sends the queued block writes as one write of the whole block, built on the last-read
  // register copy: QueueWrite's result, 1 when nothing was queued. While the copy is not valid
  // (or writes wait for it) the combined write waits among the waiting writes, as QueueWrite's
  // bit writes do, and is combined from the block writes queued by the time the answer arrives.
  uint32_t BlockWriteCombiner();
  // Deletes the queued block writes.
  void DropBlockWrites();
  uint32_t QueuedBlockWriteCount() const;
  // Writes waiting for a valid register copy; DropWaitingWrites deletes them, each logged as
  // not sent (write_refusal.h).
  uint32_t WaitingWriteCount() const;
  void DropWaitingWrites();
  // The block's bytes in use as VT_ARRAY | VT_UI1 (checked read of the image). E_OUTOFMEMORY
  // without the array (out untouched); E_FAIL with out emptied when the image cannot be read.
  HRESULT GetRawDataBlockContent(VARIANT* out);
  // count values of the image from element `start` (count -1: up to the end), each with the
  // block's read time (VT_DATE, to two seconds as the ReadTime property) and status word (VT_I2),
  // as three VT_ARRAY | VT_VARIANT. S_OK, or
  // S_FALSE (outs untouched) for a start outside the block, a count below -1, a bit outside 0-31,
  // a value code the area does not give, or 16-bit values without signal conditioning.
  HRESULT ReadData(int16_t valueCode, int32_t start, int16_t bit, int32_t count, int16_t sigType,
                   float high, float low, VARIANT* times, VARIANT* qualities, VARIANT* values);
  // Writes one value (VT_I2 through signal conditioning, VT_I4, VT_R4, VT_BOOL) to element
  // `index` (bit `bit` of a register for VT_BOOL) through QueueWrite. S_FALSE when outputs are
  // disabled, the driver is stopped, index or bit lie outside, or the value type is not one of
  // these.
  HRESULT WriteData(int32_t index, int16_t bit, int16_t sigType, float high, float low,
                    const VARIANT& value);

  // ---- Statistics ---------------------------------------------------------------------------
  qlx::server::BlockMessageCounters& Counters() { return counters_; }
  const qlx::server::BlockMessageCounters& Counters() const { return counters_; }

  // ---- Properties ---------------------------------------------------------------------------
  // GetProperty and SetProperty of property_object.h: S_OK, S_FALSE with the item code in
  // *error, or a failure (E_FAIL for AccessRights writes). An empty name does nothing.
  HRESULT GetPropertyData(std::string_view name, VARIANT* value, VARIANT* error) {
    return GetProperty(name, value, error);
  }
  HRESULT SetPropertyData(std::string_view name, const VARIANT& value, VARIANT* error) {
    return SetProperty(name, value, error);
  }
  HRESULT GetPropertyData(const VARIANT& name, VARIANT* value, VARIANT* error) {
    return GetProperty(name, value, error);
  }
  HRESULT SetPropertyData(const VARIANT& name, const VARIANT& value, VARIANT* error) {
    return SetProperty(name, value, error);
  }

  // Applies the DataBlockDefaults template: IOType and DataType first, then the other values
  // in template order; a value that fails is skipped. With generate_name the name is generated
  // from DataBlockName first.
  void LoadDefaults(bool generate_name);

 private:
  friend PropertyObject;
  // The by-row property forms (property_object.h).
  HRESULT read_property(Row row, VARIANT* value);
  int32_t write_property(Row row, const qlx::server::WrittenValue& written);
  uint32_t read_counter(qlx::server::MessageCounter counter) const;
  void reset_counter(qlx::server::MessageCounter counter, std::string_view name,
                     const VARIANT& value);
  std::mutex& name_lock() const { return lock_; }
  int32_t set_range(qlx::server::RangeField field, const qlx::server::WrittenValue& written);
  int32_t set_io_type(int16_t io_type);
  int32_t set_data_type(int16_t data_type);
  // Applies a new range: disables without log (latch as given), writes internal address and
  // bytes in use, enables again without log when it was enabled.
  void apply_range(const qlx::server::BlockRange& range, bool latch);
  // Store writes; nothing when the block was not created. With lock_ held.
  void store_status_locked(BlockStatusWord status);
  // Writes the status and reports every registration.
  void set_status_locked(BlockStatusWord status);
  void notify_all_locked();
  // Takes the outstanding read out of the read queue (and the active queue with from_active);
  // its answer is no longer wanted. A read held by a channel thread stays outstanding until
  // that thread is done with it.
  void withdraw_read_locked(bool from_active);
  void build_read_request_locked(CDevice& device, BlockStatusWord status);
  // Stores an accepted read answer's image and time stamp, and its exceptions. With lock_ held.
  void store_answer_image_locked(const CProtocolMsg& message);
  // QueueWrite's work with lock_ held: *poll is set when a read is to be forced; the texts of
  // writes not sent (write_refusal.h) are added to *texts, to be logged once lock_ is let go.
  uint32_t queue_write_locked(const OutputRecord& record, CDevice& device, bool* poll,
                              std::vector<std::string>* texts);
  // A write (or, without record, a combined write) that waits for a valid register copy; false
  // when WriteQueueMaxSize writes wait already.
  bool wait_for_register_copy_locked(const std::optional<OutputRecord>& record);
  // The combined write of the queued block writes on the register copy; the list is emptied.
  OutputRecord combined_write_locked();
  // After a good answer made the register copy valid: the waiting writes in their order; *poll
  // when one was queued; texts as for queue_write_locked.
  void send_waiting_writes_locked(bool* poll, std::vector<std::string>* texts);
  // Failure status of a read: 0x14 with LatchData, else `failure`; the alarm text when the
  // block was good.
  void fail_locked(BlockStatusWord failure, uint32_t now, std::string* alarm);
  void store_address_locked();
  void store_type_word_locked();
  void reset_timers_locked(uint32_t now);
  // After a scan offer's scheduler run (device-scan thread, lock_ held): what the next offer
  // needs to know whether the block is due.
  // SchedulePoll; `scan`: called by ScanPoll, which keeps the hint.
  uint32_t SchedulePoll(CChannel& channel, bool force, bool sync_read, bool scan);
  void keep_scan_hint_locked(const qlx::server::PollSettings& settings, bool store);
  // Sends "<kind> <name> <state>" as alarm text and logs it.
  void announce(std::string_view state) const;
  // Why a write of the block is not taken now (kNone: it is).
  qlx::server::WriteRefusal write_refusal_now() const;
  // Why a write of the block is given up now: write_refusal_now, else kDeviceStopped.
  qlx::server::WriteRefusal discard_refusal() const;
  // Deletes the waiting writes, each counted as not sent; the texts to log.
  std::vector<std::string> drop_waiting_writes_locked();
  // Counts a write to `address` not sent for `refusal` in the episode; the texts to log.
  std::vector<std::string> not_sent_locked(uint32_t address, qlx::server::WriteRefusal refusal);
  void log_warnings(const std::vector<std::string>& texts) const;

  CDriver& driver_;
  const uint32_t handle_;
  uint16_t block_number_ = 0;
  bool created_ = false;

  // What the scheduler left for the next scan offer (device-scan thread only).
  struct ScanHint {
    enum class Due { kAsk, kNever, kWhenAccessed, kAfter };
    Due due = Due::kAsk;
    bool access_matters = false;  // the access flag can make the block due
    uint16_t number = 0;          // for the access flag
    qlx::server::PollTimers timers;
  };
  ScanHint scan_hint_;
  std::atomic<bool> schedule_changed_{true};

  mutable std::mutex lock_;  // the block's own lock: every field below
  CDevice* device_ = nullptr;
  std::string name_;
  std::string description_;
  int32_t io_type_ = qlx::server::IOTypeValue(IOTypeCode::R);
  qlx::server::BlockRange range_;
  int32_t data_type_ = qlx::server::DataTypeValue(BlockTypeCode::UInt);
  uint32_t internal_address_ = 0;
  uint32_t primary_poll_time_ = kDefaultPrimaryPollTimeMs;
  uint32_t secondary_poll_time_ = qlx::server::kNoTime;
  uint32_t phase_ = 0;
  uint32_t access_time_ = kDefaultAccessTimeMs;
  qlx::server::PollTimers timers_;
  float dead_band_ = 1.0f;
  bool output_disabled_ = false;
  bool latch_data_ = false;
  bool read_outstanding_ = false;
  bool answer_wanted_ = false;
  std::unique_ptr<CProtocolMsg> read_message_;
  std::vector<ExceptionRegistration> registrations_;
  std::array<uint8_t, kMaxRegisterBytesInUse> register_copy_{};
  // The copy holds a good answer for the current range and IOType.
  bool register_copy_valid_ = false;
  // Writes built on the register copy, waiting for it to become valid: a record, or (empty) the
  // combined write of the queued block writes.
  std::vector<std::optional<OutputRecord>> waiting_writes_;
  std::vector<std::unique_ptr<CBlockWriteMsg>> block_writes_;
  BlockStatusWord status_ = kBlockStatusBad;
  uint32_t last_error_ = 0;
  FILETIME read_time_{};
  FILETIME write_time_{};
  FILETIME error_time_{};
  std::atomic<bool> data_scope_on_{false};
  bool block_writes_enabled_ = false;
  bool send_block_writes_ = false;
  int16_t send_events_ = 0;
  uint32_t sync_write_address_ = 0xFFFFFFFFu;
  qlx::server::WriteRefusalEpisode write_refusals_;
  std::atomic<uint32_t> enabled_{0};

  qlx::server::BlockMessageCounters counters_;
};
