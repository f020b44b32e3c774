#include "nio/nio_process.h"

#include <algorithm>
#include <array>

#include "common/interfaces/qlx_drv.h"
#include "common/registry.h"
#include "common/registry_keys.h"
#include "platform/com/apartment.h"
#include "platform/com/safearray.h"
#include "platform/com/server_gone.h"
#include "platform/os/library.h"
#include "platform/os/win_error.h"

namespace qlx::nio {
namespace {

// The build's internal name: the driver acronym that names the store and the registry key.
constexpr const char* kInternalName = "QLX";
constexpr uint32_t kReservedStoreArgument = 15;
constexpr uint32_t kMaxSignalSetting = 128;
// The event identifier of the library's error reports (error severity, the product's facility).
constexpr uint32_t kNioErrorEventId = 0xC1040003u;
// The longest wait of the detach at unload.
constexpr uint32_t kUnloadCallTimeoutMs = 2000;

HRESULT create_server_object(IQLXDriver** server) {
  return CoCreateInstance(CLSID_QLXDrv, nullptr, CLSCTX_LOCAL_SERVER, IID_IQLXDriver,
                          reinterpret_cast<void**>(server));
}

// Releases a pointer; the release of a proxy of a vanished server is harmless.
void release(qlx::com::ComPtr<IQLXDriver>& server) {
  try {
    server.reset();
  } catch (...) {  // NOLINT(bugprone-empty-catch): releasing never fails the caller
  }
}

std::string signal_library_setting() {
  CRegistry key;
  std::array<char, kMaxSignalSetting + 1> text{};
  uint32_t length = kMaxSignalSetting;
  if (key.OpenKey(kDriverRegistryKey, "", KEY_READ) == ERROR_SUCCESS &&
      key.ReadValue("SignalDll", text.data(), &length) == ERROR_SUCCESS) {
    text.back() = '\0';
    if (text[0] != '\0') return std::string(text.data());
  }
  return "QLXSig.Dll";
}

// Binds the eight functions of the library; null when one is missing.
std::unique_ptr<SigCondApi> bind_functions(const qlx::os::Library& library) {
  auto api = std::make_unique<SigCondApi>();
  const auto bind = [&library](const char* name, auto* slot) {
    *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(library.symbol(name));
    return *slot != nullptr;
  };
  if (!(bind("ParseSigCond", &api->parse) && bind("DisplaySigCond", &api->display) &&
        bind("GetFirstSigCond", &api->first) && bind("GetNextSigCond", &api->next) &&
        bind("InputSigCond32", &api->input32) && bind("OutputSigCond32", &api->output32) &&
        bind("InputSigCond64", &api->input64) && bind("OutputSigCond64", &api->output64))) {
    return nullptr;
  }
  return api;
}

// Detaches from the server when the library is unloaded or the process ends.
struct UnloadGuard {
  UnloadGuard() = default;
  ~UnloadGuard() { NioProcess::unload_current(); }
  UnloadGuard(const UnloadGuard&) = delete;
  UnloadGuard& operator=(const UnloadGuard&) = delete;
};

}  // namespace

NioProcess& NioProcess::create() {
  static std::mutex creation;
  std::lock_guard lock(creation);
  if (NioProcess* process = instance_.load(std::memory_order_acquire)) return *process;
  auto* process = new NioProcess();
  instance_.store(process, std::memory_order_release);
  return *process;
}

void NioProcess::unload_current() {
  if (NioProcess* process = instance_.load(std::memory_order_acquire)) process->unload();
}

void NioProcess::destroy() {
  NioProcess* process = instance_.exchange(nullptr, std::memory_order_acq_rel);
  if (process == nullptr) return;
  process->unload();
  delete process;
}

NioProcess::NioProcess() : factory_(create_server_object) {
  try {
    acronym_ = kInternalName;
    CRegistry key;
    uint32_t simulation = 0;
    if (key.OpenKey(kDriverRegistryKey, "", KEY_READ) == ERROR_SUCCESS &&
        key.ReadValue("SimulationMode", &simulation) == ERROR_SUCCESS) {
      simulation_mode_ = simulation;
    }
    store_owner_ = std::make_unique<CCommonMemory>(kReservedStoreArgument, acronym_.c_str());
    store_.store(store_owner_.get(), std::memory_order_release);
    started_ = build_statistics_variants();
  } catch (...) {
    started_ = false;
  }
}

bool NioProcess::build_statistics_variants() {
  SAFEARRAY* names = SafeArrayCreateVector(VT_VARIANT, 0, 6);
  SAFEARRAY* zeros = SafeArrayCreateVector(VT_VARIANT, 0, 6);
  if (names == nullptr || zeros == nullptr) {
    if (names) SafeArrayDestroy(names);
    if (zeros) SafeArrayDestroy(zeros);
    report_error("Driver stats init. error.", "QLXSTSR");
    return false;
  }
  statistics_names_.put()->vt = VT_ARRAY | VT_VARIANT;
  statistics_names_.get()->parray = names;
  statistics_zeros_.put()->vt = VT_ARRAY | VT_VARIANT;
  statistics_zeros_.get()->parray = zeros;
  for (int32_t i = 0; i < 6; ++i) {
    qlx::com::Variant name(kStatisticsPropertyNames[i]);
    qlx::com::Variant zero(int16_t{0});
    if (name.vt() != VT_BSTR || FAILED(SafeArrayPutElement(names, &i, name.get())) ||
        FAILED(SafeArrayPutElement(zeros, &i, zero.get()))) {
      report_error("Driver stats error.", "QLXSTSR");
      return false;
    }
  }
  return true;
}

void NioProcess::report_error(const char* text, const char* caption) {
  std::lock_guard lock(event_log_mutex_);
  if (!event_log_) event_log_ = std::make_unique<CEventLogWriter>(kInternalName);
  event_log_->Report(kNioErrorEventId, EVENTLOG_ERROR_TYPE, 0, nullptr, {caption, text});
}

void NioProcess::set_event_log_for_testing(std::unique_ptr<CEventLogWriter> writer) {
  std::lock_guard lock(event_log_mutex_);
  event_log_ = std::move(writer);
}

bool NioProcess::connect_locked() {
  if (server_) return true;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool initialised_here = SUCCEEDED(init);
  qlx::com::ComPtr<IQLXDriver> server;
  const HRESULT hr = factory_ ? factory_(server.put()) : E_FAIL;
  if (FAILED(hr) || !server) {
    report_error("CoCreateInstance() failed.", "QLXSTSR");
    release(server);
    if (initialised_here) CoUninitialize();
    return false;
  }
  if (initialised_here) com_initialised_ = true;
  // The server counts one NIO attachment of this process. A live server's refusal keeps the
  // connection: dropping it would count this process once more at the next attach.
  const HRESULT attached = server->put_NioRef(1);
  if (FAILED(attached) && qlx::com::is_server_gone(attached)) {
    release(server);
    return false;
  }
  server_ = std::move(server);
  connected_.store(true, std::memory_order_release);
  // Made after the COM runtime's own state, so it goes before it, at exit as at unload.
  static const UnloadGuard unload_guard;
  return true;
}

void NioProcess::drop_connection_locked() {
  release(server_);
  held_generation_ = 0;
  connected_.store(false, std::memory_order_release);
}

void NioProcess::pace_locked() {
  paced_ = true;
  failed_at_ms_ = clock_->tick_ms();
}

bool NioProcess::attempt_due_locked() const {
  return !paced_ || clock_->tick_ms() - failed_at_ms_ >= kReconnectPauseMs;
}

qlx::com::ComPtr<IQLXDriver> NioProcess::shared_server(uint64_t* generation) {
  std::lock_guard lock(connection_mutex_);
  if (!started_) return nullptr;
  CCommonMemory* memory = store();
  const uint64_t current = memory->GetRunGeneration();
  if (server_ && current != held_generation_) {
    if (current == 0) {
      // The held server's store is gone, and with it the server.
      drop_connection_locked();
      pace_locked();
    } else {
      // A new run of the store. Its server may be gone (a restart) or still running (a
      // configuration loaded makes a new store): the detach goes first, best effort, so that a
      // live server does not count this process twice after the next attach.
      try {
        int32_t count = 0;
        (void)server_->get_NioRef(&count);
      } catch (...) {  // NOLINT(bugprone-empty-catch): the connection goes anyway
      }
      drop_connection_locked();
    }
  }
  if (!server_) {
    if (!attempt_due_locked()) return nullptr;
    if (!connect_locked()) {
      pace_locked();
      return nullptr;
    }
    paced_ = false;
    // The store of the server now held (made before it took calls).
    held_generation_ = memory->GetRunGeneration();
  }
  if (generation != nullptr) *generation = held_generation_;
  return server_;
}

void NioProcess::server_call_failed(HRESULT hr, const IQLXDriver* server) {
  if (!qlx::com::is_server_gone(hr)) return;
  std::lock_guard lock(connection_mutex_);
  // Another thread may have connected anew meanwhile: that connection stays.
  if (!server_ || server_.get() != server) return;
  drop_connection_locked();
  pace_locked();
}

bool NioProcess::clean_up() {
  std::lock_guard lock(connection_mutex_);
  if (!server_) {
    connected_.store(false, std::memory_order_release);
    return true;
  }
  int32_t count = 0;
  const HRESULT hr = server_->get_NioRef(&count);
  drop_connection_locked();
  return SUCCEEDED(hr);
}

const SigCondApi* NioProcess::bind_sigcond() {
  std::lock_guard lock(sigcond_mutex_);
  if (const SigCondApi* api = sigcond_.load(std::memory_order_acquire)) return api;
  std::string error;  // the reason is not shown
  std::unique_ptr<qlx::os::Library> library =
      qlx::os::Library::open(signal_library_setting(), &error);
  if (!library) return nullptr;
  std::unique_ptr<SigCondApi> api = bind_functions(*library);
  if (!api) return nullptr;
  sigcond_library_ = std::move(library);
  sigcond_api_ = std::move(api);
  sigcond_.store(sigcond_api_.get(), std::memory_order_release);
  return sigcond_api_.get();
}

void NioProcess::reset_for_testing(ServerFactory factory, uint32_t simulation_mode,
                                   const qlx::os::Clock* clock) {
  std::lock_guard lock(connection_mutex_);
  drop_connection_locked();
  factory_ = std::move(factory);
  clock_ = clock != nullptr ? clock : &qlx::os::system_clock();
  paced_ = false;
  std::lock_guard store_lock(store_mutex_);
  simulation_mode_ = simulation_mode;
  store_owner_ = std::make_unique<CCommonMemory>(kReservedStoreArgument, acronym_.c_str());
  store_.store(store_owner_.get(), std::memory_order_release);
  started_ = true;
}

void NioProcess::unload() {
  std::lock_guard lock(connection_mutex_);
  if (server_) {
    // Best effort: a server that does not answer in time keeps the attachment until this
    // process leaves the bus.
    const uint32_t previous = qlx::com::call_timeout();
    qlx::com::set_call_timeout(std::min(previous, kUnloadCallTimeoutMs));
    try {
      int32_t count = 0;
      (void)server_->get_NioRef(&count);
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing to do at unload
    }
    drop_connection_locked();
    qlx::com::set_call_timeout(previous);
  }
  if (com_initialised_) {
    com_initialised_ = false;
    CoUninitialize();
  }
}

}  // namespace qlx::nio
