#include "nio/nio_process.h"

#include <algorithm>
#include <array>

#include "common/interfaces/qlx_drv.h"
#include "common/registry.h"
#include "common/registry_keys.h"
#include "platform/com/apartment.h"
#include "platform/com/safearray.h"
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

bool IsServerGone(HRESULT hr) {
  const auto code = static_cast<uint32_t>(hr);
  // Transport failures (RPC), a bus that cannot be reached, the bus's activation failures and a
  // server that is stopping. A live server's refusal (E_INVALIDARG, E_ACCESSDENIED, ...) keeps
  // the connection: dropping it would count this process once more at the next attach.
  return (code & 0xFFFF0000u) == 0x80010000u || qlx::com::is_disconnected(hr) ||
         hr == CO_E_SERVER_STOPPING || hr == CO_E_SERVER_EXEC_FAILURE;
}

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

CCommonMemory* NioProcess::store() {
  CCommonMemory* memory = store_.load(std::memory_order_acquire);
  if (memory == nullptr) return nullptr;
  note_generation(memory->GetRunGeneration());
  return memory;
}

void NioProcess::new_generation(uint64_t generation) {
  // A new run of the store: the connection is made again. Its server may be gone (a restart)
  // or still running (a configuration loaded makes a new store): the detach goes first, best
  // effort, so that a live server does not count this process twice after the next attach.
  const uint64_t seen = generation_.exchange(generation, std::memory_order_acq_rel);
  if (seen != 0 && seen != generation) {
    std::lock_guard lock(connection_mutex_);
    if (server_) {
      try {
        int32_t count = 0;
        (void)server_->get_NioRef(&count);
      } catch (...) {  // NOLINT(bugprone-empty-catch): the connection goes anyway
      }
    }
    drop_connection_locked();
  }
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
  // The server counts one NIO attachment of this process.
  const HRESULT attached = server->put_NioRef(1);
  if (FAILED(attached) && IsServerGone(attached)) {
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
  connected_.store(false, std::memory_order_release);
}

qlx::com::ComPtr<IQLXDriver> NioProcess::shared_server() {
  std::lock_guard lock(connection_mutex_);
  if (!started_ || !connect_locked()) return nullptr;
  return server_;
}

void NioProcess::server_call_failed(HRESULT hr) {
  if (!IsServerGone(hr)) return;
  std::lock_guard lock(connection_mutex_);
  drop_connection_locked();
}

qlx::com::ComPtr<IQLXDriver> NioProcess::private_server() {
  ServerFactory factory;
  {
    std::lock_guard lock(connection_mutex_);
    factory = factory_;
  }
  // Making an object needs an apartment on the calling thread: a host thread in none joins the
  // multithreaded one (and leaves it when it ends).
  if (qlx::com::current_apartment_kind() == qlx::com::ApartmentKind::None) {
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  qlx::com::ComPtr<IQLXDriver> server;
  if (!factory || FAILED(factory(server.put())) || !server) return nullptr;
  return server;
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

void NioProcess::reset_for_testing(ServerFactory factory, uint32_t simulation_mode) {
  {
    std::lock_guard lock(connection_mutex_);
    drop_connection_locked();
    factory_ = std::move(factory);
  }
  std::lock_guard lock(store_mutex_);
  simulation_mode_ = simulation_mode;
  store_owner_ = std::make_unique<CCommonMemory>(kReservedStoreArgument, acronym_.c_str());
  store_.store(store_owner_.get(), std::memory_order_release);
  generation_.store(0, std::memory_order_release);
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
