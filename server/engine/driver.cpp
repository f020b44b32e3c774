/*
 * Builds the root of the configuration tree, starts, polls and stops the channels under it, and
 * takes the tree down again. Construction makes the common memory first and the output thread only
 * if that worked; destruction ends the client writes, drops the output thread, removes the
 * channels and releases the memory last. Methods that walk the tree share channel_lock_, either
 * through ForEachChannel or by locking it themselves. Start and Stop steer the channel threads
 * through the running flag, whose order relative to the device calls matters.
 */
#include "server/engine/driver.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "common/interfaces/server_hresults.h"
#include "common/registry.h"
#include "common/registry_keys.h"
#include "platform/memory30/common_memory.h"
#include "platform/os/ui_prompt.h"
#include "platform/os/version.h"
#include "platform/os/win_error.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/output_thread.h"
#include "server/engine/template_values.h"
#include "server/engine/variant_arrays.h"
#include "server/log/alarm_text.h"
#include "server/log/server_msg.h"

namespace {

// The pause between two looks at the writes that the channels still hold as the driver ends.
constexpr uint32_t kFinishLookMs = 5;

// The driver whose log takes the transports' texts.
std::atomic<CDriver*> g_transport_log_driver{nullptr};

}  // namespace

// Null once the registered driver is destroyed, even if another driver still lives, because only a
// constructor fills the slot.
CDriver* CDriver::TransportLogDriver() {
  return g_transport_log_driver.load(std::memory_order_acquire);
}

// The services are copied, but the clock is kept by reference, so a clock passed in must outlive
// the driver.
CDriver::CDriver(const DriverServices& services)
    : services_(services),
      log_(services.log),
      clock_(services.clock != nullptr ? *services.clock : qlx::os::system_clock()),
      acronym_(qlx::os::kInternalName),
      description_(qlx::os::kFileDescription),
      version_(qlx::os::kProductVersion) {
  name_ = description_ + ", Version " + version_;
  status_text_ = "Driver Running";
  if (services_.common_memory) create_common_memory();
  read_settings();
  // A null memory_ covers both cases, memory not requested and memory that could not be created;
  // either way there is no queue to drain and no thread is made.
  if (memory_ != nullptr) {
    output_thread_ = std::make_unique<qlx::server::OutputThread>(*this);
    if (services_.run_channel_threads) output_thread_->Start();
  }
  CDriver* none = nullptr;
  // The exchange succeeds only on an empty slot, so a second tree built beside the running one
  // does not take over the transports' texts.
  g_transport_log_driver.compare_exchange_strong(none, this);
}

CDriver::~CDriver() {
  // The clients' records are taken (and the output thread ended) before the tree they feed goes.
  FinishWrites(0);
  output_thread_.reset();
  // Every channel stops (its writes logged as not sent), then every block's episode of writes not
  // sent ends with its count, before the tree goes.
  ForEachChannel([](CChannel& channel) {
    channel.Disable(false, false);
    channel.ForEachDevice([](CDevice& device) {
      device.ForEachDataBlock([](CDataBlock& block) { block.EndWriteRefusals(); });
    });
  });
  while (ChannelCount() > 0) RemoveChannel(nullptr);
  // Empties the slot only if it holds this driver; one that never got the slot leaves the other's
  // registration alone.
  CDriver* self = this;
  g_transport_log_driver.compare_exchange_strong(self, nullptr);
  // The block is given back while the memory object still exists. The flag decides, since
  // status_block_number_ is also 0 when no block was made.
  if (memory_ != nullptr && status_block_present_) memory_->DestroyDataBlock(status_block_number_);
  memory_.reset();
}

// Failure has two grades: without a store memory_ goes back to null, while a failed status block
// keeps the memory and only leaves status_block_present_ false.
void CDriver::create_common_memory() {
  memory_ = std::make_unique<CCommonMemory>(15, acronym_.c_str());
  if (memory_->CreateStore() != ERROR_SUCCESS) {
    memory_.reset();
    qlx::os::ui_prompt().message_box("Server: CCommonMemory Creation Failed", qlx::os::kProductName,
                                     MB_OK | MB_ICONERROR);
    return;
  }
  uint16_t number = 0;
  if (memory_->CreateDataBlock(&number, kDriverStatusBlockSize, qlx::server::kDriverHandle) ==
      ERROR_SUCCESS) {
    memory_->SetBytesInUse(number, kDriverStatusBytesInUse);
    status_block_number_ = number;
    status_block_present_ = true;
  }
}

