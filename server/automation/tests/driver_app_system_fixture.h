#pragma once
// The server's one COM object on a private bus: the bus starts a test host of the object (the
// test program in the server role, which builds the object as start-up does) as the registered
// server; client processes are the test program in the client role. A test program's main()
// calls run_driver_app_role first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr_holder.h"
#include "platform/com/bus_open.h"
#include "platform/com/com_object.h"
#include "platform/com/error_info.h"
#include "platform/com/running_object_table.h"
#include "platform/com/tests/call_watchdog.h"
#include "platform/com/tests/class_registration.h"
#include "platform/com/tests/private_bus.h"
#include "platform/com/tests/serve_until.h"
#include "platform/com/variant_holder.h"
#include "platform/memory30/common_memory.h"
#include "platform/memory30/common_memory_records.h"
#include "platform/os/registry_store.h"
#include "platform/os/termination_signal.h"
#include "platform/os/tests/child_process.h"
#include "platform/os/tests/named_object_env.h"
#include "server/automation/alarm_connection.h"
#include "server/automation/data_scope_connection.h"
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"
#include "server/automation/driver_app_factory.h"
#include "server/automation/interfaces.h"
#include "server/automation/serving_loop.h"
#include "server/automation/tests/driver_app_fixture.h"
#include "server/automation/tests/fake_server_parts.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/log/server_msg.h"

