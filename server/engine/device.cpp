/*
 * Keeps a device's address sets, run state and list of data blocks, and decides whether a write
 * may enter the channel's write queue. Enable and Disable set the enabled flag and then go through
 * Start and Stop; Stop first closes the admission of writes, then empties the exchange while the
 * message-process thread is held. Three locks split the shared state: fields_lock_ for texts and
 * address sets, admit_lock_ for stopping against queueing, block_lock_ for the block list and the
 * totals. Adding or removing a block does its tree-wide and channel-wide steps outside
 * block_lock_.
 */
#include "server/engine/device.h"

#include <optional>
#include <utility>

#include "common/interfaces/server_hresults.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/driver.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/variant_arrays.h"

CDevice::CDevice(CDriver& driver, bool with_defaults)
    : driver_(driver), handle_(qlx::server::NewObjectHandle()) {
  // A new address set starts with station 0, which is a valid station, so the backup has to be
  // given "none" explicitly.
  backup_.station = qlx::server::kNoneValue;
  driver_.Handles().Add(handle_, this);
  if (with_defaults) {
    LoadDefaults();
    // Must follow LoadDefaults, because the id is derived from the name generated there.
    compute_device_id();
  }
}

CDevice::~CDevice() {
  // The handle goes first, so a lookup by handle no longer finds the device while its blocks are
  // being taken down.
  driver_.Handles().Remove(handle_);
  while (DataBlockCount() > 0) RemoveDataBlock(nullptr);
}

std::string CDevice::Name() const {
  std::lock_guard<std::mutex> lock(fields_lock_);
  return name_;
}

bool CDevice::HasName(std::string_view name) const {
  std::lock_guard<std::mutex> lock(fields_lock_);
  return qlx::server::ObjectNamesEqual(name_, name);
}

std::string CDevice::Description() const {
  std::lock_guard<std::mutex> lock(fields_lock_);
  return description_;
}

qlx::server::DeviceAddressSet CDevice::PrimarySet() const {
  std::lock_guard<std::mutex> lock(fields_lock_);
  // The whole set is copied under the lock, so its address, port and timings belong to one moment.
  return primary_;
}

qlx::server::DeviceAddressSet CDevice::BackupSet() const {
  std::lock_guard<std::mutex> lock(fields_lock_);
  return backup_;
}

qlx::server::DeviceAddressSet CDevice::InUse() const {
  std::lock_guard<std::mutex> lock(fields_lock_);
  return in_use_;
}

void CDevice::UsePrimarySet() {
  std::lock_guard<std::mutex> lock(fields_lock_);
  in_use_ = primary_;
  // Changed under the same lock as in_use_, because recompute_in_use picks its source set by this
  // flag.
  backup_in_use_ = false;
}

// Copies only these four values. The address, station and transport selector in use stay as they
// were, unlike in UsePrimarySet, which replaces the whole set.
void CDevice::recompute_in_use() {
  const qlx::server::DeviceAddressSet& source = backup_in_use_ ? backup_ : primary_;
  in_use_.retries = source.retries;
  in_use_.reply_timeout_ms = source.reply_timeout_ms;
  in_use_.delay_ms = source.delay_ms;
  in_use_.port = source.port;
}

// Name() takes fields_lock_, which is not recursive, so a caller must not hold that lock here.
void CDevice::announce(std::string_view state) const {
  if (driver_.ShuttingDown()) return;
  driver_.Announce("Device " + Name() + " " + std::string(state));
}

// ---- Enable, disable, start, stop -----------------------------------------------------------

HRESULT CDevice::Enable(bool announce_change) {
  enabled_.store(1, std::memory_order_release);
  Start();
  if (announce_change) announce("Enabled");
  return S_OK;
}

HRESULT CDevice::Disable(bool announce_change, bool latch) {
  // Cleared before Stop, so that a write arriving in between is already refused, and refused as
  // disabled rather than stopped.
  enabled_.store(0, std::memory_order_release);
  Stop(latch);
  ForEachDataBlock([](CDataBlock& block) { block.DropWaitingWrites(); });
  if (announce_change) announce("Disabled");
  return S_OK;
}