void CDriver::read_settings() {
  CRegistry driver_key;
  uint32_t auto_create = 1;
  // The member is replaced only when both the key and the value can be read; otherwise it keeps
  // its initial 1.
  if (driver_key.OpenKey(kDriverRegistryKey, "", KEY_READ) == ERROR_SUCCESS &&
      driver_key.ReadValue("DriverAutoCreate", &auto_create) == ERROR_SUCCESS) {
    driver_auto_create_ = auto_create;
  }
  // The registry's limit is read in Start, so a driver that was never started works with 2000.
  write_queue_max_size_.store(kDefaultWriteQueueMaxSize);
  qlx::server::TemplateValues driver_defaults(qlx::server::kDriverDefaultsSubkey);
  SetDefaultDeviceAddress(driver_defaults.Text("DefaultDeviceAddress").value_or(""));
}

void CDriver::Log(int level, const std::string& text) const {
  if (log_ != nullptr) log_->Log(level, text, false, 0, text);
}

void CDriver::LogEvent(int level, const std::string& text, uint32_t event_id) const {
  if (log_ != nullptr) log_->Log(level, text, true, event_id, text);
}

void CDriver::Announce(const std::string& text) const {
  SendAlarm(text);
  Log(CServerMsg::kInformation, text);
}

void CDriver::SendAlarm(const std::string& text) const {
  // A sink takes the place of SendAlarmText; the text is not sent both ways.
  if (services_.alarm_sink) {
    services_.alarm_sink(text, acronym_);
  } else {
    SendAlarmText(text.c_str(), acronym_.c_str());
  }
}

std::unique_ptr<qlx::server::DeviceTransport> CDriver::MakeTransport(
    const qlx::server::TransportSettings& settings) const {
  if (services_.transport_factory) return services_.transport_factory(settings);
  return qlx::server::MakeTcpIpTransport(settings);
}

void CDriver::SetScopeFrameSink(qlx::server::ScopeFrameSink* sink) {
  scope_sink_.store(sink, std::memory_order_release);
}

void CDriver::PostScopeFrame(const uint8_t* bytes, uint32_t length, int direction) const {
  // Loaded once into a local, so that a detach between the null test and the call cannot turn the
  // pointer null.
  qlx::server::ScopeFrameSink* sink = scope_sink_.load(std::memory_order_acquire);
  // The sink takes a 16-bit length: 65535 bytes still pass, while 65536 would be cast to 0 and is
  // dropped here instead.
  if (sink == nullptr || bytes == nullptr || length == 0 || length > UINT16_MAX) return;
  sink->PostScopeFrame(bytes, static_cast<uint16_t>(length), direction);
}

// ---- Start, stop, poll ----------------------------------------------------------------------

HRESULT CDriver::Start() {
  if (Running()) return S_OK;
  {
    // Re-read each start; a missing value keeps the current limit.
    qlx::server::TemplateValues driver_defaults(qlx::server::kDriverDefaultsSubkey);
    if (const auto limit = driver_defaults.Number("WriteQueueMaxSize")) {
      write_queue_max_size_.store(*limit);
    }
  }
  // The devices come before the flag, so that a scan thread that sees Running() true finds them
  // already started.
  ForEachChannel([](CChannel& channel) { channel.StartDevices(); });
  running_.store(1, std::memory_order_release);
  // The scan threads idle in long pauses while the driver is stopped: wake them.
  ForEachChannel([](CChannel& channel) { channel.WakeScan(); });
  SendAlarm("Driver Started");
  return S_OK;
}

HRESULT CDriver::Stop() {
  if (!Running()) return S_OK;
  // Cleared ahead of StopDevices, so that the scan threads can see the stop before their devices
  // are taken down.
  running_.store(0, std::memory_order_release);
  SendAlarm("Driver Stopped");
  ForEachChannel([](CChannel& channel) { channel.StopDevices(false); });
  return S_OK;
}