namespace qlx::server::testing {

using qlx::com::Bstr;
using qlx::com::ComObject;
using qlx::com::ComPtr;
using qlx::com::make_object;
using qlx::com::testing::PrivateBus;
using qlx::com::testing::serve_until;

inline constexpr const char* kRoleServer = "--driver-app-server";
inline constexpr const char* kRoleClient = "--driver-app-client";

// Frames the host posts to the traffic monitor each time a sink is advised.
inline const std::vector<std::string>& scope_frames() {
  static const std::vector<std::string> frames = {std::string("\x10\x00\x02\x00", 4),
                                                  std::string("\x00", 1), "plain answer",
                                                  std::string("\x00\x00\xFF", 3)};
  return frames;
}

// Bytes of the "R" block that the host builds (three registers), as its image holds them.
inline const std::vector<uint8_t>& raw_block_bytes() {
  static const std::vector<uint8_t> bytes = {0x00, 0x00, 0x12, 0x34, 0x00, 0x00,
                                             0x00, 0x00, 0xFF, 0xFF, 0x00, 0x80};
  return bytes;
}

// Builds a channel with a device and an "R" block of three registers whose image holds
// raw_block_bytes(); answers "<block handle> <channel handle>".
inline std::string build_raw_block(CDriver& driver) {
  auto set = [](auto& object, const char* name, const qlx::com::Variant& value) {
    qlx::com::Variant error;
    if constexpr (std::is_same_v<std::decay_t<decltype(object)>, CDataBlock>) {
      object.SetPropertyData(name, value.ref(), error.get());
    } else {
      object.SetProperty(name, value.ref(), error.get());
    }
  };
  auto channel = std::make_unique<CChannel>(driver);
  auto device = std::make_unique<CDevice>(driver);
  auto block = std::make_unique<CDataBlock>(driver);
  set(*block, "IOType", qlx::com::Variant(int16_t{4}));
  set(*block, "StartAddress", qlx::com::Variant(std::string_view("0")));
  set(*block, "Length", qlx::com::Variant(int32_t{3}));
  CChannel* channel_raw = channel.get();
  CDevice* device_raw = device.get();
  CDataBlock* block_raw = block.get();
  if (driver.AddChannel(std::move(channel), false) != S_OK ||
      channel_raw->AddDevice(std::move(device), false) != S_OK ||
      device_raw->AddDataBlock(std::move(block), false) != S_OK ||
      driver.CommonMemory()->SetDataBlock(block_raw->BlockNumber(),
                                          static_cast<uint32_t>(raw_block_bytes().size()),
                                          raw_block_bytes().data(), 0) != 0) {
    return "0 0";
  }
  return std::to_string(block_raw->Handle()) + " " + std::to_string(channel_raw->Handle());
}

inline std::string self_path() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The environment variable that sets the test host's call time-out (ms).
inline constexpr const char* kCallTimeoutVariable = "QLX_TEST_CALL_TIMEOUT_MS";

// The test host of the server object: started by the bus (on `registry` when given), it builds
// the object as start-up does (writing "<block handle> <channel handle> <status block> <pid>" to
// `result`.handles), serves it until the main window would close or SIGTERM arrives, then writes
// what it saw into `result`:
// "references nio opc poll rot-registrations", the four counts of the driver's status block and
// the result of reading it; once shut down in order, it makes `result`.ended.
inline int run_server(const std::string& result, const char* registry) {
  // Before any thread starts.
  qlx::os::TerminationSignal termination;
  if (!termination.ok()) return 2;
  if (const char* timeout = std::getenv(kCallTimeoutVariable)) {
    qlx::com::set_call_timeout(static_cast<uint32_t>(std::strtoul(timeout, nullptr, 10)));
  }
  if (const char* starter = std::getenv("DBUS_STARTER_ADDRESS")) {
    setenv("DBUS_SESSION_BUS_ADDRESS", starter, 1);
  }
  setenv("QLX_BUS", "session", 1);
  if (registry) setenv("QLX_REGISTRY", registry, 1);
  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return 3;
  auto log = std::make_unique<CServerMsg>();
  SetComErrorSink({log.get(), {}});
  std::atomic<bool> closing{false};
  FakeWindow window;
  FakeDocument document;
  ServerStartup startup;
  startup.log = log.get();
  startup.post_close = [&] { closing = true; };
  startup.window = &window;
  startup.document = &document;
  startup.module_path = self_path();
  startup.started_by_com = true;
  auto interfaces = std::make_unique<CInterfaces>(std::move(startup));
  if (!interfaces->LoadServerTypeLib()) return 4;
  auto factory = make_object<CImpIClassFactory>(interfaces.get());
  if (!factory->CreateServerObjects()) return 5;
  DriverServices services;
  services.log = log.get();
  services.run_channel_threads = false;
  interfaces->ServerObject()->SetDriver(std::make_unique<CDriver>(services));
  CDriver* driver = interfaces->ServerObject()->Driver();
  {
    std::ofstream(result + ".handles.tmp")
        << build_raw_block(*driver) << " " << driver->StatusBlockNumber() << " " << getpid()
        << "\n";
    std::filesystem::rename(result + ".handles.tmp", result + ".handles");
  }
  uint32_t cookie = 0;
  if (CoRegisterClassObject(CLSID_QLXDrv, factory->identity(), CLSCTX_LOCAL_SERVER,
                            REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie) != S_OK ||
      CoResumeClassObjects() != S_OK) {
    return 6;
  }
  // Every advise of the traffic monitor gets the frames; every new alarm connection gets an
  // alarm (queued on every connection).
  bool posted = false;
  size_t alarm_connections = 0;
  ServeUntilStopped(termination, [&] {
    const bool advised = interfaces->DataScope()->Advised();
    if (advised && !posted) {
      int direction = kScopeSent;
      for (const std::string& frame : scope_frames()) {
        driver->PostScopeFrame(reinterpret_cast<const uint8_t*>(frame.data()),
                               static_cast<uint32_t>(frame.size()), direction);
        direction = direction == kScopeSent ? kScopeReceived : kScopeSent;
      }
    }
    posted = advised;
    CImpIConnectCallback* alarms = interfaces->ServerObject()->AlarmConnections();
    if (alarms->ConnectionCount() > alarm_connections) {
      alarms->QueueMessage(CAlarmMessageObj::kMessageKind, {"Tank", "High", 7, true});
    }
    alarm_connections = alarms->ConnectionCount();
    return closing.load() || window.close_requests > 0;
  });
  CoRevokeClassObject(cookie);
  size_t registrations = 0;
  for (const auto& entry : qlx::com::running_objects()) {
    registrations += IsEqualCLSID(entry.clsid, CLSID_QLXDrv);
  }
  CDriverApp* server = interfaces->ServerObject();
  DriverStatusBlock status{};
  status.comReferences = status.nioAttachments = 0xFFFF;
  status.opcConnections = status.pollStubAttachments = 0xFFFF;
  uint32_t status_read = 0;
  {
    CCommonMemory client(15, "QLX");
    status_read = client.GetDataBlock(driver->StatusBlockNumber(), sizeof status, &status, 0, 0);
  }
  {
    std::ofstream out(result + ".tmp");
    out << interfaces->References() << " " << server->NioAttachments() << " "
        << server->OpcConnections() << " " << server->PollAttachments() << " " << registrations
        << " " << status.comReferences << " " << status.nioAttachments << " "
        << status.opcConnections << " " << status.pollStubAttachments << " " << status_read << "\n";
  }
  std::filesystem::rename(result + ".tmp", result);
  // Destruction joins the traffic monitor's thread, also with a sink still attached.
  interfaces->DestroyServerObjects();
  factory.reset();
  interfaces.reset();
  CoUninitialize();
  SetComErrorSink({});
  std::ofstream(result + ".ended") << "\n";
  return 0;
}

// A client process, its standard output a pipe (where "hold 1" and "attach 1" report).
inline qlx::os::testing::ChildProcess start_client(const std::vector<std::string>& args) {
  qlx::os::testing::ChildOptions options;
  options.argv = {self_path(), kRoleClient};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.pipe_stdout = true;
  return qlx::os::testing::ChildProcess(std::move(options));
}

// A traffic-monitor sink in the test process (or a client process); `on_frame` runs inside a
// delivery.
class ScopeSink final : public ComObject<IDataScopeSink> {
 public:
  std::function<void()> on_frame;
  std::vector<std::string> frames;

  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT OnTransmitFrame(BSTR frame) override { return record(frame); }
  HRESULT OnReceiveFrame(BSTR frame) override { return record(frame); }

