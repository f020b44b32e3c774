#pragma once
// CDriver: the root of the configuration tree. It owns the process's common memory with the
// driver's status block, the ordered list of channels, the driver-level statistics and the
// driver's property table, and answers the name-uniqueness question for every object.
//
// Lock order of the tree: the driver's channel lock, a channel's device lock, a device's block
// lock, a data block's own lock. The handle table's lock and the common memory's lock are taken
// last. Objects are destroyed after they have been unlinked and the list lock released.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/os/clock.h"
#include "server/engine/device_transport.h"
#include "server/engine/driver_property_list.h"
#include "server/engine/object_handles.h"
#include "server/engine/property_object.h"
#include "server/engine/tree_totals.h"

class CChannel;
class CCommonMemory;
class CServerMsg;

namespace qlx::os {
class PrioritySetter;
}

namespace qlx::server {

class OutputThread;

// Directions of a frame shown by the traffic monitor.
inline constexpr int kScopeReceived = 0;
inline constexpr int kScopeSent = 1;

// The traffic monitor's side: takes a copy of every frame sent or received for a data block whose
// DataScopeOn is set. Called on the channel threads; must not block.
class ScopeFrameSink {
 public:
  virtual ~ScopeFrameSink() = default;
  virtual void PostScopeFrame(const uint8_t* bytes, uint16_t length, int direction) = 0;
};

// Told of every accepted read answer: when its request was queued and when its image was
// written (monotonic nanoseconds). Called on the parse threads.
class PollLatencyObserver {
 public:
  virtual ~PollLatencyObserver() = default;
  virtual void OnPollCompleted(uint64_t queued_ns, uint64_t written_ns) = 0;
};

// Sends one alarm text with its prefix (the driver acronym).
using AlarmTextSink = std::function<void(const std::string& text, const std::string& prefix)>;

}  // namespace qlx::server

// What the driver takes from its surroundings.
struct DriverServices {
  // The server's message log; null logs nothing.
  CServerMsg* log = nullptr;
  // Time source of the tree's time stamps, poll timers and message time-outs; null is the
  // system clock.
  const qlx::os::Clock* clock = nullptr;
  // Makes the devices' transports; null makes CTcpIp connections.
  qlx::server::TransportFactory transport_factory;
  // False: channels start no threads, and their owner (a test) runs the passes of the three
  // threads itself (CChannel::RunScanPass, RunMessagePass, RunParsePass) on one thread; the
  // output thread is not started either (the owner calls Outputs()->DrainOnce()).
  bool run_channel_threads = true;
  // Alertable wait of a device on its message-process thread after it failed or stopped, so that
  // completions already due run before the connection is dropped.
  uint32_t settle_ms = 100;
  // Alarm texts to the SCADA host; null: SendAlarmText.
  qlx::server::AlarmTextSink alarm_sink;
  // Null: no latency figures are taken.
  qlx::server::PollLatencyObserver* latency_observer = nullptr;
  // Sets the priorities of the channel threads; null: the system's (platform/os).
  qlx::os::PrioritySetter* priority_setter = nullptr;
  // Marks the configuration document as modified; null: there is no document.
  std::function<void()> configuration_modified;
  // False: the driver makes no common memory (and so no output thread), and its data blocks take
  // no block there: a tree built apart from the running one, to check a configuration before it
  // replaces the running one, without touching the memory that the running tree and its
  // clients use.
  bool common_memory = true;
};

// Properties (property_object.h): GetProperty, SetProperty, GetPropertyNames, kPropertyCount.
class CDriver : public qlx::server::PropertyObject<CDriver, qlx::server::DriverProperties> {
 public:
  // Limit of queued writes per channel or block until the registry says otherwise.
  static constexpr uint32_t kDefaultWriteQueueMaxSize = 2000;

  // Builds the driver: its name from the version facts, the common memory (created afresh;
  // without it the message box "Server: CCommonMemory Creation Failed" is shown and the driver
  // works without common memory; none when the services say so) with the driver's status block,
  // and the registry settings.
  explicit CDriver(const DriverServices& services = DriverServices());
  ~CDriver();
  CDriver(const CDriver&) = delete;
  CDriver& operator=(const CDriver&) = delete;

  // ---- Start, stop, poll --------------------------------------------------------------------
  // Starts every device of every channel (enabled or not), then sets running, which releases
  // the device-scan threads, and sends the alarm text "Driver Started". Nothing when running.
  HRESULT Start();
  // Clears running first (the scan threads go idle), sends "Driver Stopped", then stops every
  // channel's devices without latching and discards its queued writes. Nothing when stopped.
  HRESULT Stop();
  // Every enabled channel polls every block of its enabled devices at once. E_FAIL when not
  // running; else the first failure of a channel, or S_OK.
  HRESULT PollAll();