void CDriver::FinishWrites(uint32_t flush_ms) {
  // A plain bool without a lock, which relies on all calls coming from one thread.
  if (writes_finished_) return;
  writes_finished_ = true;
  // Closing comes before Finish: with no new records arriving, the output thread has a fixed
  // remainder to hand over.
  if (memory_ != nullptr) memory_->CloseStore();
  if (output_thread_) output_thread_->Finish();
  // Without channel threads nothing would send during the wait, so it would only use up flush_ms.
  if (flush_ms > 0 && services_.run_channel_threads) {
    const uint32_t start = clock_.tick_ms();
    const auto writes_in_progress = [this] {
      uint32_t writes = 0;
      ForEachChannel([&](CChannel& channel) { writes += channel.WritesInProgress(); });
      return writes;
    };
    // The unsigned difference survives a wrap of the tick count: from 4294967280 to 16 it gives 32
    // ms. Each look takes the channel lock and lets it go before the sleep, so other users of the
    // list are not held up.
    while (writes_in_progress() > 0 && clock_.tick_ms() - start < flush_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kFinishLookMs));
    }
  }
  // Set only after the wait, so that writes being flushed do not yet meet a closed driver.
  closed_.store(true, std::memory_order_release);
}

HRESULT CDriver::PollAll() {
  if (!Running()) return E_FAIL;
  HRESULT result = S_OK;
  ForEachChannel([&](CChannel& channel) {
    // ForEachChannel cannot be left early, so the calls after a failure return at once. If the
    // second of three channels fails, the first has been polled and the third is not.
    if (FAILED(result)) return;
    const HRESULT hr = channel.PollAll();
    if (FAILED(hr)) result = hr;
  });
  return result;
}

std::string CDriver::DefaultDeviceAddress() const {
  // The copy is made under the lock, so the caller's string is unaffected when another thread sets
  // a new address.
  std::lock_guard<std::mutex> lock(settings_lock_);
  return default_device_address_;
}

void CDriver::SetDefaultDeviceAddress(std::string address) {
  std::lock_guard<std::mutex> lock(settings_lock_);
  default_device_address_ = std::move(address);
}

// ---- Channel list ---------------------------------------------------------------------------

HRESULT CDriver::AddChannel(std::unique_ptr<CChannel> channel, bool skip_name_check) {
  if (channel == nullptr) return E_INVALIDARG;
  {
    // The name check and the append share one hold of the lock; otherwise two channels of the same
    // name could both pass the check.
    std::lock_guard<std::mutex> lock(channel_lock_);
    if (!skip_name_check && name_in_use_locked(channel->Name(), channel.get())) {
      // The refused channel is destroyed below, outside the lock.
    } else {
      channel->SetInDriver(true);
      channels_.push_back(std::move(channel));
      return S_OK;
    }
  }
  return QLX_E_NAME_IN_USE;
}

HRESULT CDriver::RemoveChannel(CChannel* channel) {
  // Declared outside the locked block, so that the channel's destructor runs after channel_lock_
  // is released.
  std::unique_ptr<CChannel> removed;
  {
    std::lock_guard<std::mutex> lock(channel_lock_);
    if (channels_.empty()) return QLX_E_NO_CHANNELS;
    auto it = channels_.begin();
    if (channel != nullptr) {
      while (it != channels_.end() && it->get() != channel) ++it;
      if (it == channels_.end()) return QLX_E_NOT_A_CHILD;
    }
    (*it)->Disable(false, false);
    (*it)->SetInDriver(false);
    // Ownership moves out first, which leaves erase only an empty pointer to destroy.
    removed = std::move(*it);
    channels_.erase(it);
  }
  return S_OK;
}

uint32_t CDriver::ChannelCount() const {
  std::lock_guard<std::mutex> lock(channel_lock_);
  return static_cast<uint32_t>(channels_.size());
}

// The mutex is not recursive: fn must not call ChannelCount, AddChannel, IsNameInUse or another
// method that takes channel_lock_, or the thread blocks on itself.
void CDriver::ForEachChannel(const std::function<void(CChannel&)>& fn) const {
  std::lock_guard<std::mutex> lock(channel_lock_);
  for (const auto& channel : channels_) fn(*channel);
}

HRESULT CDriver::GetChannelList(SAFEARRAY* handles, SAFEARRAY* names) const {
  // Handles and names are gathered in one pass, so the pairs match, and are stored in the arrays
  // after the lock is released.
  std::vector<std::pair<uint32_t, std::string>> children;
  ForEachChannel(
      [&](CChannel& channel) { children.emplace_back(channel.Handle(), channel.Name()); });
  return qlx::server::PutHandlesAndNames(handles, names, children);
}

