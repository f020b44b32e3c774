/*
 * Keeps a polled memory range and its image in the common memory in step through creation,
 * enabling, stopping, growth and destruction. The fields are guarded by lock_, and methods ending
 * in _locked expect the caller to hold it; the enabled and schedule flags are atomics. Changes go
 * to the field first and then to the common memory, and a status set through set_status_locked is
 * also reported to the registrations. Growth copies the range under the lock, works out the new
 * one without it and lets apply_range switch over in a single lock hold.
 */
#include "server/engine/data_block.h"

#include "common/interfaces/server_hresults.h"
#include "platform/memory30/common_memory.h"
#include "platform/os/win_error.h"
#include "server/engine/channel.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/protocol_msg.h"
#include "server/log/server_msg.h"

CDataBlock::CDataBlock(CDriver& driver, bool with_defaults, bool generate_name)
    : driver_(driver),
      handle_(qlx::server::NewObjectHandle()),
      read_message_(std::make_unique<CProtocolMsg>(driver.Acronym())) {
  read_message_->block = this;
  read_message_->kind = qlx::server::MessageKind::kRead;
  driver_.Handles().Add(handle_, this);
  const FILETIME now = driver_.Clock().now_utc();
  read_time_ = now;
  write_time_ = now;
  error_time_ = now;
  CCommonMemory* memory = driver_.CommonMemory();
  uint16_t number = 0;
  // A missing or refusing common memory does not make construction fail: created_ stays false, and
  // the store methods then update just the fields.
  if (memory != nullptr &&
      memory->CreateDataBlock(&number, kDataBlockSize, handle_) == ERROR_SUCCESS) {
    block_number_ = number;
    created_ = true;
    ScheduleChanged();
    std::lock_guard<std::mutex> lock(lock_);
    store_status_locked(status_);
    store_address_locked();
    store_type_word_locked();
  } else if (driver_.Services().common_memory) {
    driver_.LogEvent(CServerMsg::kFatal, "The data block cannot be created in the common memory.",
                     kCreationFailedEventId);
  }
  // lock_ is free again here, and the image already exists, so values set from the template can
  // reach it.
  if (with_defaults) LoadDefaults(generate_name);
}

CDataBlock::~CDataBlock() {
  // The handle goes first, so that a lookup by handle stops finding the block before its read and
  // its image are taken down.
  driver_.Handles().Remove(handle_);
  {
    // The device purged the channel's queues of this block's messages before deleting it; a
    // block still linked here withdraws its read itself.
    std::lock_guard<std::mutex> lock(lock_);
    withdraw_read_locked(true);
  }
  CCommonMemory* memory = driver_.CommonMemory();
  // Without created_ the block number is still the initial 0, which was not assigned to this
  // block.
  if (created_ && memory != nullptr) memory->DestroyDataBlock(block_number_);
}

// ---- Fields ---------------------------------------------------------------------------------

CDevice* CDataBlock::Device() const {
  std::lock_guard<std::mutex> lock(lock_);
  return device_;
}

void CDataBlock::ScheduleChanged() {
  // Takes no lock, so it can be called with lock_ held or free. The release store makes earlier
  // writes visible to a thread that reads the flag with acquire and sees it set.
  schedule_changed_.store(true, std::memory_order_release);
  driver_.NoteScheduleChange();
}

void CDataBlock::SetDevice(CDevice* device) {
  std::lock_guard<std::mutex> lock(lock_);
  device_ = device;
  ScheduleChanged();
}

std::string CDataBlock::Name() const {
  // Returned as a copy, since a reference would be read after the lock is gone.
  std::lock_guard<std::mutex> lock(lock_);
  return name_;
}

bool CDataBlock::HasName(std::string_view name) const {
  std::lock_guard<std::mutex> lock(lock_);
  return qlx::server::ObjectNamesEqual(name_, name);
}

int32_t CDataBlock::IOType() const {
  std::lock_guard<std::mutex> lock(lock_);
  return io_type_;
}

int32_t CDataBlock::DataType() const {
  std::lock_guard<std::mutex> lock(lock_);
  return data_type_;
}

qlx::server::BlockRange CDataBlock::Range() const {
  std::lock_guard<std::mutex> lock(lock_);
  return range_;
}

uint32_t CDataBlock::InternalAddress() const {
  std::lock_guard<std::mutex> lock(lock_);
  return internal_address_;
}