  // ---- The end of the writes ----------------------------------------------------------------
  // As the driver ends (the server shuts down, or another configuration replaces this one): the
  // common memory is closed to the clients (their writes are refused from then on), every record
  // they queued before is handed to its block, and the channels get up to `flush_ms` on the
  // driver's clock (none without channel threads) to send the writes they hold. From then on
  // the driver is closed: a write not sent is logged by episode as "driver closed", and the
  // destruction ends every block's episode with its count. Once (later calls do nothing); the
  // destructor does it without the wait when nobody did. Automation thread.
  void FinishWrites(uint32_t flush_ms);
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

  // ---- Channel list -------------------------------------------------------------------------
  // Appends the channel; unless skip_name_check, refuses a name in use with QLX_E_NAME_IN_USE
  // (the refused channel is destroyed).
  HRESULT AddChannel(std::unique_ptr<CChannel> channel, bool skip_name_check);
  // Disables (no announcement, no latch), unlinks and destroys the channel; null removes the
  // first one. QLX_E_NO_CHANNELS for an empty list, QLX_E_NOT_A_CHILD for a channel not in it.
  HRESULT RemoveChannel(CChannel* channel);
  uint32_t ChannelCount() const;
  // Runs fn for each channel in list order under the channel lock.
  void ForEachChannel(const std::function<void(CChannel&)>& fn) const;
  // Handles (VT_I4) and names (VT_BSTR) of the channels into two VARIANT arrays of at least
  // ChannelCount() elements; QLX_E_ARRAY_STORE when an element cannot be stored.
  HRESULT GetChannelList(SAFEARRAY* handles, SAFEARRAY* names) const;

  // ---- Names and handles --------------------------------------------------------------------
  // True when a channel, device or data block other than `except` bears the name (letter case
  // aside).
  bool IsNameInUse(std::string_view name, const void* except) const;
  // Number of channels, devices and data blocks in the tree.
  std::size_t ObjectCount() const;
  // Kind of the live object of a handle in the tree: the driver for 0, kNone for a handle that
  // names no object in the tree.
  qlx::server::ObjectKind GetObjectKind(uint32_t handle) const;
  // The handle of the first channel, device or data block of that name (channel, then its
  // devices each followed by its blocks); an empty name is the driver (0). *handle stays as it
  // was when nothing has the name.
  bool FindObjectByName(std::string_view name, uint32_t* handle) const;
  qlx::server::ObjectHandleTable& Handles() { return handles_; }
  const qlx::server::ObjectHandleTable& Handles() const { return handles_; }

  // Recomputes the driver's counts and sums from the channels (each recomputing its own).
  void RollUpStatistics();

  // ---- Common memory ------------------------------------------------------------------------
  CCommonMemory* CommonMemory() const { return memory_.get(); }
  // Marks the configuration document as modified (a change the file does not hold yet).
  void SetConfigurationModified() const {
    if (services_.configuration_modified) services_.configuration_modified();
  }
  // Copies the four connection counts (their low 16 bits) into the driver's status block.
  // E_FAIL without common memory, S_FALSE when the status block was not created.
  HRESULT UpdateDriverStatusBlock(uint32_t com_references, uint32_t nio_attachments,
                                  uint32_t opc_connections, uint32_t poll_stub_attachments);
  bool StatusBlockPresent() const { return status_block_present_; }
  // The output thread that drains the common memory's output queue; null without common memory.
  qlx::server::OutputThread* Outputs() const { return output_thread_.get(); }
  uint16_t StatusBlockNumber() const { return status_block_number_; }

