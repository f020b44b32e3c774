/*
 * Sets up and tears down a channel, turns it on and off, and keeps the list of devices it owns.
 * Enabling opens the gates of the three worker threads and starts the devices; disabling pauses
 * the threads, hands back the active queue's messages and stops the devices. A device leaves by
 * one shared path: with the threads held it is taken off the list, disabled, cleared out of the
 * queues and only then cut off from the channel. The list is guarded by the device lock, while an
 * atomic copy of its size serves the message-process thread without that lock.
 */
#include "server/engine/channel.h"

#include <utility>

#include "common/interfaces/server_hresults.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/protocol_msg.h"
#include "server/engine/variant_arrays.h"

// When an event is not valid, constructed_ turns false: no threads start and Enable refuses, yet
// the object exists and holds a handle.
CChannel::CChannel(CDriver& driver, bool with_defaults)
    : driver_(driver), handle_(qlx::server::NewObjectHandle()) {
  driver_.Handles().Add(handle_, this);
  if (with_defaults) LoadDefaults();
  for (const qlx::os::Event* event :
       {&read_event_, &write_event_, &kick_event_, &scan_event_, &stop_event_}) {
    if (!event->valid()) constructed_ = false;
  }
  if (constructed_) start_threads();
}

CChannel::~CChannel() {
  // The handle goes first, so that the driver's handle table no longer leads to a channel that is
  // being taken apart.
  driver_.Handles().Remove(handle_);
  stop_threads();
  while (DeviceCount() > 0) RemoveDevice(nullptr);
  // What is left belongs to no block any more.
  PurgeMessages(nullptr, nullptr);
}

std::string CChannel::Name() const {
  std::lock_guard<std::mutex> lock(text_lock_);
  return name_;
}

bool CChannel::HasName(std::string_view name) const {
  std::lock_guard<std::mutex> lock(text_lock_);
  return qlx::server::ObjectNamesEqual(name_, name);
}

std::string CChannel::Description() const {
  std::lock_guard<std::mutex> lock(text_lock_);
  return description_;
}

void CChannel::announce(std::string_view state) const {
  if (driver_.ShuttingDown()) return;
  driver_.Announce("Channel " + Name() + " " + std::string(state));
}

// ---- Enable and disable ---------------------------------------------------------------------

HRESULT CChannel::Enable(bool announce_change) {
  if (!constructed_) return QLX_E_CHANNEL_NOT_READY;
  if (!Enabled()) {
    if (threads_) {
      process_gate_->Resume();
      scan_gate_->Resume();
      parse_gate_->Resume();
    }
    enabled_.store(1, std::memory_order_release);
    closing_.store(0, std::memory_order_release);
    // Messages may already be queued, so the message-process thread is asked for a send pass
    // without waiting for a new one.
    kick_event_.set();
    StartDevices();
  }
  // Announced on request even when the channel was enabled already.
  if (announce_change) announce("Enabled");
  return S_OK;
}

HRESULT CChannel::Disable(bool announce_change, bool latch) {
  enabled_.store(0, std::memory_order_release);
  if (threads_) {
    // The threads are paused along the path of a message: the scan queues reads, the
    // message-process thread sends them and queues the answers, the parse thread takes those.
    scan_gate_->Pause();
    if (process_gate_->OnWorker()) {
      // The message-process thread cannot wait for itself at its own gate. The flag instead keeps
      // the rest of its current pass from sending and from walking the active queue; Enable clears
      // it.
      closing_.store(1, std::memory_order_release);
    } else {
      process_gate_->Pause();
    }
    parse_gate_->Pause();
  }
  // The threads wait at their gates: the active queue's messages go back to their blocks.
  while (CProtocolMsg* message = DequeueMessage(nullptr, kActiveQueue)) {
    // DequeueMessage has released the queue lock by now, as the lock order demands before a block
    // is called.
    message->block->DropQueued(message);
  }
  StopDevices(latch);
  if (announce_change) announce("Disabled");
  return S_OK;
}

void CChannel::Restart() {
  if (!Enabled()) return;
  Disable(false, true);
  if (FAILED(Enable(false))) Enable(false);
}

void CChannel::StartDevices() {
  ForEachDevice([](CDevice& device) { device.Start(); });
}

void CChannel::StopDevices(bool latch) {
  ForEachDevice([latch](CDevice& device) { device.Stop(latch); });
  DiscardWriteQueue();
}