BlockStatusWord CDataBlock::Status() const {
  std::lock_guard<std::mutex> lock(lock_);
  return status_;
}

bool CDataBlock::BlockWritesEnabled() const {
  std::lock_guard<std::mutex> lock(lock_);
  return block_writes_enabled_;
}

bool CDataBlock::OutputDisabled() const {
  std::lock_guard<std::mutex> lock(lock_);
  return output_disabled_;
}

bool CDataBlock::LatchData() const {
  std::lock_guard<std::mutex> lock(lock_);
  return latch_data_;
}

float CDataBlock::DeadBand() const {
  std::lock_guard<std::mutex> lock(lock_);
  return dead_band_;
}

uint32_t CDataBlock::SyncWriteAddress() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sync_write_address_;
}

bool CDataBlock::TakeSendBlockWritesRequest() {
  // Reading and clearing in one lock hold means that one request is handed to one taker, even when
  // two ask at once.
  std::lock_guard<std::mutex> lock(lock_);
  const bool requested = send_block_writes_;
  send_block_writes_ = false;
  return requested;
}

qlx::server::PollTimers CDataBlock::Timers() const {
  std::lock_guard<std::mutex> lock(lock_);
  return timers_;
}

// ---- Common memory --------------------------------------------------------------------------

void CDataBlock::store_status_locked(BlockStatusWord status) {
  status_ = status;
  CCommonMemory* memory = driver_.CommonMemory();
  if (created_ && memory != nullptr) memory->SetDataBlockStatus(block_number_, status);
}

void CDataBlock::set_status_locked(BlockStatusWord status) {
  // The status is stored before the reports go out, so whoever reacts to a report finds the new
  // value in the common memory.
  store_status_locked(status);
  notify_all_locked();
}

void CDataBlock::store_address_locked() {
  // Reads io_type_, range_ and internal_address_, so call it after those have changed.
  CCommonMemory* memory = driver_.CommonMemory();
  if (!created_ || memory == nullptr) return;
  memory->SetInternalAddress(block_number_, internal_address_, 0);
  memory->SetBytesInUse(block_number_,
                        DataImageBytesInUse(static_cast<uint32_t>(io_type_), range_.length));
}

void CDataBlock::store_type_word_locked() {
  CCommonMemory* memory = driver_.CommonMemory();
  if (!created_ || memory == nullptr) return;
  const uint16_t type_word = static_cast<uint16_t>(data_type_);
  memory->SetDataBlock(block_number_, sizeof(type_word), &type_word, kImageTypeCodeOffset);
}

// ---- Enable, disable, stop ------------------------------------------------------------------

void CDataBlock::reset_timers_locked(uint32_t now) {
  ScheduleChanged();
  timers_.window_start = now;
  // Tick arithmetic wraps: with the default 300000 ms, a start at 4294967000 ends at 299704.
  // Compare such times by difference, not by size.
  timers_.window_end = now + access_time_;
  timers_.last = 0;
  timers_.next_due = 0;
}

void CDataBlock::announce(std::string_view state) const {
  if (driver_.CsvImportRunning()) return;
  // Name() takes lock_, which is not recursive, so announce has to be called with the lock free.
  // Enable and Disable close their locked scope first for this reason.
  driver_.Announce("DataBlock " + Name() + " " + std::string(state));
}

HRESULT CDataBlock::Enable(bool log) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Refused before anything is touched, so timers and flags keep their values.
    if (range_.length == 0) return E_FAIL;
    reset_timers_locked(driver_.Clock().tick_ms());
    answer_wanted_ = false;
    // Set last, because Enabled() reads the flag without lock_ and the timers should be ready by
    // then.
    enabled_.store(1, std::memory_order_release);
  }
  EndWriteRefusals();
  if (log) announce("Enabled");
  return S_OK;
}

HRESULT CDataBlock::Disable(bool log, bool latch) {
  std::vector<std::string> not_sent;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Cleared first, so that threads testing Enabled() without the lock stop early. The read is
    // then withdrawn from the read queue but not from the active queue.
    enabled_.store(0, std::memory_order_release);
    withdraw_read_locked(false);
    // The texts are gathered under the lock and logged after it is released.
    not_sent = drop_waiting_writes_locked();
    set_status_locked(latch && latch_data_ ? kBlockStatusLastKnown : kBlockStatusBad);
  }
  log_warnings(not_sent);
  if (log) announce("Disabled");
  return S_OK;
}