// ---- Names and handles ----------------------------------------------------------------------

bool CDriver::IsNameInUse(std::string_view name, const void* except) const {
  std::lock_guard<std::mutex> lock(channel_lock_);
  return name_in_use_locked(name, except);
}

// The caller must hold channel_lock_. `except` is compared by address and excuses only that
// object's own name: a channel passed as `except` still clashes with a device of the same name
// below it.
bool CDriver::name_in_use_locked(std::string_view name, const void* except) const {
  for (const auto& channel : channels_) {
    if (channel.get() != except && channel->HasName(name)) return true;
    if (channel->NameInUseBelow(name, except)) return true;
  }
  return false;
}

std::size_t CDriver::ObjectCount() const {
  std::lock_guard<std::mutex> lock(channel_lock_);
  std::size_t count = 0;
  for (const auto& channel : channels_) count += channel->ObjectCount();
  return count;
}

// A handle counts only if its parents lead to a channel marked by AddChannel. A block under a
// channel not yet added is found in the table but still gives kNone, as does a missing link on the
// way up.
qlx::server::ObjectKind CDriver::GetObjectKind(uint32_t handle) const {
  using qlx::server::ObjectKind;
  if (handle == qlx::server::kDriverHandle) return ObjectKind::kDriver;
  switch (handles_.KindOf(handle)) {
    case ObjectKind::kChannel: {
      const CChannel* channel = handles_.FindChannel(handle);
      return channel != nullptr && channel->InDriver() ? ObjectKind::kChannel : ObjectKind::kNone;
    }
    case ObjectKind::kDevice: {
      const CDevice* device = handles_.FindDevice(handle);
      const CChannel* channel = device != nullptr ? device->Channel() : nullptr;
      return channel != nullptr && channel->InDriver() ? ObjectKind::kDevice : ObjectKind::kNone;
    }
    case ObjectKind::kDataBlock: {
      const CDataBlock* block = handles_.FindDataBlock(handle);
      const CDevice* device = block != nullptr ? block->Device() : nullptr;
      const CChannel* channel = device != nullptr ? device->Channel() : nullptr;
      return channel != nullptr && channel->InDriver() ? ObjectKind::kDataBlock : ObjectKind::kNone;
    }
    default:
      return ObjectKind::kNone;
  }
}

bool CDriver::FindObjectByName(std::string_view name, uint32_t* handle) const {
  if (name.empty()) {
    *handle = qlx::server::kDriverHandle;
    return true;
  }
  std::lock_guard<std::mutex> lock(channel_lock_);
  for (const auto& channel : channels_) {
    if (channel->HasName(name)) {
      *handle = channel->Handle();
      return true;
    }
    // Everything below one channel is searched before the next channel's own name, so with
    // duplicates a device in the first channel wins over a second channel.
    if (channel->FindNameBelow(name, handle)) return true;
  }
  return false;
}

// ---- Statistics ------------------------------------------------------------------------------

void CDriver::RollUpStatistics() {
  std::lock_guard<std::mutex> lock(channel_lock_);
  channel_count_ = static_cast<uint32_t>(channels_.size());
  // Cleared on each roll-up because all channels are handed the same struct; old sums would
  // otherwise carry over.
  totals_ = qlx::server::TreeTotals();
  for (const auto& channel : channels_) channel->RollUpStatistics(&totals_);
}

// ---- Common memory ---------------------------------------------------------------------------

HRESULT CDriver::UpdateDriverStatusBlock(uint32_t com_references, uint32_t nio_attachments,
                                         uint32_t opc_connections, uint32_t poll_stub_attachments) {
  if (memory_ == nullptr) return E_FAIL;
  if (!status_block_present_) return S_FALSE;
  const std::array<std::pair<uint32_t, uint32_t>, 4> counts = {{
      {offsetof(DriverStatusBlock, comReferences), com_references},
      {offsetof(DriverStatusBlock, nioAttachments), nio_attachments},
      {offsetof(DriverStatusBlock, opcConnections), opc_connections},
      {offsetof(DriverStatusBlock, pollStubAttachments), poll_stub_attachments},
  }};
  for (const auto& [offset, count] : counts) {
    // Only the low half is kept, so a count of 70000 is stored as 4464.
    const uint16_t low = static_cast<uint16_t>(count);
    memory_->SetDataBlock(status_block_number_, sizeof(low), &low, offset);
  }
  return S_OK;
}
