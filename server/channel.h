#pragma once
// CChannel: a group of devices that share one set of worker threads and message queues. This
// class holds the channel's configuration, its device list, its part of the statistics and its
// property table.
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
#include "server/property_table.h"
#include "server/tree_totals.h"

class CDriver;
class CDevice;

class CChannel {
 public:
  static constexpr uint32_t kPropertyCount = 18;
  static constexpr uint32_t kConfigurableCount = 3;
  // Priority level of the channel's threads unless the registry says otherwise.
  static constexpr uint32_t kDefaultPriority = 8;

  // A channel with a handle of its own. with_defaults: reads the ChannelDefaults template and
  // takes a generated name (the form for new channels); without, the fields keep their initial
  // values (the form that loading fills).
  explicit CChannel(CDriver& driver, bool with_defaults = true);
  ~CChannel();
  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;

  static const qlx::server::PropertyTable& PropertyNames();
  // Name, Description, Enabled: the settable properties.
  static std::span<const std::string_view> ConfigurableNames();

  uint32_t Handle() const { return handle_; }
  CDriver& Driver() const { return driver_; }
  // True while the channel is in the driver's list (set by the driver).
  bool InDriver() const { return in_driver_; }
  void SetInDriver(bool in_driver) { in_driver_ = in_driver; }

  std::string Name() const;
  bool HasName(std::string_view name) const;
  std::string Description() const;
  bool Enabled() const { return enabled_.load(std::memory_order_acquire) != 0; }

  // Enables the channel and starts every device; with announce (and the server not shutting
  // down) sends "Channel %s Enabled" as alarm text and logs it. QLX_E_CHANNEL_NOT_READY for a
  // channel that could not be constructed.
  HRESULT Enable(bool announce);
  // Disables the channel and stops every device with `latch`; announces "Channel %s Disabled".
  HRESULT Disable(bool announce, bool latch);
  // Starts every device, enabled or not.
  void StartDevices();
  // Stops every device with `latch`.
  void StopDevices(bool latch);

  // ---- Device list --------------------------------------------------------------------------
  // Appends the device (setting its channel); unless skip_name_check, refuses a name in use with
  // QLX_E_NAME_IN_USE (the refused device is destroyed).
  HRESULT AddDevice(std::unique_ptr<CDevice> device, bool skip_name_check);
  // Disables (no announcement, no latch), unlinks and destroys the device; null removes the
  // first. QLX_E_NO_DEVICES for an empty list, QLX_E_NOT_A_CHILD for a device not in it.
  HRESULT RemoveDevice(CDevice* device);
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
  // All 18 property names or the configurable list, as VT_BSTR into a VARIANT array.
  static HRESULT GetPropertyNames(SAFEARRAY* names, bool configurable_only);

  // ---- Properties ---------------------------------------------------------------------------
  // Conventions of CDriver::GetProperty/SetProperty, except that an empty name answers S_OK and
  // does nothing.
  HRESULT GetProperty(std::string_view name, VARIANT* value, VARIANT* error);
  HRESULT SetProperty(std::string_view name, const VARIANT& value, VARIANT* error);
  HRESULT GetProperty(const VARIANT& name, VARIANT* value, VARIANT* error);
  HRESULT SetProperty(const VARIANT& name, const VARIANT& value, VARIANT* error);

  // Recomputes the channel's counts and sums from its devices and adds them to *parent when
  // given.
  void RollUpStatistics(qlx::server::TreeTotals* parent);

  // Reads the ChannelDefaults template and generates the name (constructor with defaults).
  void LoadDefaults();

  // ---- Values the channel's threads use -----------------------------------------------------
  uint32_t ActiveLimit() const { return active_limit_; }
  uint32_t MessageProcessPriority() const { return message_process_priority_; }
  uint32_t DeviceScanPriority() const { return device_scan_priority_; }
  uint32_t MessageParsePriority() const { return message_parse_priority_; }

 private:
  HRESULT set_name(const std::string& text);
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
  uint32_t read_count_max_ = 0;
  uint32_t write_count_max_ = 0;
  uint32_t read_queue_count_ = 0;
  uint32_t write_queue_count_ = 0;
  uint32_t active_queue_count_ = 0;
  uint32_t parse_queue_count_ = 0;
  int16_t send_events_ = 0;

  std::atomic<uint32_t> enabled_{0};
  uint32_t active_limit_ = 1;
  uint32_t message_process_priority_ = kDefaultPriority;
  uint32_t device_scan_priority_ = kDefaultPriority;
  uint32_t message_parse_priority_ = kDefaultPriority;

  mutable std::mutex device_lock_;
  std::vector<std::unique_ptr<CDevice>> devices_;
};
