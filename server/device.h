#pragma once
// CDevice: one controller reached over TCP/IP. This class holds the device's configuration
// (primary and backup address sets and the values in use), its data-block list, its part of
// the statistics and its property table.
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
#include "server/block_address_rules.h"
#include "server/property_table.h"
#include "server/tree_totals.h"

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
};

}  // namespace qlx::server

class CDevice {
 public:
  static constexpr uint32_t kPropertyCount = 29;
  static constexpr uint32_t kConfigurableCount = 15;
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

  static const qlx::server::PropertyTable& PropertyNames();
  static std::span<const std::string_view> ConfigurableNames();

  uint32_t Handle() const { return handle_; }
  CDriver& Driver() const { return driver_; }
  // The owning channel (set by the channel when it adds or removes the device).
  CChannel* Channel() const { return channel_; }
  void SetChannel(CChannel* channel) { channel_ = channel; }

  std::string Name() const;
  bool HasName(std::string_view name) const;
  std::string Description() const;
  bool Enabled() const { return enabled_.load(std::memory_order_acquire) != 0; }
  bool Stopping() const { return stopping_.load(std::memory_order_acquire) != 0; }
  uint32_t DeviceId() const { return device_id_; }
  void SetDeviceId(uint32_t id) { device_id_ = id; }

  // Copies of the address sets.
  qlx::server::DeviceAddressSet PrimarySet() const;
  qlx::server::DeviceAddressSet BackupSet() const;
  qlx::server::DeviceAddressSet InUse() const;
  // Puts the primary set in use (after construction with defaults and after loading).
  void UsePrimarySet();

  // Enabled = 1 and Start; with announce (server not shutting down) "Device %s Enabled".
  HRESULT Enable(bool announce);
  // Enabled = 0 and Stop(latch); with announce "Device %s Disabled".
  HRESULT Disable(bool announce, bool latch);
  // Clears the stopping flag and restarts the poll timers of every block.
  void Start();
  // Every block stops with `latch`; the device is then stopping.
  void Stop(bool latch);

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
  static HRESULT GetPropertyNames(SAFEARRAY* names, bool configurable_only);

  // ---- Properties ---------------------------------------------------------------------------
  HRESULT GetProperty(std::string_view name, VARIANT* value, VARIANT* error);
  HRESULT SetProperty(std::string_view name, const VARIANT& value, VARIANT* error);
  HRESULT GetProperty(const VARIANT& name, VARIANT* value, VARIANT* error);
  HRESULT SetProperty(const VARIANT& name, const VARIANT& value, VARIANT* error);

  void RollUpStatistics(qlx::server::TreeTotals* parent);
  void LoadDefaults();

 private:
  int32_t set_name(const std::string& text);
  int32_t set_address(bool primary, const std::string& text);
  int32_t set_port(bool primary, const std::string& text);
  int32_t set_station(bool primary, const std::string& text);
  int32_t set_reply_timeout(bool primary, const std::string& text);
  int32_t set_delay(bool primary, const std::string& text);
  int32_t set_retries(bool primary, int32_t retries);
  void recompute_in_use();  // with fields_lock_ held
  // Sends "<kind> <name> <state>" as alarm text and logs it.
  void announce(std::string_view state) const;

  CDriver& driver_;
  const uint32_t handle_;
  CChannel* channel_ = nullptr;

  mutable std::mutex fields_lock_;  // guards the texts and address sets; taken last
  std::string name_;
  std::string description_;
  qlx::server::DeviceAddressSet primary_;
  qlx::server::DeviceAddressSet backup_;
  qlx::server::DeviceAddressSet in_use_;

  int16_t send_events_ = 0;
  uint32_t device_id_ = 0;
  std::atomic<uint32_t> connect_count_{0};
  std::atomic<uint32_t> enabled_{0};
  std::atomic<uint32_t> stopping_{0};

  qlx::server::TreeTotals totals_;  // of the last roll-up (block lock)

  mutable std::mutex block_lock_;
  std::vector<std::unique_ptr<CDataBlock>> blocks_;
};