 private:
  HRESULT record(BSTR frame) {
    frames.emplace_back(reinterpret_cast<const char*>(frame), SysStringByteLen(frame));
    if (on_frame) on_frame();
    return S_OK;
  }
};

// An alarm sink in the test process (or a client process); `on_call` runs inside a delivery.
class AlarmSink final : public ComObject<IAlarmSink> {
 public:
  std::function<void()> on_call;
  int calls = 0;

  HRESULT OnAlarm(BSTR, int32_t, BSTR) override { return record(); }
  HRESULT OnEvent(BSTR, int32_t, BSTR) override { return record(); }

 private:
  HRESULT record() {
    ++calls;
    if (on_call) on_call();
    return S_OK;
  }
};

// Advises `sink` once the traffic monitor takes a new one (it answers E_UNEXPECTED while it
// delivers to another); answers Advise's last result.
inline HRESULT advise_when_free(IDataScopeConnect* scope, IUnknown* sink) {
  HRESULT advised = E_UNEXPECTED;
  serve_until([&] {
    int32_t cookie = 0;
    advised = scope->Advise(sink, 0, &cookie);
    return advised != E_UNEXPECTED;
  });
  return advised;
}

// Client processes: "add" adds an OPC connection and exits with the new count; "nio <fd>",
// "sac <fd>" and "poll <fd>" attach as an NIO component, the scan/alarm component or a poll
// stub, write the line "ready" to <fd> and wait to be killed; "hold <fd>"
// holds the object, writes the line "ready" to <fd> and waits to be killed; "attach <fd>" adds
// an OPC connection, advises a traffic-monitor sink and connects an alarm sink, and once a frame
// and an alarm have arrived writes the alarm cookie as a line to <fd> and serves until it is
// killed.
inline int run_client(int argc, char** argv) {
  if (argc < 3) return 100;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ComPtr<IOPCConnections> connections;
  if (CoCreateInstance(CLSID_QLXDrv, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCConnections,
                       connections.put_void()) != S_OK) {
    return 101;
  }
  const std::string mode = argv[2];
  if (mode == "add") {
    int32_t count = 0;
    if (connections->AddConnection(&count) != S_OK) return 102;
    connections.reset();
    CoUninitialize();
    return count;
  }
  if ((mode == "hold" || mode == "nio" || mode == "sac" || mode == "poll") && argc >= 4) {
    ComPtr<IDriver> driver;
    if (connections.query(IID_IDriver, &driver) != S_OK ||
        (mode == "nio" && driver->put_NioRef(1) != S_OK) ||
        (mode == "sac" && driver->put_NioRef(kScanAlarmCallerCode) != S_OK) ||
        (mode == "poll" && driver->put_PollRef(0) != S_OK)) {
      return 106;
    }
    if (write(std::atoi(argv[3]), "ready\n", 6) != 6) _exit(103);
    for (;;) pause();
  }
  if (mode == "attach" && argc >= 4) {
    ComPtr<IDataScopeConnect> scope;
    ComPtr<IConnectCallback> callback;
    auto frames = make_object<ScopeSink>();
    auto alarms = make_object<AlarmSink>();
    int32_t count = 0;
    int32_t cookie = 0;
    if (connections->AddConnection(&count) != S_OK ||
        connections.query(IID_IDataScopeConnect, &scope) != S_OK ||
        connections.query(IID_IConnectCallback, &callback) != S_OK ||
        scope->Advise(frames->identity(), 0, &cookie) != S_OK ||
        callback->ConnectAlarmSink(IID_IAlarmSink, alarms->identity(), 3, &cookie) != S_OK) {
      return 104;
    }
    if (!serve_until([&] { return !frames->frames.empty() && alarms->calls > 0; }, 60000)) {
      return 105;
    }
    const std::string line = std::to_string(cookie) + "\n";
    if (write(std::atoi(argv[3]), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      _exit(103);
    }
    for (;;) qlx::com::run_apartment_until([] { return false; });
  }
  return 100;
}

class DriverAppSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qlx-drvapp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    result_ = folder_ + "/result";
    setenv("QLX_REGISTRY", (folder_ + "/registry.db").c_str(), 1);
    setenv("QLX_INSTANCE", instance().c_str(), 1);
    qlx::os::set_local_registry(nullptr);
    prepare_product_key();
    register_server_type_library(folder_);
    register_class();
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->ok()) << bus_->error();
    bus_->use();
    std::vector<std::string> server{self_path(), kRoleServer, result_};
    if (separate_server_registry_) {
      // The server's computer has a registry of its own, with the product key and the library.
      server_registry_ = folder_ + "/server-registry.db";
      server.push_back(server_registry_);
      auto store = qlx::os::open_registry_store(server_registry_);
      qlx::os::set_local_registry(std::move(store));
      prepare_product_key();
      register_server_type_library(folder_);
      qlx::os::set_local_registry(nullptr);
    }
    bus_->add_service(qlx::com::bus_name_for(std::string(kQlxDrvProgId)), server);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }

  void TearDown() override {
    CoUninitialize();
    if (bus_) bus_->stop();
    qlx::os::set_local_registry(nullptr);
    unsetenv("QLX_REGISTRY");
    unsetenv("QLX_INSTANCE");
    // A server ended by a test leaves its store behind.
    qlx::os::testing::remove_shm_objects_of(instance());
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  static void register_class() {
    ASSERT_TRUE(qlx::com::testing::register_local_server_class(
        CLSID_QLXDrv, std::string(kQlxDrvProgId), "QLX I/O Server", self_path() + " /Automation"));
  }

  template <class Itf>
  ComPtr<Itf> activate(REFIID iid) {
    ComPtr<Itf> object;
    EXPECT_EQ(CoCreateInstance(CLSID_QLXDrv, nullptr, CLSCTX_LOCAL_SERVER, iid, object.put_void()),
              S_OK);
    return object;
  }

  // The handles of the host's "R" block and of its channel.
  std::pair<int32_t, int32_t> host_handles() {
    std::pair<int32_t, int32_t> handles{0, 0};
    const std::string file = result_ + ".handles";
    if (!serve_until([&] { return std::filesystem::exists(file); }, 60000)) return handles;
    int64_t block = 0, channel = 0;
    std::ifstream(file) >> block >> channel;
    return {static_cast<int32_t>(block), static_cast<int32_t>(channel)};
  }

  // The driver's status block as the host's common memory holds it now.
  std::optional<DriverStatusBlock> status_block() {
    const std::string file = result_ + ".handles";
    if (!serve_until([&] { return std::filesystem::exists(file); }, 60000)) return {};
    int64_t block = 0, channel = 0, number = 0;
    std::ifstream(file) >> block >> channel >> number;
    DriverStatusBlock status{};
    CCommonMemory memory(15, "QLX");
    if (memory.GetDataBlock(static_cast<uint16_t>(number), sizeof status, &status, 0, 0) != 0) {
      return {};
    }
    return status;
  }

  // The server host's process id (0 when it did not start).
  pid_t server_pid() {
    const std::string file = result_ + ".handles";
    if (!serve_until([&] { return std::filesystem::exists(file); }, 60000)) return 0;
    int64_t block = 0, channel = 0, number = 0, pid = 0;
    std::ifstream(file) >> block >> channel >> number >> pid;
    return static_cast<pid_t>(pid);
  }

  // Whether the server host shut down in order (and wrote its result).
  bool server_ended() {
    return serve_until([&] { return std::filesystem::exists(result_ + ".ended"); }, 60000);
  }

  // What the server wrote when it closed.
  std::optional<std::vector<int64_t>> server_result() {
    if (!serve_until([&] { return std::filesystem::exists(result_); }, 60000)) return {};
    std::ifstream in(result_);
    std::vector<int64_t> values;
    int64_t v = 0;
    while (in >> v) values.push_back(v);
    return values;
  }

  // The instance that names this process's machine-wide objects (the server's store).
  static std::string instance() { return "drvapp" + std::to_string(getpid()); }

  bool separate_server_registry_ = false;
  std::string folder_;
  std::string result_;
  std::string server_registry_;
  std::unique_ptr<PrivateBus> bus_;
};

// The role this program was started in, when it was: the server host or a client.
inline std::optional<int> run_driver_app_role(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], kRoleServer) == 0) {
    return run_server(argv[2], argc >= 4 ? argv[3] : nullptr);
  }
  if (argc >= 2 && std::strcmp(argv[1], kRoleClient) == 0) return run_client(argc, argv);
  return std::nullopt;
}

}  // namespace qlx::server::testing