void CDataBlock::RestartPollTimers() {
  std::lock_guard<std::mutex> lock(lock_);
  reset_timers_locked(driver_.Clock().tick_ms());
}

void CDataBlock::Stop(bool latch) {
  std::lock_guard<std::mutex> lock(lock_);
  withdraw_read_locked(true);
  // An earlier failure status says more than "stopped", so it stays, and no report is sent. The
  // read has been withdrawn by then in either case.
  if (status_ == kBlockStatusCommFailure || status_ == kBlockStatusDeviceFailure) return;
  set_status_locked(latch && latch_data_ ? kBlockStatusLastKnown : kBlockStatusBad);
}

// ---- Range rules ----------------------------------------------------------------------------

bool CDataBlock::Overlaps(const CDataBlock& other) const {
  if (&other == this) return false;
  // Own fields are copied before the other block is asked, and each getter frees its lock on
  // return. Two threads comparing the same pair in opposite order therefore cannot deadlock.
  const std::string name = Name();
  const int32_t io_type = IOType();
  const qlx::server::BlockRange range = Range();
  if (other.HasName(name)) return true;
  // In one area, elements 100 to 109 and 109 to 113 overlap through 109; with a second range from
  // 110 they do not.
  return other.IOType() == io_type && qlx::server::RangesShareElement(range, other.Range());
}

bool CDataBlock::CanExtendTo(int32_t io_type, uint32_t address) const {
  qlx::server::BlockRange range;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (io_type != io_type_) return false;
    range = range_;
  }
  // Runs with the lock released: Device() below takes it again, and the sibling check goes through
  // the device to other blocks.
  const auto grown = qlx::server::RangeGrownTo(range, address, qlx::server::IOTypeLimit(io_type));
  if (!grown) return false;
  if (*grown == range) return true;
  const CDevice* device = Device();
  // A block without a device has no siblings to collide with, so the area limit alone decides.
  return device == nullptr || !device->RangeOverlapsSibling(this, io_type, *grown);
}

bool CDataBlock::CanExtendTo(const CDataBlock& request) const {
  // The request counts as a single element, the first of its range.
  return CanExtendTo(request.IOType(), request.Range().start);
}

void CDataBlock::ExtendTo(int32_t io_type, uint32_t address) {
  qlx::server::BlockRange range;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (io_type != io_type_) return;
    range = range_;
  }
  const auto grown = qlx::server::RangeGrownTo(range, address, qlx::server::IOTypeLimit(io_type));
  // Siblings are not checked here, so callers ask CanExtendTo first. An element already inside
  // returns early and spares the block the disable and enable cycle.
  if (!grown || *grown == range) return;
  apply_range(*grown, true);
}

void CDataBlock::ExtendTo(const CDataBlock& request) {
  ExtendTo(request.IOType(), request.Range().start);
}

void CDataBlock::apply_range(const qlx::server::BlockRange& range, bool latch) {
  std::lock_guard<std::mutex> lock(lock_);
  // Remembered before the flag is cleared, so a disabled block stays disabled after its range
  // changes.
  const bool was_enabled = Enabled();
  enabled_.store(0, std::memory_order_release);
  withdraw_read_locked(false);
  // The request was built for the old range; 0 marks it as needing to be rebuilt.
  read_message_->prepared = 0;
  // The copy still holds registers of the old range. Until a new good answer arrives, bit writes
  // have to wait instead of being built on it.
  register_copy_valid_ = false;
  // The status changes before the address does, so that old image data is not shown as good under
  // the new range.
  set_status_locked(latch && latch_data_ ? kBlockStatusLastKnown : kBlockStatusBad);
  range_ = range;
  internal_address_ =
      MakeInternalAddress(static_cast<uint32_t>(io_type_), static_cast<uint16_t>(range_.start));
  store_address_locked();
  if (was_enabled) {
    // Repeats the core of Enable, which cannot be called here because it takes lock_ itself. It
    // also leaves out the announcement and the end of the write refusal episode.
    reset_timers_locked(driver_.Clock().tick_ms());
    answer_wanted_ = false;
    enabled_.store(1, std::memory_order_release);
  }
}