void CDevice::Start() {
  stopping_.store(0, std::memory_order_release);
  ForEachDataBlock([](CDataBlock& block) {
    block.RestartPollTimers();
    block.EndWriteRefusals();
  });
}

void CDevice::Stop(bool latch) {
  {
    // A write admitted before this point is in a queue below; one after it is refused.
    std::lock_guard<std::mutex> lock(admit_lock_);
    stopping_.store(1, std::memory_order_release);
  }
  CChannel* channel = Channel();
  std::vector<CProtocolMsg*> writes;
  {
    std::optional<CChannel::ThreadHold> hold;
    // On the message-process thread itself no hold is taken, since the thread would be waiting for
    // itself. Otherwise the hold lasts to the end of this block.
    if (channel != nullptr && !channel->OnMessageProcessThread()) hold.emplace(*channel, false);
    halt_exchange(latch);
    writes = take_writes(true);
    if (channel != nullptr) channel->ForgetLostLink(this);
    // With no failures counted, the next connection is tried at once; clearing the two flags lets
    // the next outage report its first texts in full again instead of at debug level 1.
    connect_failures_ = 0;
    transport_text_sent_ = false;
    switch_text_sent_ = false;
  }
  // By now the writes are in no queue and the hold has ended, so the discarding does not keep the
  // message-process thread waiting.
  for (CProtocolMsg* write : writes) write->block->DiscardWrite(write);
}

// ---- Writes ---------------------------------------------------------------------------------

qlx::server::WriteRefusal CDevice::WriteRefusalNow() const {
  using qlx::server::WriteRefusal;
  // The order of the tests decides which reason is reported. After Disable the device is both
  // disabled and stopping, and the answer is kDeviceDisabled; an enabled device that is stopping
  // gives kDeviceStopped while the driver runs and kDriverStopped otherwise.
  if (driver_.Closed()) return WriteRefusal::kDriverClosed;
  const CChannel* channel = Channel();
  if (channel == nullptr || !channel->Enabled()) return WriteRefusal::kChannelDisabled;
  if (!Enabled()) return WriteRefusal::kDeviceDisabled;
  if (Stopping()) {
    return driver_.Running() ? WriteRefusal::kDeviceStopped : WriteRefusal::kDriverStopped;
  }
  return WriteRefusal::kNone;
}

qlx::server::WriteRefusal CDevice::AdmitWrite(CProtocolMsg* message) {
  std::lock_guard<std::mutex> lock(admit_lock_);
  CChannel* channel = Channel();
  const qlx::server::WriteRefusal refusal = WriteRefusalNow();
  if (refusal == qlx::server::WriteRefusal::kNone && channel != nullptr) {
    channel->QueueMessage(message, CChannel::kWriteQueue);
  }
  return refusal;
}

// ---- Data-block list ------------------------------------------------------------------------

HRESULT CDevice::AddDataBlock(std::unique_ptr<CDataBlock> block, bool skip_checks) {
  if (block == nullptr) return E_INVALIDARG;
  // The name check walks the whole tree from the driver's channel lock down, so it runs
  // before this device's block lock is taken; the tree changes only on the automation thread.
  if (!skip_checks && driver_.IsNameInUse(block->Name(), block.get())) return QLX_E_NAME_IN_USE;
  std::lock_guard<std::mutex> lock(block_lock_);
  if (!skip_checks) {
    for (const auto& sibling : blocks_) {
      if (block->Overlaps(*sibling)) return QLX_E_BLOCK_OVERLAP;
    }
  }
  // Linked before it is listed, and under the lock, so a walk of the list never meets a block
  // without its device.
  block->SetDevice(this);
  blocks_.push_back(std::move(block));
  return S_OK;
}