  // ---- Facts and settings -------------------------------------------------------------------
  const std::string& Acronym() const { return acronym_; }
  // The driver's description (the program's file description) and its Name property
  // (description + ", Version " + version).
  const std::string& Description() const { return description_; }
  const std::string& Name() const { return name_; }
  const qlx::os::Clock& Clock() const { return clock_; }
  // Counts the schedule changes of every data block: a device scan that saw no block due until
  // some time may pass over the device whole only while the count stays what it was.
  void NoteScheduleChange() { schedule_changes_.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t ScheduleChanges() const { return schedule_changes_.load(std::memory_order_acquire); }
  // Writes a message to the server's log (when there is one).
  void Log(int level, const std::string& text) const;
  // Writes a message that is also reported to the event log under event_id.
  void LogEvent(int level, const std::string& text, uint32_t event_id) const;
  // Sends an alarm text to the SCADA host and logs it at the information level.
  void Announce(const std::string& text) const;
  // Sends an alarm text to the SCADA host (prefix: the acronym).
  void SendAlarm(const std::string& text) const;
  const DriverServices& Services() const { return services_; }
  // A new transport for a device (the services' factory, else CTcpIp).
  std::unique_ptr<qlx::server::DeviceTransport> MakeTransport(
      const qlx::server::TransportSettings& settings) const;
  // The traffic monitor; null detaches it. The sink must stay valid until it is replaced.
  void SetScopeFrameSink(qlx::server::ScopeFrameSink* sink);
  // Hands a frame to the traffic monitor when one is attached (nothing for length 0).
  void PostScopeFrame(const uint8_t* bytes, uint32_t length, int direction) const;
  // The driver that logs the transports' texts (they carry no context): the first driver made
  // in the process while it lives.
  static CDriver* TransportLogDriver();
  // 1 while the driver is started; read by the channel threads and the output thread.
  bool Running() const { return running_.load(std::memory_order_acquire) != 0; }
  // Non-zero lets address resolution create data blocks (registry value DriverAutoCreate).
  uint32_t DriverAutoCreate() const { return driver_auto_create_; }
  uint32_t WriteQueueMaxSize() const { return write_queue_max_size_.load(); }
  int16_t SendEvents() const { return send_events_; }
  // The primary address a new device gets when its template names none: the registry value
  // DefaultDeviceAddress under DriverDefaults, empty unless configured.
  std::string DefaultDeviceAddress() const;
  void SetDefaultDeviceAddress(std::string address);
  // Announcements of enabling and disabling are not made while the server shuts down.
  bool ShuttingDown() const { return shutting_down_.load(std::memory_order_acquire); }
  void SetShuttingDown(bool shutting_down) { shutting_down_.store(shutting_down); }
  // Data blocks make no enable/disable announcements while a CSV import runs.
  bool CsvImportRunning() const { return csv_import_running_.load(std::memory_order_acquire); }
  void SetCsvImportRunning(bool running) { csv_import_running_.store(running); }

  // Process-wide counters that number generated names; kept in the configuration file.
  int32_t& ChannelNameCounter() { return channel_name_counter_; }
  int32_t& DeviceNameCounter() { return device_name_counter_; }
  int32_t& DataBlockNameCounter() { return data_block_name_counter_; }

 private:
  friend PropertyObject;
  // The by-row property forms (property_object.h).
  HRESULT read_property(Row row, VARIANT* value);
  int32_t write_property(Row row, const qlx::server::WrittenValue& written);
  uint32_t read_counter(qlx::server::MessageCounter counter);
  // Resets the sum and, through the property of that name, the counter of every channel.
  void reset_counter(qlx::server::MessageCounter counter, std::string_view name,
                     const VARIANT& value);
  bool name_in_use_locked(std::string_view name, const void* except) const;
  void create_common_memory();
  void read_settings();

  const DriverServices services_;
  CServerMsg* const log_;
  const qlx::os::Clock& clock_;
  std::atomic<qlx::server::ScopeFrameSink*> scope_sink_{nullptr};
  std::atomic<uint32_t> running_{0};
  std::atomic<uint64_t> schedule_changes_{0};
  std::string acronym_;
  std::string description_;
  std::string version_;
  std::string name_;
  std::string status_text_;

  // Statistics of the last roll-up (channel lock).
  uint32_t channel_count_ = 0;
  qlx::server::TreeTotals totals_;

  std::atomic<uint32_t> write_queue_max_size_{kDefaultWriteQueueMaxSize};
  int16_t send_events_ = 0;
  uint32_t driver_auto_create_ = 1;

  mutable std::mutex channel_lock_;
  std::vector<std::unique_ptr<CChannel>> channels_;

  std::unique_ptr<CCommonMemory> memory_;
  uint16_t status_block_number_ = 0;
  bool status_block_present_ = false;

  qlx::server::ObjectHandleTable handles_;
  // Declared last but for the settings: stopped and joined first, before the tree it feeds goes.
  std::unique_ptr<qlx::server::OutputThread> output_thread_;

  mutable std::mutex settings_lock_;
  std::string default_device_address_;
  std::atomic<bool> shutting_down_{false};
  std::atomic<bool> csv_import_running_{false};
  bool writes_finished_ = false;
  std::atomic<bool> closed_{false};

  int32_t channel_name_counter_ = 0;
  int32_t device_name_counter_ = 0;
  int32_t data_block_name_counter_ = 0;
};