HRESULT CChannel::PollAll() {
  if (!Enabled()) return S_OK;
  HRESULT result = S_OK;
  ForEachDevice([&](CDevice& device) {
    const HRESULT hr = device.PollAll();
    // The first failure is the one reported, but the devices after it are still polled.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  });
  return result;
}

// ---- Device list ----------------------------------------------------------------------------

HRESULT CChannel::AddDevice(std::unique_ptr<CDevice> device, bool skip_name_check) {
  if (device == nullptr) return E_INVALIDARG;
  // The name check walks the whole tree from the driver's channel lock down, so it runs
  // before this channel's device lock is taken; the tree changes only on the automation thread.
  if (!skip_name_check && driver_.IsNameInUse(device->Name(), device.get())) {
    return QLX_E_NAME_IN_USE;
  }
  std::lock_guard<std::mutex> lock(device_lock_);
  device->SetChannel(this);
  devices_.push_back(std::move(device));
  device_count_.store(static_cast<uint32_t>(devices_.size()), std::memory_order_release);
  return S_OK;
}

HRESULT CChannel::RemoveDevice(CDevice* device) {
  // The channel threads let go of the device's transport and messages first.
  ThreadHold hold(*this, true);
  // Declared after the hold and so destroyed before it: the device dies while the threads are
  // still held.
  std::unique_ptr<CDevice> removed;
  return detach_device_held(device, &removed);
}

std::unique_ptr<CDevice> CChannel::DetachDevice(CDevice* device) {
  // Null has to stop here, because detach_device_held takes it to mean the first device.
  if (device == nullptr) return nullptr;
  ThreadHold hold(*this, true);
  std::unique_ptr<CDevice> detached;
  detach_device_held(device, &detached);
  return detached;
}

HRESULT CChannel::detach_device_held(CDevice* device, std::unique_ptr<CDevice>* removed_out) {
  std::unique_ptr<CDevice>& removed = *removed_out;
  {
    std::lock_guard<std::mutex> lock(device_lock_);
    if (devices_.empty()) return QLX_E_NO_DEVICES;
    auto it = devices_.begin();
    if (device != nullptr) {
      while (it != devices_.end() && it->get() != device) ++it;
      if (it == devices_.end()) return QLX_E_NOT_A_CHILD;
    }
    removed = std::move(*it);
    devices_.erase(it);
    device_count_.store(static_cast<uint32_t>(devices_.size()), std::memory_order_release);
  }
  removed->Disable(false, false);
  // The queues and the lost-link list keep plain pointers to the device, so they are cleared
  // before the caller can destroy it.
  PurgeMessages(nullptr, removed.get());
  removed->SetChannel(nullptr);
  return S_OK;
}

uint32_t CChannel::DeviceCount() const {
  std::lock_guard<std::mutex> lock(device_lock_);
  return static_cast<uint32_t>(devices_.size());
}

std::size_t CChannel::ObjectCount() const {
  std::lock_guard<std::mutex> lock(device_lock_);
  // Starts at 1 for the channel itself: devices that report 4 and 6 objects give 1 + 4 + 6 = 11.
  std::size_t count = 1;
  for (const auto& device : devices_) count += device->ObjectCount();
  return count;
}

bool CChannel::NameInUseBelow(std::string_view name, const void* except) const {
  std::lock_guard<std::mutex> lock(device_lock_);
  for (const auto& device : devices_) {
    if (device.get() != except && device->HasName(name)) return true;
    // An excepted device is still searched below, since only its own name is exempt; `except` is
    // passed on because it may be a block.
    if (device->NameInUseBelow(name, except)) return true;
  }
  return false;
}

bool CChannel::FindNameBelow(std::string_view name, uint32_t* handle) const {
  std::lock_guard<std::mutex> lock(device_lock_);
  for (const auto& device : devices_) {
    if (device->HasName(name)) {
      *handle = device->Handle();
      return true;
    }
    if (device->FindNameBelow(name, handle)) return true;
  }
  return false;
}

// The mutex is not recursive: fn must not call anything that takes the device lock again, such as
// DeviceCount or AddDevice.
void CChannel::ForEachDevice(const std::function<void(CDevice&)>& fn) const {
  std::lock_guard<std::mutex> lock(device_lock_);
  for (const auto& device : devices_) fn(*device);
}

HRESULT CChannel::GetDeviceList(SAFEARRAY* handles, SAFEARRAY* names) const {
  std::vector<std::pair<uint32_t, std::string>> children;
  ForEachDevice([&](CDevice& device) { children.emplace_back(device.Handle(), device.Name()); });
  return qlx::server::PutHandlesAndNames(handles, names, children);
}

// ---- Statistics -----------------------------------------------------------------------------

void CChannel::RollUpStatistics(qlx::server::TreeTotals* parent) {
  std::lock_guard<std::mutex> lock(device_lock_);
  read_queue_count_ = read_queue_.size();
  write_queue_count_ = write_queue_.size();
  active_queue_count_ = active_queue_.size();
  parse_queue_count_ = parse_queue_.size();
  // The sums restart from zero, so that repeated roll-ups do not pile up.
  totals_ = qlx::server::TreeTotals();
  totals_.device_count = static_cast<uint32_t>(devices_.size());
  for (const auto& device : devices_) device->RollUpStatistics(&totals_);
  if (parent != nullptr) *parent += totals_;
}