HRESULT CDevice::RemoveDataBlock(CDataBlock* block) {
  // The channel threads let go of the block's messages first.
  CChannel* channel = Channel();
  std::optional<CChannel::ThreadHold> hold;
  if (channel != nullptr) hold.emplace(*channel, true);
  // Declared after hold and therefore destroyed before it: the block is gone by the time the
  // channel's threads resume.
  std::unique_ptr<CDataBlock> removed;
  {
    std::lock_guard<std::mutex> lock(block_lock_);
    if (blocks_.empty()) return QLX_E_NO_DATA_BLOCKS;
    auto it = blocks_.begin();
    if (block != nullptr) {
      while (it != blocks_.end() && it->get() != block) ++it;
      if (it == blocks_.end()) return QLX_E_NOT_A_CHILD;
    }
    removed = std::move(*it);
    blocks_.erase(it);
    // Keeps the position inside the shortened list: with three blocks and position 2, a removal
    // leaves size 2 and the position returns to 0. An emptied list also gives 0.
    if (scan_position_ >= blocks_.size()) scan_position_ = 0;
  }
  // No writer finds the block by its handle any more, so nothing is queued for it after the
  // purge.
  driver_.Handles().Remove(removed->Handle());
  removed->Disable(false, false);
  if (channel != nullptr) channel->PurgeMessages(removed.get(), nullptr);
  removed->SetDevice(nullptr);
  return S_OK;
}

uint32_t CDevice::DataBlockCount() const {
  std::lock_guard<std::mutex> lock(block_lock_);
  return static_cast<uint32_t>(blocks_.size());
}

std::size_t CDevice::ObjectCount() const {
  return 1 + DataBlockCount();
}

bool CDevice::NameInUseBelow(std::string_view name, const void* except) const {
  std::lock_guard<std::mutex> lock(block_lock_);
  for (const auto& block : blocks_) {
    // The exception is compared by address only, so it may be a block that is not in this list; it
    // then excludes nothing.
    if (block.get() != except && block->HasName(name)) return true;
  }
  return false;
}

// Without a match *handle is left untouched, so only a true result makes it meaningful.
bool CDevice::FindNameBelow(std::string_view name, uint32_t* handle) const {
  std::lock_guard<std::mutex> lock(block_lock_);
  for (const auto& block : blocks_) {
    if (block->HasName(name)) {
      *handle = block->Handle();
      return true;
    }
  }
  return false;
}

// fn runs with block_lock_ held and must not call a method that takes it again, such as
// DataBlockCount or RemoveDataBlock; the mutex is not recursive.
void CDevice::ForEachDataBlock(const std::function<void(CDataBlock&)>& fn) const {
  std::lock_guard<std::mutex> lock(block_lock_);
  for (const auto& block : blocks_) fn(*block);
}

bool CDevice::RangeOverlapsSibling(const CDataBlock* except, int32_t io_type,
                                   const qlx::server::BlockRange& range) const {
  std::lock_guard<std::mutex> lock(block_lock_);
  for (const auto& block : blocks_) {
    // Equal ranges under different IOType values do not conflict.
    if (block.get() == except || block->IOType() != io_type) continue;
    if (qlx::server::RangesShareElement(block->Range(), range)) return true;
  }
  return false;
}

HRESULT CDevice::GetDataBlockList(SAFEARRAY* handles, SAFEARRAY* names) const {
  std::vector<std::pair<uint32_t, std::string>> children;
  // The pairs are copied under block_lock_, and the arrays are built from the copy after it is
  // released.
  ForEachDataBlock([&](CDataBlock& block) { children.emplace_back(block.Handle(), block.Name()); });
  return qlx::server::PutHandlesAndNames(handles, names, children);
}

// ---- Statistics -----------------------------------------------------------------------------

void CDevice::RollUpStatistics(qlx::server::TreeTotals* parent) {
  std::lock_guard<std::mutex> lock(block_lock_);
  // Starting from zero makes a second roll-up replace the first, whereas *parent is added to and
  // so sums over the calls that share it.
  totals_ = qlx::server::TreeTotals();
  totals_.data_block_count = static_cast<uint32_t>(blocks_.size());
  for (const auto& block : blocks_) totals_.messages += block->Counters().Snapshot();
  if (parent != nullptr) *parent += totals_;
}
